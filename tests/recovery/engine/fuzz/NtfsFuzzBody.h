#pragma once

#include <cstddef>
#include <cstdint>

// The NTFS reader's parsers under the fuzzer (and the saved corpora in a
// normal build):
// - the input's first 512 bytes as the boot sector of a valid volume;
void FuzzNtfsBootSector(const std::uint8_t* data, std::size_t size);
// - the input as one file record in the $MFT and as a search find: fixup,
//   attributes, runs, names, and reads of what it describes;
void FuzzNtfsRecord(const std::uint8_t* data, std::size_t size);
// - the input's first 512 bytes as a record's attribute list, the rest as
//   the records after it (its extension records);
void FuzzNtfsAttributeList(const std::uint8_t* data, std::size_t size);
// - the input as one index node: its first two bytes the node header's
//   offset, the rest the node; the rest again as an index record ("INDX",
//   fixups applied) and as the index record of a folder whose index names
//   a folder of a parent loop, read as the analysis mends the loop;
void FuzzNtfsIndexNode(const std::uint8_t* data, std::size_t size);
// - the input as a whole volume: analysis, search finds and reads.
void FuzzNtfsImage(const std::uint8_t* data, std::size_t size);
