#include "backup/model/TaskOwnChanges.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

#include "platform/files/MountTable.h"
#include "platform/files/ThrottledCopy.h"

namespace {

// One spelling per path: the watch reports "folder/name" where a run may
// have joined "folder//name" or kept a trailing "/".
bool isNormalPath(std::string_view path)
{
    if (path.empty() || (path.size() > 1 && path.back() == '/')) return false;
    for (std::size_t start = path.front() == '/' ? 1 : 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string normalPath(const std::string& path)
{
    // Most paths a run notes are normal already: no std::filesystem round trip for them.
    if (isNormalPath(path)) return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

bool isUnnamedFileName(std::string_view name)
{
    return name.size() > 1 && name.front() == '#'
           && std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool TOwnChanges::Stamp::operator==(const Stamp& other) const
{
    if (exists != other.exists) return false;
    if (!exists) return true;
    const bool same = folder == other.folder && device == other.device && inode == other.inode
                      && mode == other.mode && owner == other.owner && group == other.group;
    if (!same || folder) return same;
    return size == other.size && modified == other.modified && changed == other.changed;
}

TOwnChanges::Stamp TOwnChanges::stampOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    Stamp stamp;
    stamp.exists = true;
    stamp.folder = S_ISDIR(st.st_mode);
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.mode = st.st_mode;
    stamp.owner = st.st_uid;
    stamp.group = st.st_gid;
    stamp.size = st.st_size;
    stamp.modified = nanoseconds(st.st_mtim);
    stamp.changed = nanoseconds(st.st_ctim);
    return stamp;
}

void TOwnChanges::SetWatched(std::vector<std::string> folders)
{
    for (std::string& folder : folders) folder = normalPath(folder);
    std::lock_guard lock(mutex_);
    watched_ = std::move(folders);
}

void TOwnChanges::Clear()
{
    std::lock_guard lock(mutex_);
    notes_.clear();
    folders_.clear();
}

bool TOwnChanges::watched(const std::string& path) const
{
    for (const std::string& folder : watched_)
        if (platform::files::isPathPrefix(folder, path)) return true;
    return false;
}

void TOwnChanges::Note(const std::string& path)
{
    {
        // A run notes every file it stores; most tasks watch nothing.
        std::lock_guard lock(mutex_);
        if (watched_.empty()) return;
    }
    const std::string normal = normalPath(path);
    {
        std::lock_guard lock(mutex_);
        if (!watched(normal)) return;
    }
    // Taken outside the lock: the main thread's look-ups do not wait on the disk.
    const Stamp stamp = stampOf(normal);
    std::lock_guard lock(mutex_);
    notes_.insert_or_assign(normal, stamp);
    folders_.insert(folderOf(normal));
}

bool TOwnChanges::IsOwn(const std::string& path) const
{
    if (path.empty()) return false;
    const std::string normal = normalPath(path);
    const Stamp now = stampOf(normal);
    std::lock_guard lock(mutex_);
    if (const auto it = notes_.find(normal); it != notes_.end()) return it->second == now;
    // A name that never stood for a file of its own in a folder the task
    // wrote to: the copy routine's temporary name, renamed or removed again
    // within one copy, or the name the system reports for an unnamed file
    // ("#" and its inode number) until the copy is linked in under its own.
    const std::string name = normal.substr(normal.rfind('/') + 1);
    return !now.exists && (platform::files::isCopyTemporaryName(name) || isUnnamedFileName(name))
           && folders_.contains(folderOf(normal));
}
