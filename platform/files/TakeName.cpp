#include "platform/files/TakeName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/RenameNoReplace.h"

namespace platform::files {

namespace {

// Whether the name holds what the copy holds already, by size and time to
// the nanosecond (the same file put there by another step meanwhile):
// replacing it loses nothing.
bool sameFacts(int folder, const std::string& temporary, const struct stat& now)
{
    struct stat copy {};
    return S_ISREG(now.st_mode) && ::fstatat(folder, temporary.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0
           && copy.st_size == now.st_size && copy.st_mtim.tv_sec == now.st_mtim.tv_sec
           && copy.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

bool SeenTarget::stillThere(const struct stat& now) const
{
    // A version or a conflict copy set aside is a second name of the seen
    // file: its change time moved, its content did not.
    if (kind != Kind::File || !S_ISREG(now.st_mode) || now.st_size != size) return false;
    const std::int64_t written = static_cast<std::int64_t>(now.st_mtim.tv_sec) * 1'000'000'000 + now.st_mtim.tv_nsec;
    // To 100 ns: a folder listing keeps no finer times.
    if (writeTime != 0 && written / 100 != writeTime / 100) return false;
    return inode == 0 || (now.st_dev == device && now.st_ino == inode);
}

int takeName(int fromFolder, const std::string& temporary, int toFolder, const std::string& name,
             const SeenTarget& seen, const NameHooks& hooks)
{
    if (hooks.before && !hooks.before(temporary)) return kNameRefused;
    const auto answer = [&hooks](int result) {
        if (result != 0 && hooks.before && hooks.notNamed) hooks.notNamed();
        return result;
    };
    if (seen.kind == SeenTarget::Kind::Anything) {
        if (::renameat(fromFolder, temporary.c_str(), toFolder, name.c_str()) == 0) return 0;
        return answer(errno ? errno : EIO);
    }
    struct stat now {};
    if (::fstatat(toFolder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return answer(errno ? errno : EIO);
        // Free now (also where the seen file went meanwhile): taken only while it stays so.
        return answer(renameNoReplaceAt(fromFolder, temporary.c_str(), toFolder, name.c_str()));
    }
    // A folder in the way is no file a store could have seen or replace.
    if (S_ISDIR(now.st_mode)) return answer(EISDIR);
    if (!seen.stillThere(now) && !sameFacts(fromFolder, temporary, now)) return answer(kNameTaken);
    if (::renameat(fromFolder, temporary.c_str(), toFolder, name.c_str()) == 0) return 0;
    return answer(errno ? errno : EIO);
}

}  // namespace platform::files
