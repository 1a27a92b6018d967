#pragma once

// The four entries of a master or extended boot record.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace recovery {

struct PartitionEntry {
    bool boot = false;
    std::uint8_t type = 0;
    std::uint32_t start = 0;  // sectors, relative as the table's kind says
    std::uint32_t count = 0;

    // DOS, LBA and Linux extended partitions: Linux walks all three.
    bool IsExtended() const { return type == 0x05 || type == 0x0F || type == 0x85; }
    // Linux takes an entry by its size alone: a type of 0 with sectors is a partition.
    bool InUse() const { return count != 0; }
};

// The entries of a 512-byte table sector, or nothing without its 0xAA55 signature.
std::optional<std::array<PartitionEntry, 4>> ParsePartitionTable(std::span<const std::uint8_t, 512> sector);

}  // namespace recovery
