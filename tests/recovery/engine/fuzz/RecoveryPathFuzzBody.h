#pragma once

#include <cstddef>
#include <cstdint>

// The input as a whole FAT or NTFS volume, analysed as the wizard does and
// every file it lists recovered into a destination folder that holds links
// to a folder beside it. Aborts when anything was written outside the
// destination (through a link or beside it) or a link was made or changed.
void FuzzRecoveryPath(const std::uint8_t* data, std::size_t size);
