#pragma once

// Copies one file block by block with progress, cancel and an optional
// transfer-rate limit. A new destination is written as an unnamed file in its
// folder and linked in under its name once complete; where the file system
// has no unnamed files, and over an existing destination, the copy is written
// to a temporary name beside it and renamed over it at the end. Either way a
// failed or cancelled copy leaves the old destination as it was (this needs
// room for both at once) and a crash leaves no partial file under the name.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/UniqueFd.h"
#include "platform/files/SourceSeen.h"
#include "platform/files/TakeName.h"

namespace platform::files {

class BeneathRoot;

// Results besides 0 (success) and errno values.
inline constexpr int kCopyCancelled = -1;
inline constexpr int kCopySameFile = 87;
inline constexpr int kCopyOutOfMemory = 8;

inline constexpr std::int64_t kNoRateLimit = -1;
inline constexpr std::size_t kMaxCopyBlock = 262144;
// The longest sleep between two looks at the callback and the cancel flag.
inline constexpr std::chrono::milliseconds kThrottleSlice{100};

// (total bytes, bytes copied so far) -> false to cancel.
using CopyProgress = std::function<bool(std::int64_t total, std::int64_t copied)>;
// Runs once the whole copy lies under a temporary name beside its
// destination (given), just before it takes the destination's name by a
// rename: whoever records the copy there can tell later whether it did,
// since the temporary name is gone once it has. It may also refuse (a
// source that changed while it was read): false, and the copy goes, the
// destination left as it was.
using BeforeNamed = std::function<bool(const std::string& temporary)>;

struct CopyClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;

    static CopyClock system();
};

struct CopyOptions {
    CopyProgress progress;
    const std::atomic<bool>* cancel = nullptr;
    std::int64_t rateLimit = kNoRateLimit;  // bytes per second; 0 or less means no limit
    CopyClock clock = CopyClock::system();
    // When set, the destination's folder is opened beneath this root without
    // following any link, so a folder swapped for a link cannot lead the copy out.
    std::filesystem::path beneath;
    // That root already opened (by a caller that copies many files beneath
    // it); used instead of opening `beneath` again.
    const BeneathRoot* beneathRoot = nullptr;
    BeforeNamed beforeNamed;
    // Runs where `beforeNamed` answered true and the copy then did not take
    // its name (NameHooks::notNamed).
    std::function<void()> notNamed;
    // What the caller decided over; the copy takes the name only while it
    // holds that (kNameTaken otherwise). By default it replaces whatever is there.
    SeenTarget seen;
    // Where set and the source opens as seen, the copy takes no more than
    // the size seen: a file that grows while it is read (a log being
    // written) is copied as it was looked at. One changed before the open
    // is copied whole, for its caller to find changed. Whether the start
    // is still what was read is the caller's to judge.
    std::optional<SourceSeen> source;
};

// The block size for a rate limit: the limit itself below the largest block,
// so the first block never exceeds one second's allowance.
std::size_t copyBlockSize(std::int64_t rateLimit);

// 0 on success, else kCopyCancelled (also where `beforeNamed` refused),
// kCopySameFile (the destination is the source, by name or by device and
// inode), kNameTaken (the destination is not what `seen` says: left as it
// is), kCopyOutOfMemory or the errno of the step that failed. The destination gets the source's last-write time
// and mode (run as root also its owner and group); until it is complete it
// is readable by its owner only.
int copyFileThrottled(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const CopyOptions& options = {});

// A whole copy made ahead of its turn: the source's bytes, time, mode (and
// as root owner) in an unnamed file of the open folder, not yet under any
// name, its writes flushed (a failed one is reported here). Dropping it
// leaves nothing behind. 0 on success, EOPNOTSUPP where the folder's file
// system has no unnamed files, else as copyFileThrottled.
int copyToUnnamedFile(const std::filesystem::path& source, int folder, const CopyOptions& options, UniqueFd& copy);
// An unnamed file of the open folder, open for writing and private (0600)
// until whoever fills it sets its mode; 0, EOPNOTSUPP where the folder's
// file system has none, else the errno.
int makeUnnamedFile(int folder, UniqueFd& file);
// Flushes such a file once it is whole, as a close would, so that it can be
// linked in and closed later unchecked; 0 or the errno.
int flushUnnamedFile(const UniqueFd& file);
// Puts such a copy in place under the name, in the folder it was made in,
// and closes it; 0, or the errno (EEXIST: the name was taken meanwhile).
int linkUnnamedFile(UniqueFd& copy, int folder, const std::string& name);
// The same for a copy made by copyToUnnamedFile, whose writes were flushed
// then: it stays open, to be closed whenever and wherever suits.
int linkFlushedCopy(const UniqueFd& copy, int folder, const std::string& name);

// Puts a flushed copy in place under the name over what `seen` says lies
// there: linked in under a temporary name beside it, then given the name by
// takeName (always so where `hooks.before` runs between); 0, or an answer
// of takeName's.
int replaceWithFlushedCopy(const UniqueFd& copy, int folder, const std::string& name,
                           const SeenTarget& seen = {}, const NameHooks& hooks = {});
// Links such a copy in under a free name: first under a temporary name,
// then `hooks.before`, then under the name, never over a file that took it
// meanwhile (kNameTaken); 0, or the errno (kNameRefused where
// `hooks.before` refused).
int linkFlushedCopyNamedLast(const UniqueFd& copy, int folder, const std::string& name, const NameHooks& hooks);

// Whether new files can be made in the folder without a name first
// (O_TMPFILE); some file systems (FAT, network shares) have no such files.
bool takesUnnamedFiles(int folder);

// Tests pace throttled copies by a clock of their own (none: the system's).
void setCopyClockForTesting(std::optional<CopyClock> clock);
// Tests take the read/write path a file system that refuses
// copy_file_range (another file system, no support) would take.
void refuseCopyFileRangeForTesting(bool refuse);
// Tests take the temporary name a file system without unnamed files
// (O_TMPFILE) takes for a new destination: in folders at or below
// `within` (a real path), or everywhere.
void refuseUnnamedFilesForTesting(bool refuse, const std::filesystem::path& within = {});

// True for the name of a copy still in progress (".name.~" + eight letters or
// digits beside its destination), which scans and version quotas pass over.
// The last six are a check that only makeCopyTemporaryName writes: a user's
// file of the same shape is not taken for one.
bool isCopyTemporaryName(std::string_view fileName);
// A fresh such name for the file name (cut to 200 bytes on a character edge).
std::string makeCopyTemporaryName(std::string_view fileName);
// True when the name is one that makeCopyTemporaryName(fileName) may give:
// a leftover of that file's copy, never another file's.
bool isCopyTemporaryNameOf(std::string_view name, std::string_view fileName);

}  // namespace platform::files
