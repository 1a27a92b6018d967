#pragma once

#include <cstddef>
#include <cstdint>

// Reads the input as a disk image: boot-sector analysis and partition walk,
// with every found volume analysed in turn.
void FuzzPartitionTable(const std::uint8_t* data, std::size_t size);
