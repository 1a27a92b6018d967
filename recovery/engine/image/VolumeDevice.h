#pragma once

// The sectors of one volume on the device or image it lies on: the source
// opened on first use, and reads of it from the volume's offset into the
// device. A read that fails is retried as the settings ask, then salvaged
// sector by sector; what fails goes into the source's unreadable map, the
// one place that knows it, and is not read again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/image/UnreadableSectors.h"

namespace recovery {

inline constexpr std::uint32_t kSectorSize = 512;

// A read that goes on past unreadable sectors.
struct SalvagedRead {
    // From the start: bytes read or named unreadable (zeros in the buffer);
    // short only where the device or the data ends.
    std::uint64_t bytes = 0;
    // Sorted, as offsets into what was read: of the volume for sectors, of
    // the object's data for an object.
    std::vector<ByteRange> unreadable;
};

class VolumeDevice {
public:
    using SourceOpener = std::function<std::shared_ptr<SectorSource>(int& error)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    struct Retries {
        std::int32_t count = 10;
        std::int32_t pauseMs = 0;
    };
    // Asked at each read, so that a change of the settings takes at once.
    using RetrySettings = std::function<Retries()>;
    // The volume's name in the log's lines about failed reads.
    using Namer = std::function<std::string()>;

    // Failed reads are counted into `failedReads`, the owner's figure.
    VolumeDevice(std::atomic<std::int32_t>& failedReads, Namer name, RetrySettings retries);
    VolumeDevice(const VolumeDevice&) = delete;
    VolumeDevice& operator=(const VolumeDevice&) = delete;

    // Opens the source unless it is open; a failure is logged with the system's text.
    bool Open();
    // The errno value of the last failed open (0: none failed).
    int OpenError() const { return openError_.load(); }
    void Close();
    void SetOpener(SourceOpener opener, std::string path);
    // Reads through the same device as another (a found volume through its parent's).
    void UseDeviceOf(const VolumeDevice& other);
    // The device node or image file read; "memory" for bytes in memory.
    std::string Path() const;
    // Where the volume starts on the device, in bytes.
    std::uint64_t Offset() const { return offset_.load(); }
    void SetOffset(std::uint64_t bytes) { offset_ = bytes; }
    void SetRetrySleep(Sleeper sleeper) { sleep_ = std::move(sleeper); }

    // Reads `count` 512-byte sectors from `first` into the buffer, which must
    // hold them all (else nothing is read); the bytes read, 0 when any of
    // them cannot be read. A failed read finds which sectors failed, so
    // later reads of the others work, and a sector known unreadable is never
    // read again: a read that holds one gives 0 at once, with no line.
    std::uint64_t ReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count);
    // The same read, going on past unreadable sectors: every sector that
    // reads is in the buffer, the others are zeros and named in the result.
    SalvagedRead ReadSectorsSalvaging(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count);
    // One attempt at the same read, for reading ahead of what was asked:
    // nothing is logged or counted; no value when the device gave an error,
    // holds a sector known unreadable or is not open.
    std::optional<std::uint64_t> TryReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first,
                                                std::uint64_t count);
    // The unreadable stretches of the device found so far within the
    // volume's first `volumeBytes` (0: to the device's end), as offsets into
    // the volume.
    std::vector<ByteRange> UnreadableStretches(std::uint64_t volumeBytes);
    // Lets the next read of the sectors try the device again.
    void ForgetUnreadable(std::uint64_t first, std::uint64_t count);

    // Reads on the calling thread that gave nothing because sectors could
    // not be read: a caller tells data that cannot be read from data that
    // ends by whether this grew.
    static std::uint64_t UnreadableReadsOnThisThread();

private:
    std::shared_ptr<SectorSource> source();
    SalvagedRead readSalvaging(SectorSource& device, std::span<std::uint8_t> buffer, std::uint64_t first,
                               std::uint64_t count);
    bool fits(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count) const;

    std::atomic<std::int32_t>& failedReads_;
    Namer name_;
    RetrySettings retries_;
    mutable std::mutex mutex_;  // opener, source, path
    SourceOpener opener_;
    std::shared_ptr<SectorSource> source_;
    std::string path_;
    std::atomic<std::uint64_t> offset_{0};
    std::atomic<int> openError_{0};
    Sleeper sleep_;
};

}  // namespace recovery
