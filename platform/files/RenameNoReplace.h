#pragma once

// A rename that never replaces what has the new name. Header only: the
// encryption helper (backup/crypt) links nothing of the platform.

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform::files {

// Gives the file `from` (in the folder `fromFolder`) the name `to` (in
// `toFolder`, on the same file system) only while nothing has that name:
// 0, or the errno value (EEXIST where the name is taken). Where the file
// system refuses such a rename (EINVAL: some FUSE and network file systems;
// ENOSYS), the file gets the new name by linkat, which never replaces
// either, and then loses the old one (a file only: a folder has no second
// name). Where the old name cannot be removed, the file keeps both.
inline int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    const int refused = errno ? errno : EIO;
    if (refused != EINVAL && refused != ENOSYS) return refused;
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno ? errno : EIO;
    ::unlinkat(fromFolder, from, 0);
    return 0;
}

}  // namespace platform::files
