/*
 * Builds the Windows attribute word and the other fields of a FileStatus from a single statx call,
 * and writes back the bits that can be changed. Lookups by path and lookups relative to an open
 * folder meet in statEntry, which reads the extended attribute only when archive or system is
 * wanted. Writing by path opens the file and hands the descriptor to the other writeAttributes, so
 * the mode check, the fchmod and the attribute update act on one file even if its name is replaced
 * meanwhile. Failures come back as error codes, not exceptions from the system calls.
 */
#include "platform/files/FileAttributes.h"
#include "platform/core/ErrnoError.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::files {
namespace {

std::chrono::system_clock::time_point toTimePoint(const struct statx_timestamp& t)
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec)
                                                                         + std::chrono::nanoseconds(t.tv_nsec)));
}

// Samba's text form "0x20"; anything else (its binary records) reads as none.
std::uint32_t parseStored(std::string_view value)
{
    while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    // At least one digit must follow the prefix, which is checked and skipped by hand because
    // from_chars does not accept "0x".
    if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
    std::uint32_t bits = 0;
    const auto [end, ec] = std::from_chars(value.data() + 2, value.data() + value.size(), bits, 16);
    // The digits must run to the end and fit 32 bits: "0x20" gives 0x20, while "0x2g" and
    // "0x123456789" give 0.
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    // Other bits in the text are dropped, so "0x23" gives 0x20; read-only and hidden come from the
    // mode and the name instead.
    return bits & kStoredAttributes;
}

// The stored bits, 0 when the file has none or its file system keeps none.
std::uint32_t readStored(const fs::path& path, Links links)
{
    char buffer[256];
    const ssize_t n = links == Links::Follow ? ::getxattr(path.c_str(), kDosAttributeName, buffer, sizeof buffer)
                                             : ::lgetxattr(path.c_str(), kDosAttributeName, buffer, sizeof buffer);
    // Covers a missing attribute, an empty one, a file system without them, and a value over 256
    // bytes, for which the call fails with ERANGE.
    if (n <= 0) return 0;
    return parseStored(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Judges the last path component after dropping trailing slashes: "/a/.b/" is hidden through ".b",
// while "/" leaves an empty name and is not.
bool hiddenName(std::string_view s)
{
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const auto slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

bool isHiddenName(const fs::path& path)
{
    return hiddenName(path.native());
}

namespace {

// One statx of `name` relative to `folder`; `path` (the whole path) is read
// for the stored bits only when they are wanted.
std::optional<FileStatus> statEntry(int folder, const char* name, std::string_view path, std::uint32_t wanted,
                                    Links links, std::error_code* error)
{
    struct statx sx {};
    const int flags = AT_STATX_SYNC_AS_STAT | (links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
    const unsigned mask =
        STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME
                          | STATX_INO | STATX_CTIME;
    // `error` is written only on this failure path and keeps its old value on success, so callers
    // must go by the returned optional.
    if (*name == '\0' || ::statx(folder, name, flags, mask, &sx) != 0) {
        if (error) *error = *name == '\0' ? std::make_error_code(std::errc::no_such_file_or_directory) : platform::errnoError();
        return std::nullopt;
    }

    FileStatus status;
    const bool isFolder = S_ISDIR(sx.stx_mode);
    std::uint32_t bits = 0;
    if (isFolder) bits |= kAttrDirectory;
    // Only the owner's bit counts: mode 0464 is read-only although the group may write. Links are
    // left out because their own mode bits do not control access.
    if (!(sx.stx_mode & S_IWUSR) && !S_ISLNK(sx.stx_mode)) bits |= kAttrReadOnly;
    if (hiddenName(name)) bits |= kAttrHidden;
    // stx_attributes_mask tells which flags the file system reports at all; a flag is meaningful
    // only when its bit is set there too.
    if ((sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (sx.stx_attributes & STATX_ATTR_COMPRESSED))
        bits |= kAttrCompressed;
    if ((sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED) && (sx.stx_attributes & STATX_ATTR_ENCRYPTED))
        bits |= kAttrEncrypted;
    if (wanted & kStoredAttributes) bits |= readStored(fs::path(path), links);
    // `wanted` limits only the stored bits. A visible, writable file with a stored 0x20 gives
    // 0x20, but 0x80 (normal) when neither archive nor system was asked for.
    status.attributes = bits == 0 ? std::uint32_t(kAttrNormal) : bits;

    status.size = isFolder ? 0 : sx.stx_size;
    status.mode = sx.stx_mode;
    status.owner = sx.stx_uid;
    status.group = sx.stx_gid;
    status.lastWrite = toTimePoint(sx.stx_mtime);
    status.lastAccess = toTimePoint(sx.stx_atime);
    // The kernel sets this mask bit only when it filled in the birth time; without the test, a
    // missing one would read as 1970.
    if (sx.stx_mask & STATX_BTIME) status.creation = toTimePoint(sx.stx_btime);
    // Major number in the high half, minor in the low: device 8:1 gives 0x800000001. This is not
    // the st_dev encoding, so compare it only with values built the same way.
    status.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    status.inode = sx.stx_ino;
    status.lastChange = toTimePoint(sx.stx_ctime);
    return status;
}

}  // namespace

std::optional<FileStatus> statFile(const fs::path& path, std::uint32_t wanted, Links links, std::error_code* error)
{
    // AT_FDCWD resolves a relative path against the current directory; an absolute path ignores
    // it.
    return statEntry(AT_FDCWD, path.c_str(), path.native(), wanted, links, error);
}

std::optional<FileStatus> statFileAt(int folder, std::string_view folderPath, const std::string& name,
                                     std::uint32_t wanted, Links links, std::error_code* error)
{
    // Without the stored bits the whole path is never needed, so a scan is spared building a
    // string for each entry.
    if (!(wanted & kStoredAttributes)) return statEntry(folder, name.c_str(), {}, wanted, links, error);
    std::string path(folderPath);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return statEntry(folder, name.c_str(), path, wanted, links, error);
}

std::optional<std::uint32_t> readAttributes(const fs::path& path, std::uint32_t wanted, Links links,
                                            std::error_code* error)
{
    const auto status = statFile(path, wanted, links, error);
    if (!status) return std::nullopt;
    return status->attributes;
}

std::error_code writeAttributes(int fd, std::uint32_t attributes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return platform::errnoError();

    const bool readOnly = !(st.st_mode & S_IWUSR);
    const bool wantReadOnly = attributes & kAttrReadOnly;
    // fchmod is skipped when nothing changes, since it needs ownership and would move the change
    // time.
    if (readOnly != wantReadOnly) {
        const mode_t perms = st.st_mode & 07777;
        // Setting read-only clears every write bit, clearing it gives back only the owner's: 0664
        // becomes 0444, and 0444 then becomes 0644. The 07777 mask keeps setuid, setgid and
        // sticky.
        const mode_t mode = wantReadOnly ? perms & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : perms | S_IWUSR;
        if (::fchmod(fd, mode) != 0) return platform::errnoError();
    }

    const std::uint32_t stored = attributes & kStoredAttributes;
    char buffer[256];
    const ssize_t n = ::fgetxattr(fd, kDosAttributeName, buffer, sizeof buffer);
    const std::uint32_t present = n > 0 ? parseStored(std::string_view(buffer, static_cast<std::size_t>(n))) : 0;
    // A value parseStored cannot read counts as nothing present, so it stays untouched when no
    // stored bits are asked for and is replaced otherwise.
    if (stored == present) return {};
    if (stored == 0) {
        // ENODATA means the attribute is already gone, which is the state wanted.
        if (::fremovexattr(fd, kDosAttributeName) != 0 && errno != ENODATA) return platform::errnoError();
        return {};
    }
    char text[16];
    // Digits go in after two bytes kept for the prefix. The largest value is 0x24, so the buffer
    // cannot overflow; the text is stored without a terminating null.
    const auto [end, ec] = std::to_chars(text + 2, text + sizeof text, stored, 16);
    (void)ec;
    text[0] = '0';
    text[1] = 'x';
    // A file system without user attributes answers ENOTSUP here.
    if (::fsetxattr(fd, kDosAttributeName, text, static_cast<std::size_t>(end - text), 0) != 0) return platform::errnoError();
    return {};
}

std::error_code writeAttributes(const fs::path& path, std::uint32_t attributes, Links links)
{
    // Opened without blocking on a pipe; a link at the name fails with NoFollow.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::NoFollow ? O_NOFOLLOW : 0);
    // Read access is enough, because fchmod goes by ownership and not by the open mode; a file
    // without write permission can thus be made writable again.
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return platform::errnoError();
    const std::error_code result = writeAttributes(fd, attributes);
    ::close(fd);
    return result;
}

}  // namespace platform::files
