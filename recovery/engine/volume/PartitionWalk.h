#pragma once

// Walks a master boot record and its chain of extended boot records, and
// numbers and bounds the partitions as Linux does: 1-4 the master's slots,
// 5 on the logicals in chain order. A chain that loops or runs on past
// `maxRecords` ends the walk.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "recovery/engine/volume/PartitionTable.h"

namespace recovery {

class VolumeDevice;

class PartitionWalk {
public:
    // A partition found: its first sector on the disk walked, its table
    // entry and its number.
    using Found = std::function<void(std::uint64_t start, const PartitionEntry& entry, std::uint32_t number)>;

    // `diskSectors` bounds the links followed.
    PartitionWalk(VolumeDevice& device, std::uint64_t diskSectors, int maxRecords, Found found);

    void Run(std::uint64_t firstSector);

private:
    // Where an extended boot record lies: the outermost extended partition,
    // which its links count from and its logicals must stay inside, and the
    // extent of the link that led to it.
    struct ExtendedSpan {
        std::uint64_t outerStart = 0;
        std::uint64_t outerSectors = 0;
        std::uint64_t linkSectors = 0;
    };
    void walk(std::uint64_t first, const std::optional<ExtendedSpan>& extended);

    VolumeDevice& device_;
    std::uint64_t diskSectors_;
    int maxRecords_;
    Found found_;
    std::vector<std::uint64_t> visited_;  // the table sectors read
    std::uint32_t nextLogical_ = 5;
};

}  // namespace recovery
