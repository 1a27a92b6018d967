/*
 * Replaces a file or a symbolic link in one step by preparing the new one under a temporary name
 * and renaming it into place. Both functions take the name from mkostemp, return the first error
 * met and remove what they prepared if the rename fails.
 */
#include "platform/files/ReplaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/UniqueFd.h"
#include "platform/core/ErrnoError.h"

namespace platform::files {
namespace {

std::error_code writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::errnoError();
        // A write may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string temporaryPattern(const std::filesystem::path& file)
{
    // The same folder keeps both names on one file system, which rename needs. mkostemp replaces
    // the six X in place.
    return (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
}

}  // namespace

std::error_code replaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    std::string temp = temporaryPattern(file);
    std::error_code ec;
    {
        UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd) return platform::errnoError();
        ec = writeAll(fd.get(), bytes);
        // mkostemp creates the file for its owner alone. fchmod sets the mode exactly, without the
        // umask.
        if (!ec && ::fchmod(fd.get(), mode) != 0) ec = platform::errnoError();
        // Flushed before the rename, so that a crash does not leave the name on content that never
        // reached the disk.
        if (!ec && ::fsync(fd.get()) != 0) ec = platform::errnoError();
        // Closing can still report a failed write, so it is checked before the old file is
        // replaced.
        if (!ec && fd.close() != 0) ec = platform::errnoError();
    }
    if (!ec && ::rename(temp.c_str(), file.c_str()) != 0) ec = platform::errnoError();
    if (ec) ::unlink(temp.c_str());
    return ec;
}

std::error_code replaceSymlink(const std::filesystem::path& link, const std::filesystem::path& target)
{
    // mkstemp only reserves a free name; the link takes its place.
    std::string temp = temporaryPattern(link);
    {
        UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd) return platform::errnoError();
    }
    ::unlink(temp.c_str());
    // symlink does not overwrite, so it fails if the name was taken again in between.
    if (::symlink(target.c_str(), temp.c_str()) != 0) return platform::errnoError();
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const std::error_code ec = platform::errnoError();
        ::unlink(temp.c_str());
        return ec;
    }
    return {};
}

}  // namespace platform::files
