#pragma once

// What an NTFS folder's file-name index ($I30) names: the record numbers of
// its entries, from the index root in the folder's record and from the
// index records its index allocation holds (those its bitmap marks in use).
// Every offset and length taken from the disk is checked before use: a
// damaged node ends the walk of that node, never a read outside it.

#include <cstdint>
#include <span>
#include <vector>

namespace recovery {

class CFileSystem_NTFS;
class MftRecordReader;

// The record numbers (the low 48 bits of each entry's file reference).
std::vector<std::uint64_t> FolderIndexEntries(CFileSystem_NTFS& volume, const MftRecordReader& folder);

// The entries of one index node: `node` holds the index header at `header`.
void AppendIndexNodeEntries(std::span<const std::uint8_t> node, std::size_t header, std::vector<std::uint64_t>& out);

}  // namespace recovery
