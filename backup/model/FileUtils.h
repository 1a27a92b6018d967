#pragma once

// Path, drive, folder and file functions of the backup program. Paths are
// POSIX paths; a drive is a mounted file system named by its mount point.
// Windows-form paths kept verbatim from imported data ("C:\...",
// "\\server\share\...") follow the old text rules where a function works on
// text, and name no drive that exists here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"
#include "platform/files/DirectoryListing.h"
#include "platform/files/MountTable.h"
#include "platform/files/ThrottledCopy.h"

struct TViewDriveParams {
    std::string Drive;  // the drive root
    std::string TypeName;
    std::string Access;  // "R/O", "R/W", empty when not ready
    std::int64_t Size = 0;
    std::int64_t Free = 0;
    std::uint32_t Serial = 0;
    std::string VolumeLabel;
    bool Ready = false;
};

// (total size, bytes copied so far) -> false to cancel.
using TCopyProgress = platform::files::CopyProgress;

// Paths.
std::string ExtractFileNameNoExt(std::string_view path);
// The path below its drive root (the mount point holding it), "X:\" or
// "\\server\share\"; empty for other forms and for the root itself.
std::string ExtractPathNoRoot(std::string_view path);
std::string ExtractPathNoRoot(std::string_view path, const platform::files::MountTable& mounts);
std::string AddFileExt(std::string_view name, std::string_view extension);
// The path without the "/" it ends in; "/" alone stays.
std::string_view WithoutTrailingSlashes(std::string_view path);

// The longest file name, in bytes, that the destinations take.
inline constexpr std::size_t kNameLimit = 255;
// The first `limit` bytes of the text or fewer, never cutting a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t limit);
// A short hash of a whole name that stays the same in every release: names
// shortened to fit are told apart, and found again, by it.
std::string ShortNameHash(std::string_view name);
// `base` + `tail` where it fits the name limit; else a beginning of `base`,
// "~" and the short hash of `whole`, then `tail` (which must leave room).
std::string FitFileName(std::string_view base, std::string_view tail, std::string_view whole);
// The path with the extension added to its name, the name shortened as
// FitFileName does where the two would pass the limit.
std::string AddFittedExt(std::string_view path, std::string_view extension);

// Drives. A free space that cannot be learnt counts as unlimited (INT64_MAX).
std::int64_t GetFreeDiskSpace(std::string_view path);
// Throws std::invalid_argument("Invalid drive specification") for a root
// that is not an absolute path.
bool IsDriveReadOnly(std::string_view root);
bool IsDriveReady(std::string_view root);
std::string DriveTypeName(int driveType);
void GetDriveParams(std::string_view root, TViewDriveParams& params);
bool IsDriveRootValid(std::string_view path);

// Folders. Failures leave their reason in errno, as the callers report it.
void GetFolderFilesInfo(std::string_view folder, std::int64_t& totalSize, int& count);
bool IsFolderEmpty(std::string_view folder);
bool CheckFolder(std::string_view path, bool create);
bool DeleteFolder(std::string_view folder);
bool DeleteToRecycleBin(std::string_view path);

// Files.
platform::TDateTime GetFileDateTime(std::string_view path);
std::int64_t FileSizeByName(std::string_view path);

// What one look at a path tells, following links: whether a file (not a
// folder) is there, its size and its date as GetFileDateTime gives it.
struct TFileFacts {
    bool Exists = false;
    std::int64_t Size = 0;
    platform::TDateTime DateTime = 0;
    // The last-write time as the file system keeps it: nanoseconds since
    // 1970 (UTC); 0 where it is not known (a server's listing).
    std::int64_t WriteTime = 0;
    // Which file it is and its last change of content or metadata
    // (nanoseconds since 1970); 0 where not known.
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t ChangeTime = 0;
};
TFileFacts GetFileFacts(std::string_view path);
// The same for an entry of an open folder (an O_PATH descriptor will do),
// looked up by its name rather than by walking the whole path.
TFileFacts GetFileFactsAt(int folder, const std::string& name);
// Whether `now` is still the very file `before` describes, unchanged: same
// file, size, last write and last change. False where `before` does not
// know which file it was.
bool SameUnchangedFile(const TFileFacts& before, const TFileFacts& now);
// What a store decided over, for platform::files::takeName: the file so
// looked at, or the name free.
platform::files::SeenTarget SeenTargetOf(const TFileFacts& facts);
// The date GetFileFacts gives a file last written at these seconds since 1970.
platform::TDateTime FileDateOfUnixSeconds(std::int64_t seconds);
// What GetFileFacts gives, from an entry a listing has just read.
TFileFacts FileFactsOf(const platform::files::DirectoryEntry& entry);
// The same for the entries of a scan, their dates made through its cache.
TFileFacts FileFactsOf(const platform::files::DirectoryEntry& entry, platform::LocalDateCache& dates);
bool FileHasAttr(std::string_view path, std::uint32_t attributes);
bool IsFileInUse(std::string_view path);
bool SameFileCrc(std::string_view first, std::string_view second);
// Whether `prefix` reads as the first bytes of `file` (as many as it holds).
bool StartsWithFile(std::string_view file, std::string_view prefix);
// Byte for byte: false when they differ or either cannot be read whole.
bool SameFileContent(std::string_view first, std::string_view second);
bool ForceDeleteFile(std::string_view path);
// The error code is 0, an errno value, -1 (cancelled), 87 (the same file) or
// 8 (out of memory). The clear-archive flag is accepted and not acted on.
// With `beneath`, the destination's folder is opened below that root
// without following links; `opened` is that root already opened.
// `hooks` and `seen`: as platform::files::CopyOptions has them. `looked`:
// the source as the run looked at it; the copy takes no more than that.
bool CopyFileThrottled(std::string_view source, std::string_view destination, const TCopyProgress& progress,
                       const std::atomic<bool>* cancel, int& errorCode, bool clearArchive, std::int64_t rateLimit,
                       std::string_view beneath = {}, const platform::files::BeneathRoot* opened = nullptr,
                       const platform::files::NameHooks& hooks = {}, const platform::files::SeenTarget& seen = {},
                       const TFileFacts* looked = nullptr);

// "name (Word YYYY-MM-DD HH-NN-SS).ext" -> "name.ext" (without the folder;
// the stamp's forms are in DatedStamp.h),
// also with no ending ("Makefile (Word …)") or a compound one (".tar.gz");
// any other name unchanged. The word "*" stands for any word.
std::string StripDatedSuffix(std::string_view name, std::string_view word);
