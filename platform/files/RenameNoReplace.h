#pragma once

// A rename that never replaces what has the new name. Header only: the
// encryption helper (backup/crypt) links nothing of the platform.

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

// Gives the file `from` (in the folder `fromFolder`) the name `to` (in
// `toFolder`, on the same file system) only while nothing has that name:
// 0, or the errno value (EEXIST where the name is taken). Where the file
// system refuses such a rename (EINVAL: some FUSE and network file systems;
// ENOSYS), the file gets the new name by linkat, which never replaces
// either, and then loses the old one (a file only: a folder has no second
// name). Where the old name cannot be removed, the new one goes again and
// the unlink's errno is the answer: the file keeps its old name alone.
// Where hard links are refused too (FAT, some FUSE file systems), the name
// is looked at and the file renamed only while nothing has it; the rename
// could replace a file made in the instant between, which such a file
// system gives no way to rule out.
inline int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    const int refused = errno ? errno : EIO;
    if (refused != EINVAL && refused != ENOSYS) return refused;
    if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
        if (::unlinkat(fromFolder, from, 0) == 0) return 0;
        const int error = errno ? errno : EIO;
        ::unlinkat(toFolder, to, 0);
        return error;
    }
    const int linkError = errno ? errno : EIO;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
        return linkError;
    struct stat there {};
    if (::fstatat(toFolder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno ? errno : EIO;
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno ? errno : EIO;
}

}  // namespace platform::files
