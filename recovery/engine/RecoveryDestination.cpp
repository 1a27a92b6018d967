/*
 * Makes folders and files below an open folder descriptor without replacing what already has the
 * name. When a name is taken, a numbered one is tried, and the name really used is returned.
 * Failures come back as an empty optional with the errno value in `error`.
 */
#include "recovery/engine/RecoveryDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace recovery {
namespace {

// O_NOFOLLOW makes a link fail instead of leading elsewhere; errno is left for the caller to
// judge.
int openFolderAt(int parent, const std::string& name)
{
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool IsFullPath(std::string_view folder)
{
    return folder.starts_with('/');
}

std::string RelativeFolderText(std::string_view folder)
{
    return "The folder \"" + std::string(folder) +
           "\" is not a full path. Enter the whole path of the folder, beginning with \"/\".";
}

std::optional<OpenedFolder> OpenOrMakeFolder(int parent, const std::string& name, int& error)
{
    // Enough for any folder a person keeps beside a taken name.
    constexpr int kMaxNumber = 10000;
    for (int n = 1; n <= kMaxNumber; ++n) {
        std::string candidate = n == 1 ? name : NumberedFolderName(name, n);
        platform::UniqueFd fd(openFolderAt(parent, candidate));
        if (!fd && errno == ENOENT) {
            // EEXIST is accepted because something else may have made the name since the first
            // open; the second open decides whether it is a folder.
            if (::mkdirat(parent, candidate.c_str(), 0777) != 0 && errno != EEXIST) {
                error = errno;
                return std::nullopt;
            }
            fd.reset(openFolderAt(parent, candidate));
        }
        if (fd) return OpenedFolder{std::move(fd), std::move(candidate)};
        // A file, a device or a link has the name (ELOOP or ENOTDIR): the next one.
        if (errno != ENOTDIR && errno != ELOOP) {
            error = errno;
            return std::nullopt;
        }
    }
    error = EEXIST;
    return std::nullopt;
}

// `next` carries the numbering between calls: after "name (3)" is made it is 4, so the next call
// does not try the earlier names again. It is left alone on failure.
std::optional<std::string> CreateFreshFile(int folder, const std::string& name, CFileHandle& file, int& error,
                                           int& next)
{
    // Enough for any folder a person keeps; a folder that holds them all is
    // no place to go on trying.
    constexpr int kMaxNumber = 100000;
    for (int n = std::max(next, 1); n <= kMaxNumber; ++n) {
        const std::string candidate = n == 1 ? name : NumberedName(name, n);
        if (file.CreateAt(folder, candidate, CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew,
                          CFileHandle::kNoFollow)) {
            next = n + 1;
            return candidate;
        }
        error = file.LastError();
        // Only a taken name is worth another number; other errors would most likely repeat.
        if (error != EEXIST) return std::nullopt;
    }
    error = EEXIST;
    return std::nullopt;
}

// Device and inode must both match the open descriptor, so a file that has since taken the name is
// left in place and the result is false.
bool RemoveOwnFile(int folder, const std::string& name, int fd)
{
    struct stat own {};
    struct stat there {};
    if (::fstat(fd, &own) != 0 || ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (own.st_dev != there.st_dev || own.st_ino != there.st_ino) return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

std::optional<std::uint64_t> FreeBytesOf(int folder)
{
    struct statvfs vfs {};
    if (::fstatvfs(folder, &vfs) != 0) return std::nullopt;
    // f_bavail is what unprivileged users may fill, counted in f_frsize units: 1000 blocks of 4096
    // give 4096000 bytes.
    return std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

}  // namespace recovery
