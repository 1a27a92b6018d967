#pragma once

// What an NTFS folder's file-name index ($I30) names: the file references of
// its entries, from the index root in the folder's record and from the
// index records its index allocation holds (those its bitmap marks in use).
// Every offset and length taken from the disk is checked before use: a
// damaged node ends the walk of that node, never a read outside it.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

namespace recovery {

class CFileSystem_NTFS;
class MftRecordReader;

// One entry's file reference: the record it names and that record's
// sequence number when the entry was written.
struct IndexEntry {
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
    bool operator==(const IndexEntry&) const = default;
};

// What a run of index reads over many folders shares, so that a damaged
// volume whose folders all claim the same clusters costs no more than its
// size: each index record on the volume is read once (for the first folder
// whose index holds it), at most `budget` in-use slots are looked at in all,
// and the reads end once `running` says so.
struct IndexReads {
    std::unordered_set<std::uint64_t> read;  // volume byte positions of the index records read
    std::uint64_t budget = UINT64_MAX;
    std::function<bool()> running;
    bool cut = false;  // the budget or a stop ended a walk

    bool Go();
};

std::vector<IndexEntry> FolderIndexEntries(CFileSystem_NTFS& volume, const MftRecordReader& folder,
                                           IndexReads* reads = nullptr);

// The entries of one index node: `node` holds the index header at `header`.
void AppendIndexNodeEntries(std::span<const std::uint8_t> node, std::size_t header, std::vector<IndexEntry>& out);

// The entries of one index record ("INDX") as read from the disk: its
// fixup is applied in place first; none when the magic or the fixup fails.
void AppendIndexRecordEntries(std::span<std::uint8_t> record, std::vector<IndexEntry>& out);

}  // namespace recovery
