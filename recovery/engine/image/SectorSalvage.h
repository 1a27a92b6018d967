#pragma once

// Reads what can be read of a stretch of a device whose read failed, as a
// disk-rescue tool does. A first pass reads on in pieces and, where reads
// fail one after another, skips further and further ahead, so a dead area
// costs a few failed reads instead of one per sector; a second pass then
// tries what was skipped once, failure unit by failure unit. A unit whose
// own read fails goes into the source's unreadable map, and no stretch the
// map holds is read again. Unreadable bytes are zeros in the buffer and
// named in the result; they are never passed off as data.

#include <cstdint>
#include <span>
#include <vector>

#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/image/UnreadableSectors.h"

namespace recovery {

struct SalvagedBytes {
    // From the start: bytes read or named unreadable; short only where the
    // device ends.
    std::uint64_t bytes = 0;
    std::vector<ByteRange> unreadable;  // device positions, sorted
    std::uint32_t failedReads = 0;      // reads of the device that failed
};

class SectorSalvage {
public:
    static constexpr std::uint64_t kPieceBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxSkipBytes = 1024 * 1024;

    // The buffer is the stretch read from `position`, both whole sectors.
    SectorSalvage(SectorSource& source, std::span<std::uint8_t> buffer, std::uint64_t position);

    // A read of the whole stretch failed after `good` bytes (0 when it was
    // not tried: it holds bytes known unreadable).
    SalvagedBytes Run(std::uint64_t good, bool wholeReadFailed);

private:
    struct Attempt {
        std::uint64_t good = 0;  // whole sectors read before a failure
        bool failed = false;
    };
    Attempt read(std::uint64_t from, std::uint64_t to);
    void markUnreadable(std::uint64_t from, std::uint64_t to);
    bool withinOneUnit(std::uint64_t from, std::uint64_t to) const;
    std::uint64_t unitEnd(std::uint64_t at, std::uint64_t limit) const;
    std::uint64_t limit() const { return deviceEnd_ < end_ ? deviceEnd_ : end_; }
    // After a read of [at, failedEnd) failed at `at` (`alone`: a read of
    // those sectors alone, ReadAloneAt): the next position of the first pass.
    std::uint64_t afterFailure(std::uint64_t at, std::uint64_t failedEnd, bool probe, bool alone);
    void firstPass(std::uint64_t at);
    void secondPass();

    SectorSource& source_;
    UnreadableSectors& map_;
    std::uint64_t unit_;
    std::span<std::uint8_t> buffer_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::uint64_t deviceEnd_;
    std::vector<ByteRange> skipped_;
    std::vector<ByteRange> unreadable_;
    std::uint32_t failedReads_ = 0;
    int failuresInRow_ = 0;
};

}  // namespace recovery
