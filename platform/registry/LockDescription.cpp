#include "platform/registry/LockDescription.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {
namespace {

using Fcntl = int (*)(int, int, ...);
using Close = int (*)(int);

Fcntl realFcntl = nullptr;
Close realClose = nullptr;

struct Inode {
    dev_t device;
    ino_t number;
    auto operator<=>(const Inode&) const = default;
};

// The description that owns the locks of one file, and how many of SQLite's
// descriptors of that file have asked for a lock.
struct Holder {
    int fd;
    int users;
};

struct Descriptors {
    std::mutex mutex;
    std::map<int, Inode> locking;  // SQLite's descriptors that took locks, by number
    std::map<Inode, Holder> holders;
};

// Never destroyed: connections cached in other static objects close during
// the process's exit, after the objects of this file might be gone.
Descriptors& descriptors()
{
    static auto* const state = new Descriptors;
    return *state;
}

int descriptionCommand(int command)
{
    switch (command) {
    case F_SETLK: return F_OFD_SETLK;
    case F_SETLKW: return F_OFD_SETLKW;
    case F_GETLK: return F_OFD_GETLK;
    default: return 0;
    }
}

// A description of its own for the file: reopened, so it may take write
// locks even when the first connection only reads; a duplicate where /proc
// is missing or the file may not be written.
int openHolder(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int holder = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (holder < 0) holder = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (holder < 0) holder = realFcntl(fd, F_DUPFD_CLOEXEC, 0);
    return holder;
}

int holderFor(int fd)
{
    Descriptors& d = descriptors();
    std::lock_guard lock(d.mutex);
    if (const auto known = d.locking.find(fd); known != d.locking.end()) return d.holders.at(known->second).fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return -1;
    const Inode inode{status.st_dev, status.st_ino};
    auto [entry, made] = d.holders.try_emplace(inode, Holder{-1, 0});
    if (made) {
        entry->second.fd = openHolder(fd);
        if (entry->second.fd < 0) {
            const int error = errno;
            d.holders.erase(entry);
            errno = error;
            return -1;
        }
    }
    ++entry->second.users;
    d.locking.emplace(fd, inode);
    return entry->second.fd;
}

// SQLite passes a struct flock for the lock commands and an int or nothing
// for the others, which are forwarded as the C library forwards them.
int lockingFcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int ofd = descriptionCommand(command);
    if (ofd == 0) return realFcntl(fd, command, argument);
    const int holder = holderFor(fd);
    if (holder < 0) return -1;
    auto* asked = static_cast<struct flock*>(argument);
    struct flock lock = *asked;
    lock.l_pid = 0;  // required of description locks
    const int result = realFcntl(holder, ofd, &lock);
    if (result == 0 && command == F_GETLK) *asked = lock;
    return result;
}

// SQLite's last close of a file releases its locks, as a POSIX close would.
int trackingClose(int fd)
{
    int released = -1;
    {
        Descriptors& d = descriptors();
        std::lock_guard lock(d.mutex);
        if (const auto known = d.locking.find(fd); known != d.locking.end()) {
            const auto holder = d.holders.find(known->second);
            if (--holder->second.users == 0) {
                released = holder->second.fd;
                d.holders.erase(holder);
            }
            d.locking.erase(known);
        }
    }
    const int result = realClose(fd);
    if (released >= 0) {
        const int error = errno;
        realClose(released);
        errno = error;
    }
    return result;
}

void install()
{
    // The unix VFSes share one table of system calls.
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall)
        throw std::runtime_error("SQLite's file layer offers no way to hold its locks safely");
    realFcntl = reinterpret_cast<Fcntl>(vfs->xGetSystemCall(vfs, "fcntl"));
    realClose = reinterpret_cast<Close>(vfs->xGetSystemCall(vfs, "close"));
    if (!realFcntl || !realClose ||
        vfs->xSetSystemCall(vfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&lockingFcntl)) != SQLITE_OK ||
        vfs->xSetSystemCall(vfs, "close", reinterpret_cast<sqlite3_syscall_ptr>(&trackingClose)) != SQLITE_OK)
        throw std::runtime_error("SQLite's file layer refused the lock hook");
}

std::once_flag installed;

// Before any connection of the process, the test programs' own included; a
// failure here is met again, and reported, by the registry's first open.
[[maybe_unused]] const bool installedAtLoad = [] {
    try {
        holdLocksInOwnDescription();
    } catch (const std::exception&) {
    }
    return true;
}();

}  // namespace

void holdLocksInOwnDescription()
{
    std::call_once(installed, install);
}

}  // namespace platform::registry
