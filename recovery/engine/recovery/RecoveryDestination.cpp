/*
 * Makes, names and removes files and folders relative to a folder descriptor the caller holds
 * open. A recovered file starts in CreateTemporaryFile, is filled by the caller and gets its real
 * name from NameTemporaryFile; RemoveLeftoverTemporaries recognises what was cut off in between by
 * the form of its name alone. Making and sweeping therefore share the mark, the random length and
 * the character set below. Taken names are passed by counting up, and the caller carries the next
 * number from call to call.
 */
#include "recovery/engine/recovery/RecoveryDestination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files/RenameNoReplace.h"
#include "recovery/engine/common/MessageFormat.h"

namespace recovery {
namespace {

// O_NOFOLLOW guards only the last component of a path, so `name` has to be a single component for
// links to be refused throughout.
int openFolderAt(int parent, const std::string& name)
{
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr std::string_view kTemporaryMark = ".recovering-";
constexpr std::size_t kTemporaryRandom = 6;
// Room for the mark within the 255 bytes a name may have.
constexpr std::size_t kTemporaryStem = 200;

// Has to accept the same characters as kChars in randomSuffix, or leftovers would no longer be
// recognised and swept.
bool isRandomChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string randomSuffix()
{
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string suffix(kTemporaryRandom, ' ');
    for (char& c : suffix) c = kChars[pick(random)];
    return suffix;
}

// The name cut to the stem's length, on a UTF-8 character's edge.
std::string stemOf(const std::string& name)
{
    if (name.size() <= kTemporaryStem) return name;
    std::size_t end = kTemporaryStem;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Only ENOENT counts as free: a link that points nowhere still takes its name, and a lookup that
// fails for another reason is not read as free.
bool nameFree(int folder, const std::string& name)
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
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
        // Opening comes before making, so an existing folder is reused. EEXIST from mkdirat is no
        // failure: something took the name in between, and the second open decides whether it is a
        // folder.
        if (!fd && errno == ENOENT) {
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
            // Moved on only after success; on failure the caller's number stays as it was.
            next = n + 1;
            return candidate;
        }
        error = file.LastError();
        // Only a taken name is worth another number; any other error would meet the next candidate
        // too.
        if (error != EEXIST) return std::nullopt;
    }
    error = EEXIST;
    return std::nullopt;
}

std::optional<std::string> CreateTemporaryFile(int folder, const std::string& name, CFileHandle& file, int& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // At most 1 + 200 + 12 + 6 = 219 bytes, whatever the length of the name.
        std::string candidate = "." + stemOf(name);
        candidate += kTemporaryMark;
        candidate += randomSuffix();
        if (file.CreateAt(folder, candidate, CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew,
                          CFileHandle::kNoFollow))
            return candidate;
        error = file.LastError();
        if (error != EEXIST) return std::nullopt;
    }
    error = EEXIST;
    return std::nullopt;
}

bool IsTemporaryRecoveryName(std::string_view name)
{
    // The shortest match has 20 bytes: the dot, one byte of stem, 12 of mark and 6 random ones, as
    // in ".a.recovering-Xy12Zq". The check also keeps the two substr offsets below from wrapping
    // under zero.
    if (name.size() < 1 + kTemporaryMark.size() + kTemporaryRandom + 1 || name.front() != '.') return false;
    const std::string_view random = name.substr(name.size() - kTemporaryRandom);
    const std::string_view mark = name.substr(name.size() - kTemporaryRandom - kTemporaryMark.size(), kTemporaryMark.size());
    return mark == kTemporaryMark && std::ranges::all_of(random, isRandomChar);
}

// Only a forecast: the name is not reserved and `next` is not handed back. When every number is
// taken it returns `name` itself, so the result alone does not prove a name free.
std::string FirstFreeName(int folder, const std::string& name, int next)
{
    constexpr int kMaxNumber = 100000;
    for (int n = std::max(next, 1); n <= kMaxNumber; ++n) {
        std::string candidate = n == 1 ? name : NumberedName(name, n);
        if (nameFree(folder, candidate)) return candidate;
    }
    return name;
}

std::optional<std::string> NameTemporaryFile(int folder, const std::string& temporary, const std::string& name,
                                             int& error, int& next)
{
    // As many as CreateFreshFile tries.
    constexpr int kMaxNumber = 100000;
    for (int n = std::max(next, 1); n <= kMaxNumber; ++n) {
        std::string candidate = n == 1 ? name : NumberedName(name, n);
        // The rename itself reports a taken name as EEXIST, so no earlier check can go stale
        // before it.
        error = platform::files::renameNoReplaceAt(folder, temporary.c_str(), folder, candidate.c_str());
        if (error == 0) {
            next = n + 1;
            return candidate;
        }
        if (error != EEXIST) return std::nullopt;
    }
    error = EEXIST;
    return std::nullopt;
}

void RemoveLeftoverTemporaries(int folder)
{
    // Opened anew rather than duplicated: closedir closes this descriptor while the caller's stays
    // open, and a duplicate would share its read position with the caller's.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    // A failed fdopendir leaves the descriptor with the caller, so it is closed here.
    if (!dir) {
        ::close(listed);
        return;
    }
    // Names are gathered first and removed after the walk, because readdir does not promise what
    // it returns once entries change under it.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryRecoveryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            leftovers.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : leftovers) ::unlinkat(folder, name.c_str(), 0);
}

// `fd` must still be open: that keeps the inode number from being given to another file, so equal
// device and inode mean the same file. Call it before closing the output.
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
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // give 4,096,000 bytes. It is widened first so the product is worked out in 64 bits.
    return std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

std::string CantCreateFolderText(const std::string& folder, int error)
{
    return Format(kCantCreateFolderText, folder, error) + " (" + std::strerror(error) + ")";
}

}  // namespace recovery
