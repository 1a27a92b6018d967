#include "recovery/engine/recovery/Recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/core/DateTime.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

constexpr int kReadErrorId = 197;
constexpr int kWriteErrorId = 198;
constexpr int kWriteSystemErrorId = 211;
constexpr int kEmptyFileId = 215;

constexpr const char* kNoMoreDataText =
    "CRecovery::FileRecovery: nothing more could be read of '%s' after %I64d bytes; the file ends there";
constexpr const char* kStoppedFileText =
    "FileRecovery: recovery was stopped while '%s' was copied; the incomplete file was removed";
constexpr const char* kWriteFailedFileText =
    "FileRecovery: '%s' could not be written whole (%s); the incomplete file was removed";
constexpr const char* kDamagedText =
    "FileRecovery: '%s' holds unreadable bytes %s, written as zeros; kept, but not recovered whole";
constexpr const char* kDamagedCutText =
    "FileRecovery: '%s' holds unreadable bytes %s; the file ends where reading stopped (%I64d of %I64d bytes "
    "kept), and the rest before it is written as zeros; kept, but not recovered whole";

// Chunks in a row that give nothing before a file is ended: a bad area of
// the disk is passed over, an end of data is not read on for ever.
constexpr int kEmptyReadsToEnd = 4;

// A FILETIME as the time futimens takes; 0 leaves that time as it is.
timespec fileTimeToTimespec(std::uint64_t fileTime)
{
    if (fileTime == 0) return {0, UTIME_OMIT};
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    const std::int64_t ticks = static_cast<std::int64_t>(fileTime - platform::kFileTimeUnixOffset);
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kTicksPerSecond;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// "0-4095, 8192-12287": each range's first and last byte.
std::string rangesText(const std::vector<ByteRange>& ranges)
{
    std::string text;
    for (const ByteRange& range : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(range.from) + "-" + std::to_string(range.to - 1);
    }
    return text;
}

std::int32_t asInt32(std::uint64_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

FileCopyResult CRecovery::FileRecovery(RecoveryFileInfo& file, CFileHandle& output, int folder,
                                       const std::string& name, std::uint64_t size)
{
    auto& log = computer_.Log();
    auto& app = computer_.App();
    const FoundObject& object = *file.object;

    std::uint64_t position = 0;
    std::uint64_t reached = 0;
    std::uint64_t written = 0;
    std::vector<ByteRange> unreadable;
    bool complete = false;
    bool stopped = false;
    int writeError = 0;
    try {
        bool cut = false;
        // Chunks in a row that gave nothing, and their bytes: one line for
        // the whole run, when it ends.
        int emptyReads = 0;
        std::uint64_t emptyBytes = 0;
        const auto reportEmptyRun = [&] {
            if (emptyReads > 0)
                log.Log(FormatTranslated(kReadErrorId, 0, asInt32(emptyBytes)), LogLevel::Error);
            emptyReads = 0;
            emptyBytes = 0;
        };
        // Where a hole at the end has the file reach.
        std::uint64_t holeEnd = 0;
        while (position < size) {
            const DataExtent extent = volume_->ExtentOf(object, position);
            // A hole stays one: nothing is written, the file gets its length at the end.
            if (extent.hole && extent.end > position) {
                position = holeEnd = std::min(extent.end, size);
                continue;
            }
            const std::uint64_t dataEnd = extent.end > position ? std::min(extent.end, size) : size;
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kRecoveryChunkSize, dataEnd - position));
            // A read that fails goes on past what cannot be read, down to
            // the sector: those bytes are zeros in the buffer and named.
            const SalvagedRead read =
                volume_->ReadObjectDataSalvaging(object, std::span(buffer_.get(), kRecoveryChunkSize), position, want);
            const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, read.bytes));
            std::uint64_t unreadableBytes = 0;
            for (const ByteRange& range : read.unreadable) {
                unreadableBytes += range.Length();
                AppendRange(unreadable, range.from, range.to);
            }
            const bool nothingRead = got <= unreadableBytes;
            if (nothingRead) {
                emptyBytes += want;
                if (++emptyReads == kEmptyReadsToEnd) {
                    const auto readUpTo = static_cast<std::int64_t>(position + want - emptyBytes);
                    log.Log(Format(kNoMoreDataText, object.name, readUpTo), LogLevel::Error);
                    // What was not read is named with the rest.
                    AppendRange(unreadable, static_cast<std::uint64_t>(readUpTo), size);
                    cut = true;
                    break;
                }
            } else {
                reportEmptyRun();
                if (got < want) log.Log(FormatTranslated(kReadErrorId, asInt32(got), asInt32(want)), LogLevel::Error);
            }
            if (!nothingRead) {
                // Each chunk at its own place: bytes a short read left out
                // stay a gap of zeros instead of shifting what follows.
                const std::size_t put = output.WriteAt(std::span(buffer_.get(), got), position);
                written += put;
                if (put > 0) reached = position + put;
                if (put < got) {
                    if (put > 0)
                        log.Log(FormatTranslated(kWriteErrorId, asInt32(put), asInt32(got)), LogLevel::Error);
                    writeError = output.LastError() != 0 ? output.LastError() : EIO;
                    log.Log(FormatTranslated(kWriteSystemErrorId, writeError), LogLevel::Error);
                    cut = true;
                    break;
                }
            }
            // In floating point: a size with holes may come near 2^63.
            const auto percent =
                static_cast<std::int32_t>(static_cast<double>(position) * 100 / static_cast<double>(size));
            file.percentDone = percent;
            app.PostToMainWindow({.id = kMsgRecoveryProgress, .wParam = 0, .lParam = percent});
            position += want;
            if (!app.Analysis().recoveryRunning && position < size) {
                cut = stopped = true;
                break;
            }
        }
        if (!cut) reportEmptyRun();
        // Unreadable bytes at the end are zeros too: the file keeps its length.
        if (!cut && written > 0 && !unreadable.empty() && unreadable.back().to >= size)
            holeEnd = std::max(holeEnd, size);
        if (!cut && holeEnd > reached) {
            if (::ftruncate(output.Get(), static_cast<off_t>(holeEnd)) == 0) {
                reached = holeEnd;
            } else {
                // The destination cannot take the file's length: as a failed write.
                writeError = errno != 0 ? errno : EIO;
                log.Log(FormatTranslated(kWriteSystemErrorId, writeError), LogLevel::Error);
                cut = true;
            }
        }
        complete = !cut;
    } catch (const std::exception&) {
        log.Log("Recovery_Thread.RecoveryCycle.except1", LogLevel::Error);
    }
    file.percentDone = 100;

    // What a stop cut short is no file of the disk's: only its beginning.
    if (stopped) {
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        log.Log(Format(kStoppedFileText, file.destinationPath), LogLevel::Error);
        notRecovered(object, "the recovery was stopped before its end", LeftOutBy::Stop);
        return {0, false, true};
    }
    // Nor is what the destination refused to take whole (a full disk, say).
    if (writeError != 0) {
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        const std::string why = std::strerror(writeError);
        log.Log(Format(kWriteFailedFileText, file.destinationPath, why), LogLevel::Error);
        notRecovered(object, "the destination could not take it whole: " + why, LeftOutBy::Destination);
        return {.writeFailed = true};
    }
    // The creation time cannot be set here; access and modification can.
    if (object.created != 0 || object.modified != 0 || object.accessed != 0) {
        const timespec times[2] = {fileTimeToTimespec(object.accessed), fileTimeToTimespec(object.modified)};
        ::futimens(output.Get(), times);
    }
    // An empty file is a file, and so is one of holes alone: only one that
    // should have held bytes and got none is taken back.
    if (written == 0 && reached == size && complete && unreadable.empty()) {
        output.Close();
        return {reached, true};
    }
    if (written == 0) {
        log.Log(FormatTranslated(kEmptyFileId, object.name), LogLevel::Error);
        notRecovered(object, "none of its bytes could be read");
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        return {};
    }
    output.Close();
    if (!unreadable.empty()) {
        if (reached < size)
            log.Log(Format(kDamagedCutText, file.destinationPath, rangesText(unreadable),
                           static_cast<std::int64_t>(reached), static_cast<std::int64_t>(size)),
                    LogLevel::Error);
        else
            log.Log(Format(kDamagedText, file.destinationPath, rangesText(unreadable)), LogLevel::Error);
    }
    return {.position = reached, .complete = complete, .unreadable = std::move(unreadable)};
}

}  // namespace recovery
