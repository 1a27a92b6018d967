/*
 * File and folder helpers for the backup model: splitting and fitting names, asking about drives,
 * collecting the facts of a file, and comparing, copying and deleting files. Paths come in two
 * forms, Unix paths and Windows paths kept in older data; the text helpers understand both, while
 * CheckFolder and the folder and trash deletions refuse anything that does not start with "/".
 * File facts come from a path, an open folder or a directory listing, and are built alike so that
 * SameUnchangedFile can compare them. Several functions return false and leave the reason in
 * errno, so a caller must read it before making another call.
 */
#include "backup/model/FileUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "backup/model/DatedStamp.h"
#include "platform/files/Drives.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/FileCrc32.h"
#include "platform/files/FileMask.h"
#include "platform/files/Trash.h"

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// Stands for space that could not be found out. As the largest value, it passes any test for
// enough room instead of stopping a backup.
constexpr std::int64_t kUnknownFreeSpace = LLONG_MAX;

// "C:..." or "\..." kept from Windows data.
bool isWindowsForm(std::string_view path)
{
    // One leading backslash is enough, so share paths count as well. A relative Unix name such as
    // "a:b" also has this form.
    return (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
           || (!path.empty() && path[0] == '\\');
}

// Start of the file-name part: after the last separator of the path's form.
std::size_t nameStart(std::string_view path)
{
    // The colon is a separator in the Windows form, so "C:file.txt" gives "file.txt".
    const auto last = isWindowsForm(path) ? path.find_last_of("\\:") : path.rfind('/');
    return last == std::string_view::npos ? 0 : last + 1;
}

// Length of "\\server\share" at the start of a share path.
std::size_t shareRootLength(std::string_view path)
{
    // Starts behind the two leading backslashes and stops at the second one after them: for
    // "\\srv\share\dir" that is index 11. With no second one the whole length is returned.
    int separators = 0;
    std::size_t i = 2;
    for (; i < path.size(); ++i)
        if (path[i] == '\\' && ++separators == 2) break;
    return i;
}

// Success sets errno to 0, so an old value is not taken for this call's reason.
void setErrno(const std::error_code& ec)
{
    errno = ec ? ec.value() : 0;
}

// The caller passes the mount table, so that GetDriveParams judges readiness by the same table it
// took the entry from. Being mounted is not enough: the file system must also answer.
bool isDriveReady(std::string_view root, const files::MountTable& table)
{
    if (!table.at(fs::path(root))) return false;
    struct statvfs vfs {};
    return ::statvfs(std::string(root).c_str(), &vfs) == 0;
}

}  // namespace

// Cuts at the last dot of the name part, so "/a.b/archive.tar.gz" gives "archive.tar" and dots in
// folder names do not matter.
std::string ExtractFileNameNoExt(std::string_view path)
{
    const std::string_view name = path.substr(nameStart(path));
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The mount table is read for Unix paths alone; the Windows forms are split by their text and get
// an empty one.
std::string ExtractPathNoRoot(std::string_view path)
{
    if (!path.empty() && path[0] == '/') return ExtractPathNoRoot(path, files::MountTable::current());
    return ExtractPathNoRoot(path, files::MountTable());
}

// "C:\a\b" gives "a\b" and "\\srv\share\dir" gives "dir". A bare share, a drive without a
// backslash after its colon and a relative path give an empty text.
std::string ExtractPathNoRoot(std::string_view path, const files::MountTable& mounts)
{
    if (!path.empty() && path[0] == '/') return files::pathBelowRoot(mounts, fs::path(path));
    if (path.size() <= 2) return {};
    if (path[1] == ':' && path[2] == '\\') return std::string(path.substr(3));
    if (path[0] == '\\' && path[1] == '\\') {
        const std::size_t root = shareRootLength(path);
        return path.size() > root + 1 ? std::string(path.substr(root + 1)) : std::string();
    }
    return {};
}

// A lone "/" is kept, as without it the root would become an empty path.
std::string_view WithoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Puts no dot in between; the extension has to bring its own.
std::string AddFileExt(std::string_view name, std::string_view extension)
{
    return std::string(name) + std::string(extension);
}

std::string_view Utf8Prefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    // The byte at the limit is the first one cut off. If it continues a character, that character
    // began earlier and goes as a whole: "aé" is three bytes, and a limit of 2 gives "a".
    std::size_t size = limit;
    // Back off over continuation bytes to the start of the cut character.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

std::string ShortNameHash(std::string_view name)
{
    // FNV-1a, folded to 32 bits.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Eight hex digits and the closing zero. FitFileName counts on the hash having the same length
    // for every name.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>((hash >> 32) ^ (hash & 0xffffffffu)));
    return text;
}

// A name that fits is left alone. Otherwise the base is cut and the hash of the whole name put in,
// so that two long names with the same beginning still get different results, barring equal
// hashes.
std::string FitFileName(std::string_view base, std::string_view tail, std::string_view whole)
{
    if (base.size() + tail.size() <= kNameLimit) return std::string(base) + std::string(tail);
    const std::string hash = ShortNameHash(whole);
    // The tail, the "~" and the eight digits are taken off the limit: were it 255, the tail ".zip"
    // would leave 255 - 13 = 242 bytes for the base. The min keeps the unsigned subtraction from
    // wrapping when the tail alone is too long.
    const std::size_t room = kNameLimit - std::min(kNameLimit, tail.size() + 1 + hash.size());
    return std::string(Utf8Prefix(base, room)) + "~" + hash + std::string(tail);
}

// The limit holds for one name and not for the path, so the folder part is passed through
// unchanged. The hash is taken from the name without the new extension.
std::string AddFittedExt(std::string_view path, std::string_view extension)
{
    const std::size_t start = nameStart(path);
    const std::string_view name = path.substr(start);
    return std::string(path.substr(0, start)) + FitFileName(name, extension, name);
}

std::int64_t GetFreeDiskSpace(std::string_view path)
{
    if (path.empty() || isWindowsForm(path)) return kUnknownFreeSpace;
    const auto status = files::volumeStatus(fs::path(path));
    // A negative amount is treated like a failed query.
    return status && status->available >= 0 ? status->available : kUnknownFreeSpace;
}

bool IsDriveReadOnly(std::string_view root)
{
    if (root.empty() || root[0] != '/') throw std::invalid_argument("Invalid drive specification");
    // The mount's own flag; a drive that cannot be asked cannot be written either.
    struct statvfs vfs {};
    if (::statvfs(std::string(root).c_str(), &vfs) != 0) return true;
    return vfs.f_flag & ST_RDONLY;
}

bool IsDriveReady(std::string_view root)
{
    return isDriveReady(root, files::MountTable::current());
}

std::string DriveTypeName(int driveType)
{
    // Kinds without a case of their own end in the default, among them NoRootDir, which
    // GetDriveParams passes when the mount table has no entry for the root.
    switch (static_cast<files::DriveKind>(driveType)) {
    case files::DriveKind::Removable: return "Removable";
    case files::DriveKind::Fixed: return "Fixed";
    case files::DriveKind::Network: return "Network";
    case files::DriveKind::CdRom: return "CDROM";
    case files::DriveKind::Ram: return "RAM";
    default: return "Unknown";
    }
}

void GetDriveParams(std::string_view root, TViewDriveParams& params)
{
    // Cleared first, so that nothing of an earlier drive remains. A drive that is not ready
    // returns early with just its name and type filled in.
    params = TViewDriveParams();
    const files::MountTable table = files::MountTable::current();
    const files::MountEntry* entry = table.at(fs::path(root));
    params.Drive = std::string(root);
    params.TypeName = DriveTypeName(static_cast<int>(entry ? files::driveKind(*entry) : files::DriveKind::NoRootDir));
    if (!entry || !isDriveReady(root, table)) return;

    const auto status = files::volumeStatus(fs::path(root));
    const files::DriveInfo info = files::describeDrive(*entry);
    params.Access = IsDriveReadOnly(root) ? "R/O" : "R/W";
    params.Size = status ? status->total : 0;
    params.Free = status ? status->available : 0;
    params.Serial = info.serial;
    params.VolumeLabel = info.label;
    params.Ready = true;
}

bool IsDriveRootValid(std::string_view path)
{
    // No drive here has a letter, so a lettered root never exists.
    return !(path.size() == 3 && path[1] == ':' && path[2] == '\\');
}

void GetFolderFilesInfo(std::string_view folder, std::int64_t& totalSize, int& count)
{
    totalSize = 0;
    count = 0;
    // Looks at the direct entries and does not descend. A listing error ends the loop without a
    // message, and the totals then hold what was counted so far.
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        // Only a folder's word can be the folder bit alone, so only folders
        // need their stored bits read.
        std::error_code typeError;
        const std::uint32_t wanted = it->is_directory(typeError) ? files::kAllAttributes : 0;
        auto status = files::statFile(it->path(), wanted);
        // A link whose target is gone cannot be followed; the second try counts the link itself.
        if (!status) status = files::statFile(it->path(), wanted, files::Links::NoFollow);
        if (!status || status->attributes == files::kAttrDirectory) continue;
        totalSize += static_cast<std::int64_t>(status->size);
        ++count;
    }
}

// Goes by the count, so a folder holding nothing but plain subfolders is reported empty, and so is
// one that cannot be listed.
bool IsFolderEmpty(std::string_view folder)
{
    std::int64_t size = 0;
    int count = 0;
    GetFolderFilesInfo(folder, size, count);
    return count == 0;
}

bool CheckFolder(std::string_view path, bool create)
{
    // A path kept from Windows data ("E:\Backup") is relative here and must
    // not become a folder below the current one.
    if (path.empty() || path[0] != '/') {
        errno = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    std::error_code ec;
    if (create) {
        // A folder that exists already is no error here.
        fs::create_directories(fs::path(path), ec);
        if (ec) {
            setErrno(ec);
            return false;
        }
    }
    if (!fs::is_directory(fs::path(path), ec)) {
        // Without an error the path exists but is something other than a folder, for which the
        // system gives no code of its own.
        errno = ec ? ec.value() : ENOTDIR;
        return false;
    }
    return IsDriveRootValid(path);
}

bool DeleteFolder(std::string_view folder)
{
    // With a trailing slash a link to a folder would be resolved to its target. Without it the
    // link itself is looked at and removed, and the target keeps its contents.
    const fs::path target = fs::path(WithoutTrailingSlashes(folder));
    if (!target.is_absolute()) {
        errno = EINVAL;
        return false;
    }
    std::error_code ec;
    // Removing a path that does not exist is no error for remove_all, so it has to be noticed
    // beforehand. The status of the link itself is asked, so a link without a target can still be
    // deleted.
    if (!fs::exists(fs::symlink_status(target, ec))) {
        errno = ENOENT;
        return false;
    }
    fs::remove_all(target, ec);
    setErrno(ec);
    return !ec;
}

bool DeleteToRecycleBin(std::string_view path)
{
    // A relative path is refused, so that the result does not depend on the current folder.
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    const std::error_code ec = files::Trash::forCurrentUser().put(fs::path(path));
    setErrno(ec);
    return !ec;
}

namespace {

platform::TDateTime dosDateTimeOf(std::chrono::system_clock::time_point lastWrite)
{
    // Rounds down for times before 1970 too: half a second before it becomes -1 and not 0.
    // lastWriteSeconds rounds the same way, so a file gets the same date from a listing as from
    // its path.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(lastWrite.time_since_epoch()).count();
    return platform::dosLocalDateTime(seconds).value_or(0);
}

}  // namespace

platform::TDateTime GetFileDateTime(std::string_view path)
{
    const auto status = files::statFile(fs::path(path), 0);
    // A date of 0 means no file: the path is missing, cannot be read or is a folder.
    if (!status || (status->attributes & files::kAttrDirectory)) return 0;
    return dosDateTimeOf(status->lastWrite);
}

std::int64_t FileSizeByName(std::string_view path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return 0;
    const auto status = files::statFile(absolute, 0);
    // A missing file and a folder give 0 just as an empty file does; where the difference matters,
    // GetFileFacts tells it by Exists.
    if (!status || (status->attributes & files::kAttrDirectory)) return 0;
    return static_cast<std::int64_t>(status->size);
}

namespace {

TFileFacts factsOf(const std::optional<files::FileStatus>& status)
{
    TFileFacts facts;
    // Missing files and folders keep the default facts, which SameUnchangedFile does not accept as
    // a match.
    if (!status || (status->attributes & files::kAttrDirectory)) return facts;
    facts.Exists = true;
    facts.Size = static_cast<std::int64_t>(status->size);
    facts.DateTime = dosDateTimeOf(status->lastWrite);
    facts.WriteTime = std::chrono::duration_cast<std::chrono::nanoseconds>(status->lastWrite.time_since_epoch()).count();
    facts.Device = status->device;
    facts.Inode = status->inode;
    facts.ChangeTime = files::toUnixNanoseconds(status->lastChange);
    return facts;
}

}  // namespace

TFileFacts GetFileFacts(std::string_view path)
{
    if (path.empty()) return {};
    return factsOf(files::statFile(fs::path(path), 0));
}

// Looks the name up in the open folder, so the answer still concerns that folder if its path is
// renamed or replaced meanwhile.
TFileFacts GetFileFactsAt(int folder, const std::string& name)
{
    if (name.empty()) return {};
    return factsOf(files::statFileAt(folder, {}, name, 0, files::Links::Follow));
}

bool SameUnchangedFile(const TFileFacts& before, const TFileFacts& now)
{
    // Inode 0 counts as unknown and so proves nothing. The change time is compared as well because
    // a program can set the write time back after changing the contents, while the system itself
    // moves the change time on.
    return before.Exists && now.Exists && before.Inode != 0 && before.Device == now.Device
           && before.Inode == now.Inode && before.Size == now.Size && before.WriteTime == now.WriteTime
           && before.ChangeTime == now.ChangeTime;
}

files::SeenTarget SeenTargetOf(const TFileFacts& facts)
{
    if (!facts.Exists) return files::SeenTarget::nothing();
    // The facts keep the device as major and minor number (FileStatus); the name's look, as st_dev.
    const auto device = static_cast<std::uint64_t>(
        makedev(static_cast<unsigned>(facts.Device >> 32), static_cast<unsigned>(facts.Device & 0xFFFFFFFFu)));
    return files::SeenTarget::file(facts.Size, facts.WriteTime, device, facts.Inode);
}

platform::TDateTime FileDateOfUnixSeconds(std::int64_t seconds)
{
    return platform::dosLocalDateTime(seconds).value_or(0);
}

namespace {

// The listing keeps 100 ns ticks since 1601; the date wants whole seconds since 1970.
std::int64_t lastWriteSeconds(const platform::files::DirectoryEntry& entry)
{
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    // Both values are made signed before the subtraction, so that a time before 1970 becomes
    // negative instead of wrapping to a huge number.
    const std::int64_t ticks = static_cast<std::int64_t>(entry.lastWriteTime)
                               - static_cast<std::int64_t>(platform::kFileTimeUnixOffset);
    // Division cuts towards zero, so a negative remainder takes one more second off: -5,000,000
    // ticks give 0 - 1 = -1.
    return ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0 ? 1 : 0);
}

}  // namespace

TFileFacts FileFactsOf(const platform::files::DirectoryEntry& entry)
{
    if (entry.isFolder()) return {};
    // The values are given by position and must follow the order of the fields in TFileFacts; the
    // overload with the date cache repeats this list, so change both together.
    return {true, static_cast<std::int64_t>(entry.size), FileDateOfUnixSeconds(lastWriteSeconds(entry)),
            entry.lastWriteNanoseconds, entry.device, entry.inode, entry.changeNanoseconds};
}

TFileFacts FileFactsOf(const platform::files::DirectoryEntry& entry, platform::LocalDateCache& dates)
{
    if (entry.isFolder()) return {};
    return {true, static_cast<std::int64_t>(entry.size), dates.dosLocalDateTime(lastWriteSeconds(entry)).value_or(0),
            entry.lastWriteNanoseconds, entry.device, entry.inode, entry.changeNanoseconds};
}

bool FileHasAttr(std::string_view path, std::uint32_t attributes)
{
    // Attributes that cannot be read count as none set, so the answer is false unless no bits were
    // asked for. With several bits, all of them must be present.
    const std::uint32_t present = files::readAttributes(fs::path(path), attributes).value_or(0);
    return (present & attributes) == attributes;
}

bool IsFileInUse(std::string_view)
{
    return false;
}

bool SameFileCrc(std::string_view first, std::string_view second)
{
    // A file that cannot be read never compares equal, not even to another.
    const auto a = files::fileCrc32(fs::path(first));
    const auto b = files::fileCrc32(fs::path(second));
    // Equal checksums make equal contents likely but not certain; SameFileContent compares the
    // bytes.
    return a && b && *a == *b;
}

// Both read alike block by block; one that stops short says so.
namespace {
// Compares both files in blocks of 65536 bytes until the second one ends. With prefixOnly the
// first may go on after that; otherwise both must end at the same byte.
bool SameBytesOf(std::string_view first, std::string_view second, bool prefixOnly)
{
    std::ifstream a{fs::path(first), std::ios::binary};
    std::ifstream b{fs::path(second), std::ios::binary};
    if (!a || !b) return false;
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> left(kBlock), right(kBlock);
    for (;;) {
        a.read(left.data(), kBlock);
        b.read(right.data(), kBlock);
        if (a.bad() || b.bad()) return false;
        const std::streamsize got = b.gcount();
        // The first file must supply at least as many bytes as the second did in this block. For a
        // second file of 70000 bytes the last block has 4464, and only those are compared.
        if (a.gcount() < got || !std::equal(right.begin(), right.begin() + got, left.begin())) return false;
        // When the second file ends exactly at a block border, its end shows one round later, with
        // 0 bytes read. An empty second file is therefore a prefix of any readable file.
        if (b.eof()) return prefixOnly || (a.eof() && a.gcount() == got);
        if (a.eof()) return false;
    }
}
}  // namespace

bool StartsWithFile(std::string_view file, std::string_view prefix)
{
    return SameBytesOf(file, prefix, true);
}

bool SameFileContent(std::string_view first, std::string_view second)
{
    return SameBytesOf(first, second, false);
}

bool ForceDeleteFile(std::string_view path)
{
    const fs::path file(path);
    std::error_code ec;
    // A link is removed itself, so its target's attributes are not touched.
    const auto attributes = files::readAttributes(file, files::kAllAttributes, files::Links::NoFollow, &ec);
    if (!attributes) {
        setErrno(ec);
        return false;
    }
    // The read-only bit is taken off before the file is removed, and the other attributes are
    // written back as they were. If that fails, the file is left in place.
    if (*attributes & files::kAttrReadOnly) {
        if ((ec = files::writeAttributes(file, *attributes & ~std::uint32_t(files::kAttrReadOnly)))) {
            setErrno(ec);
            return false;
        }
    }
    // On failure unlink has set errno itself, so the caller finds the reason there as in the
    // earlier exits.
    return ::unlink(file.c_str()) == 0;
}

bool CopyFileThrottled(std::string_view source, std::string_view destination, const TCopyProgress& progress,
                       const std::atomic<bool>* cancel, int& errorCode, [[maybe_unused]] bool clearArchive,
                       std::int64_t rateLimit, std::string_view beneath, const files::BeneathRoot* opened,
                       const files::NameHooks& hooks, const files::SeenTarget& seen, const TFileFacts* looked)
{
    files::CopyOptions options;
    // Facts without an inode do not identify a file, so the copy is then given nothing to check
    // the source against.
    if (looked && looked->Exists && looked->Inode != 0)
        options.source = files::SourceSeen{looked->Size, looked->WriteTime, looked->ChangeTime};
    options.beforeNamed = hooks.before;
    options.notNamed = hooks.notNamed;
    options.seen = seen;
    // The root opened already is all the copy looks at.
    if (!opened) options.beneath = beneath;
    options.beneathRoot = opened;
    options.progress = progress;
    options.cancel = cancel;
    options.rateLimit = rateLimit;
    // 0 means the copy succeeded; any other value is handed to the caller through errorCode.
    errorCode = files::copyFileThrottled(fs::path(source), fs::path(destination), options);
    return errorCode == 0;
}

std::string StripDatedSuffix(std::string_view name, std::string_view word)
{
    // The stamp at the end of the name or before its ending.
    const std::string_view fileName = name.substr(nameStart(name));
    const TDatedStamp found = LastDatedStamp(fileName, word, true);
    if (!found) return std::string(name);
    const std::string_view ending = fileName.substr(found.at + found.size);
    // What follows the stamp must be nothing or an ending: "a (Copy 2024-01-02 03-04-05).txt"
    // becomes "a.txt", while " old.txt" after the stamp leaves the name as it is. A ")" in the
    // ending shows another bracketed part, so the stamp was not the last thing before it.
    if (!ending.empty() && (ending[0] != '.' || ending.find(')') != std::string_view::npos)) return std::string(name);
    return std::string(fileName.substr(0, found.at)) + std::string(ending);
}
