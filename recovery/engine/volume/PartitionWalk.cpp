#include "recovery/engine/volume/PartitionWalk.h"

#include <algorithm>
#include <array>

#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/image/VolumeDevice.h"

namespace recovery {

PartitionWalk::PartitionWalk(VolumeDevice& device, std::uint64_t diskSectors, int maxRecords, Found found)
    : device_(device), diskSectors_(diskSectors), maxRecords_(maxRecords), found_(std::move(found))
{
}

void PartitionWalk::Run(std::uint64_t firstSector)
{
    visited_.clear();
    nextLogical_ = 5;
    walk(firstSector, std::nullopt);
}

void PartitionWalk::walk(std::uint64_t first, const std::optional<ExtendedSpan>& extended)
{
    if (std::ranges::find(visited_, first) != visited_.end()) {
        LogCurrent(Format("ReadPartitionTable: extended boot record chain loops back to sector %I64d",
                        static_cast<std::int64_t>(first)), LogLevel::Trace);
        return;
    }
    if (visited_.size() > static_cast<std::size_t>(maxRecords_)) {
        LogCurrent("ReadPartitionTable: too many extended boot records", LogLevel::Trace);
        return;
    }
    visited_.push_back(first);

    std::array<std::uint8_t, kSectorSize> sector{};
    if (device_.ReadSectors(sector, first, 1) != kSectorSize) return;
    const auto entries = ParsePartitionTable(sector);
    if (!entries) return;

    // 0xEE protects a GPT disk: it is no volume.
    const auto data = [](const PartitionEntry& entry) { return entry.InUse() && !entry.IsExtended() && entry.type != 0xEE; };
    // The data entries before the links: Linux numbers the logical
    // partitions in the order the chain meets them.
    for (std::size_t slot = 0; slot < entries->size(); ++slot) {
        const PartitionEntry& entry = (*entries)[slot];
        if (!data(entry)) continue;
        const std::uint64_t absolute = first + entry.start;
        // The last two slots of an extended boot record often hold garbage:
        // Linux takes them only inside their link and the extended partition.
        if (extended && slot >= 2 &&
            (std::uint64_t{entry.start} + entry.count > extended->linkSectors ||
             absolute + entry.count > extended->outerStart + extended->outerSectors))
            continue;
        const std::uint32_t number = extended ? nextLogical_++ : static_cast<std::uint32_t>(slot + 1);
        if (absolute == first) continue;
        found_(absolute, entry, number);
    }
    for (const PartitionEntry& entry : *entries) {
        if (!entry.InUse() || !entry.IsExtended()) continue;
        // A link counts from the outermost extended partition, which itself counts from the master.
        const std::uint64_t absolute = extended ? extended->outerStart + entry.start : first + entry.start;
        if (absolute >= diskSectors_) {
            LogCurrent(Format("ReadPartitionTable: extended boot record at sector %I64d lies outside the disk",
                            static_cast<std::int64_t>(absolute)), LogLevel::Trace);
            continue;
        }
        if (entry.count > diskSectors_) LogCurrent("pPartition->NumberSectors > TotalSectors", LogLevel::Trace);
        const ExtendedSpan span = extended ? ExtendedSpan{extended->outerStart, extended->outerSectors, entry.count}
                                           : ExtendedSpan{absolute, entry.count, entry.count};
        walk(absolute, span);
        // An extended boot record links to one more; Linux follows its first link only.
        if (extended) break;
    }
}

}  // namespace recovery
