#include "backup/runner/decrypt/DecryptTargets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "backup/model/FileUtils.h"
#include "platform/core/NumberedName.h"

namespace {

// Removes the folder `name` of the folder open as `parent` with everything
// in it, never following a link.
void removeTreeAt(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName == "." || entryName == "..") continue;
            if (::unlinkat(::dirfd(dir), entryName.c_str(), 0) != 0 && errno == EISDIR)
                removeTreeAt(::dirfd(dir), entryName);
        }
        ::closedir(dir);
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::string TNameBook::Take(const TTargetFolder& target, int folder, const std::string& wanted)
{
    std::lock_guard lock(mutex_);
    std::set<std::string>& given = given_[{target.device, target.inode}];
    // Enough for any folder a person keeps.
    constexpr int kMaxNumber = 100000;
    for (int n = 1; n <= kMaxNumber; ++n) {
        std::string candidate = n == 1 ? wanted : platform::NumberedName(wanted, n);
        struct stat status {};
        if (given.count(candidate) ||
            (folder >= 0 && (::fstatat(folder, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)))
            continue;
        given.insert(candidate);
        return candidate;
    }
    return {};
}

bool TMadeFolders::Make(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/') {
        errno = EINVAL;
        return false;
    }
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string path = folder.substr(0, end);
        if (::mkdir(path.c_str(), 0777) == 0)
            made_.push_back(path);
        else if (errno != EEXIST)
            return false;
        if (end == std::string::npos) break;
    }
    return CheckFolder(folder, false);
}

void TMadeFolders::RemoveEmpty(const std::function<bool(const std::string&)>& mayRemove)
{
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (mayRemove(*it)) ::rmdir(it->c_str());
    made_.clear();
}

TStagingFolder::TStagingFolder(int parent) : parent_(parent)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".decrypt-";
        for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
        if (::mkdirat(parent, name.c_str(), 0700) == 0) {
            name_ = name;
            break;
        }
        if (errno != EEXIST) return;
    }
    if (name_.empty()) return;
    // The program is handed the folder itself, through this process's
    // descriptor of it: a folder above it swapped for a link meanwhile
    // cannot send what it writes elsewhere. (Its own descriptors are
    // closed in the program, so the path names this process.)
    opened_.reset(::openat(parent, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened_) path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(opened_.get());
}

TStagingFolder::~TStagingFolder()
{
    if (!name_.empty()) removeTreeAt(parent_, name_);
}
