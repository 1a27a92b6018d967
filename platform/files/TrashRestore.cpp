#include "platform/files/TrashRestore.h"
#include "platform/core/ErrnoError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::files {
namespace fs = std::filesystem;

namespace {

// A rename that never replaces its target. File systems without the flag get
// a check first, which leaves only a short race with another writer.
std::error_code renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return platform::errnoError();
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return platform::errnoError();
    return {};
}

}  // namespace

std::error_code restoreTrashedItem(const TrashedItem& item)
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(item.originalPath, error))) return std::make_error_code(std::errc::file_exists);
    fs::create_directories(item.originalPath.parent_path(), error);
    if (error) return error;
    if (const std::error_code moved = renameNoReplace(item.entry, item.originalPath)) return moved;
    // The item is back; a record left behind lists nothing, as it has no entry.
    fs::remove(item.infoFile, error);
    return {};
}

std::error_code deleteTrashedItem(const TrashedItem& item)
{
    std::error_code error;
    fs::remove_all(item.entry, error);
    if (error) return error;
    fs::remove(item.infoFile, error);
    return error;
}

}  // namespace platform::files
