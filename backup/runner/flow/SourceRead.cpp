/*
 * Compares a source's facts from before a read with a fresh look after it, and accepts the copy if
 * nothing changed or the file merely gained bytes at its end. The costly proof, a second read of
 * the taken bytes for their CRC-32, is a callback run last, only for a file that grew.
 */
#include "backup/runner/flow/SourceRead.h"

#include "backup/model/TaskRunnerLinks.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/RunContext.h"
#include "platform/files/FileCrc32.h"

namespace {

bool OnlyGrew(const TFileFacts& before, const TFileFacts& now)
{
    return before.Size > 0 && now.Exists && now.Device == before.Device && now.Inode == before.Inode
           && now.Size > before.Size;
}

}  // namespace

TReadStillStarts StillStartsWith(const std::string& path, const TReadTaken& taken)
{
    // Both are captured by value, so the callback may outlive the caller's arguments.
    return [path, taken] { return platform::files::fileCrc32(path, nullptr, taken.bytes) == taken.crc; };
}

bool SourceReadWhole(TRunContext& run, const std::string& path, const TFileFacts& before,
                     std::optional<std::int64_t> read, const TReadStillStarts& stillStarts)
{
    if (!before.Exists || before.Inode == 0) return true;
    const TFileFacts now = GetFileFacts(path);
    const bool tookSeen = !read || *read == before.Size;
    if (tookSeen && SameUnchangedFile(before, now)) return true;
    // An unknown count passes the unchanged test above but not this one. Seen at 100 bytes, 100
    // taken, now 150: accepted if the callback agrees; with 120 taken, refused.
    if (read && tookSeen && OnlyGrew(before, now) && stillStarts && stillStarts()) {
        run.Log(ltFile, localstorage::Fixed("\"%s\" grew while it was read: it is stored as the run looked at it, its first %s "
                                            "bytes; the next run stores what was added.",
                                            {path, std::to_string(before.Size)}));
        return true;
    }
    run.FileChangedWhileRead(path);
    return false;
}
