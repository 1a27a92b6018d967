/*
 * Checks a sector's signature, then decodes its four 16-byte slots as they stand, empty ones
 * included.
 */
#include "recovery/engine/volume/PartitionTable.h"

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {

std::optional<std::array<PartitionEntry, 4>> ParsePartitionTable(std::span<const std::uint8_t, 512> sector)
{
    if (loadLe<std::uint16_t>(sector.data() + 510) != 0xAA55) return std::nullopt;
    std::array<PartitionEntry, 4> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Slots run from byte 446, so the last one starts at 494 and ends where the signature
        // begins.
        const std::uint8_t* entry = sector.data() + 446 + 16 * i;
        entries[i] = {entry[0] == 0x80, entry[4], loadLe<std::uint32_t>(entry + 8), loadLe<std::uint32_t>(entry + 12)};
    }
    return entries;
}

}  // namespace recovery
