#pragma once

// What one recovery run may write of live files' data. However many live
// files a volume's records claim, they cannot hold more data than the
// volume: a run writes no more of theirs than twice what the volume holds.
// Every name of a file reads its record's data, so what the volume holds
// for one record counts once, however many of its names the run writes.

#include <cstdint>
#include <map>
#include <optional>

#include "recovery/engine/filesystem/FileSystem.h"

namespace recovery {

class RecoveryRunBound {
public:
    // A run's start over a volume of `volumeBytes` (0: not known, no bound).
    void Reset(std::uint64_t volumeBytes);
    bool Bounded() const { return bound_ != 0; }
    // Takes `stored` bytes of data of `record` (those a record gave before
    // count only past what it gave); false, and nothing taken, when they
    // pass what is left.
    bool Take(const std::optional<DataRecord>& record, std::uint64_t stored);
    std::uint64_t Bound() const { return bound_; }
    std::uint64_t Written() const { return written_; }

private:
    std::uint64_t bound_ = 0;
    std::uint64_t written_ = 0;
    std::map<DataRecord, std::uint64_t> records_;
};

}  // namespace recovery
