#include "backup/runner/files/SideLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TSideLock::Outcome TSideLock::Take(int folder, const std::string& name)
{
    Release();
    error_.clear();
    folder_ = platform::UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_) {
        error_ = {errno, std::generic_category()};
        return Outcome::Failed;
    }
    // The holder before removes the file as it lets go: a lock taken on the
    // file it removed holds nothing, so the one under the name now is tried.
    for (int tries = 0; tries < 100; ++tries) {
        platform::UniqueFd fd(
            ::openat(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
        if (!fd) {
            error_ = {errno, std::generic_category()};
            return Outcome::Failed;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Outcome::HeldElsewhere;
            error_ = {errno, std::generic_category()};
            return Outcome::Failed;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.get(), &locked) != 0) {
            error_ = {errno, std::generic_category()};
            return Outcome::Failed;
        }
        if (::fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev
            && named.st_ino == locked.st_ino) {
            lock_ = std::move(fd);
            name_ = name;
            return Outcome::Held;
        }
    }
    error_ = std::make_error_code(std::errc::resource_unavailable_try_again);
    return Outcome::Failed;
}

void TSideLock::Release()
{
    if (!lock_) return;
    // Removed while still held: a run that takes it after finds a new file.
    ::unlinkat(folder_.get(), name_.c_str(), 0);
    lock_.reset();
    folder_.reset();
    name_.clear();
}
