#pragma once

#include <cstddef>
#include <cstdint>

// The FAT reader's parsers under the fuzzer (and the saved corpora in a
// normal build):
// - the input's first 512 bytes as a boot sector of each FAT kind, the rest
//   as its table: layout checks, chains and file runs;
void FuzzFatBootAndTable(const std::uint8_t* data, std::size_t size);
// - the input as a folder's entries on a valid volume: names, long names,
//   objects and their reads;
void FuzzFatFolderEntries(const std::uint8_t* data, std::size_t size);
// - the input as a whole volume: analysis, search finds and reads.
void FuzzFatImage(const std::uint8_t* data, std::size_t size);
