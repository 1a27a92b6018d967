#include "recovery/engine/recovery/RecoveryFolders.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/SafeName.h"

namespace recovery {
namespace {

// Descriptors a run keeps at most: far below any open-file limit, and more
// than the depth of the folders one run goes through in turn.
constexpr std::size_t kMaxOpenFolders = 64;

}  // namespace

RecoveryFolders::Entry* RecoveryFolders::find(const std::string& key)
{
    const auto it = open_.find(key);
    if (it == open_.end()) return nullptr;
    it->second.used = ++clock_;
    return &it->second;
}

void RecoveryFolders::makeRoom()
{
    while (open_.size() >= kMaxOpenFolders) {
        auto oldest = open_.begin();
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        open_.erase(oldest);
    }
}

std::optional<RecoveryFolders::Folder> RecoveryFolders::Open(const std::string& root, std::string_view relative,
                                                             int& error)
{
    if (root != root_) {
        Clear();
        root_ = root;
    }
    std::string key;
    for (std::size_t at = 0; at < relative.size();) {
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        if (slash > at) key += SafeFileName(relative.substr(at, slash - at)) + "/";
        at = slash + 1;
    }
    if (const Entry* hit = find(key)) return Folder{hit->fd.get(), hit->path};

    // The nearest folder on the way that is still open: cut a component at a time.
    std::size_t known = key.size();
    Entry* base = nullptr;
    while (!base && known > 0) {
        known = key.rfind('/', known - 2);
        known = known == std::string::npos ? 0 : known + 1;
        base = find(key.substr(0, known));
    }
    if (!base) {
        // The root is the user's choice: a link to it is followed.
        platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            error = errno;
            return std::nullopt;
        }
        makeRoom();
        Entry& entry = open_[""];
        entry = {std::move(fd), root, ++clock_};
        base = &entry;
        known = 0;
    }

    int parent = base->fd.get();
    std::string path = base->path;
    for (std::size_t at = known; at < key.size();) {
        const std::size_t slash = key.find('/', at);
        auto opened = OpenOrMakeFolder(parent, key.substr(at, slash - at), error);
        if (!opened) return std::nullopt;
        at = slash + 1;
        path += opened->name + "/";
        makeRoom();
        Entry& entry = open_[key.substr(0, at)];
        entry = {std::move(opened->fd), path, ++clock_};
        parent = entry.fd.get();
    }
    return Folder{parent, path};
}

void RecoveryFolders::Clear()
{
    open_.clear();
    root_.clear();
}

}  // namespace recovery
