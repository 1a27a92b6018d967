/*
 * Collects the file references in a folder's name index. FolderIndexEntries takes the entries of
 * the root node from the folder's own record, then decodes the runs of the index allocation and
 * goes through its records slot by slot, without following the tree's child links, so entries come
 * in storage order and not by name. Damage costs only the node or record it is in, and what was
 * gathered before is still returned. An IndexReads passed from folder to folder carries the budget
 * and the positions already visited.
 */
#include "recovery/engine/ntfs/NtfsFolderIndex.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/ntfs/MftRecordReader.h"

namespace recovery {
using namespace ntfs;
namespace {

constexpr std::uint32_t kIndexRoot = 0x90;
constexpr std::uint32_t kIndexAllocation = 0xA0;
constexpr std::uint32_t kBitmap = 0xB0;
// The bytes 49 4E 44 58 read as a little-endian number.
constexpr std::uint32_t kIndexMagic = 0x58444E49;  // "INDX"
constexpr std::u16string_view kFileNameIndex = u"$I30";

// Index root value: the index record size, then the node's header.
constexpr std::size_t kRootRecordSize = 8;
constexpr std::size_t kRootHeader = 16;
// Index record ("INDX"): the node's header.
constexpr std::size_t kIndexRecordHeader = 24;
// Node header: where the entries start and end, from the header.
constexpr std::size_t kEntriesOffset = 0;
// Both offsets count from the node header, not from the start of the record or value around it.
constexpr std::size_t kEntriesEnd = 4;
constexpr std::size_t kNodeHeaderSize = 16;
// Entry fields.
constexpr std::size_t kIndexEntryLength = 8;
constexpr std::size_t kEntryKeyLength = 10;
constexpr std::size_t kEntryFlags = 12;
constexpr std::size_t kEntryHeaderSize = 16;
constexpr std::uint32_t kLastEntry = 0x2;
// A file reference keeps the record number in its low 48 bits and the sequence number in the 16
// above.
constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;
// A folder's index is read up to this size.
constexpr std::uint64_t kMaxAllocationBytes = 64u << 20;

// The attribute of the type named "$I30", if any.
std::optional<std::size_t> fileNameIndexAttribute(const MftRecordReader& folder, std::uint32_t type)
{
    const auto record = folder.Record();
    for (auto a = folder.FindAttribute(type); a; a = folder.FindNextAttribute(*a, type)) {
        const std::size_t chars = record[*a + kAttrNameLength];
        const std::size_t name = *a + at<std::uint16_t>(record, *a + kAttrNameOffset);
        const std::uint32_t length = at<std::uint32_t>(record, *a + kAttrLength);
        // The length is counted in UTF-16 units, hence the doubling; a name reaching past its
        // attribute is passed over before its characters are read.
        if (chars != kFileNameIndex.size() || name < *a || name + 2 * chars > *a + length) continue;
        bool same = true;
        for (std::size_t c = 0; c < chars && same; ++c)
            same = at<std::uint16_t>(record, name + 2 * c) == kFileNameIndex[c];
        if (same) return a;
    }
    return std::nullopt;
}

bool validIndexRecordSize(std::uint64_t size)
{
    // The last test accepts powers of two only: 4096 & 4095 is 0, while 6144 & 6143 is 4096. Zero
    // fails the lower bound, so the caller can divide by an accepted size.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The runs of the non-resident attribute at `attribute` and its real size;
// no runs for an attribute that does not start at VCN 0.
std::vector<DataRun> attributeRuns(CFileSystem_NTFS& volume, std::span<const std::uint8_t> record,
                                   std::size_t attribute, std::uint64_t& realSize)
{
    // Set first, so that each early return leaves a size of 0 along with no runs.
    realSize = 0;
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    if (length < kNonResidentHeader) return {};
    const std::uint16_t runsOffset = at<std::uint16_t>(record, attribute + kAttrRunsOffset);
    if (runsOffset < kNonResidentHeader || runsOffset >= length) return {};
    if (at<std::uint64_t>(record, attribute + kAttrStartVcn) != 0) return {};
    std::vector<DataRun> runs;
    // The VCN limit keeps every mapped byte position within a signed 64-bit number. The decoder
    // gives each run the VCN after the previous one's last, so the list is already in the order
    // runOf searches.
    MftRecordReader::DecodeMappingPairs(record.subspan(attribute + runsOffset, length - runsOffset), 0,
                                        volume.ClusterCount(), runs,
                                        INT64_MAX / static_cast<std::int64_t>(volume.BytesPerCluster()));
    realSize = at<std::uint64_t>(record, attribute + kAttrRealSize);
    return runs;
}

// The run holding `vcn`, if any.
const DataRun* runOf(const std::vector<DataRun>& runs, std::uint64_t vcn)
{
    const auto found = std::ranges::upper_bound(runs, static_cast<std::int64_t>(vcn), {}, &DataRun::firstVcn);
    if (found == runs.begin()) return nullptr;
    const DataRun& run = *std::prev(found);
    return static_cast<std::int64_t>(vcn) <= run.lastVcn ? &run : nullptr;
}

// `out.size()` bytes from byte `offset` of what the runs map; false when a
// cluster is sparse, unmapped or unreadable.
bool readMapped(CFileSystem_NTFS& volume, const std::vector<DataRun>& runs, std::uint64_t offset,
                std::span<std::uint8_t> out)
{
    const std::uint64_t cluster = volume.BytesPerCluster();
    std::vector<std::uint8_t> buffer(cluster);
    // Goes cluster by cluster, since neighbouring VCNs may lie far apart on the volume. For 3000
    // bytes at offset 6000 with 4096-byte clusters, it takes 2192 bytes from VCN 1 and 808 from
    // VCN 2. On failure `out` may be partly filled.
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t vcn = (offset + done) / cluster;
        const std::uint64_t within = (offset + done) % cluster;
        const DataRun* run = runOf(runs, vcn);
        if (!run || run->sparse) return false;
        const std::int64_t lcn = run->lcn + (static_cast<std::int64_t>(vcn) - run->firstVcn);
        if (!volume.ReadCluster(lcn, buffer)) return false;
        const std::size_t take = std::min<std::size_t>(cluster - within, out.size() - done);
        std::memcpy(out.data() + done, buffer.data() + within, take);
        done += take;
    }
    return true;
}

// A non-resident bitmap's bytes, up to `limit`; what cannot be read ends them.
std::vector<std::uint8_t> nonResidentBytes(CFileSystem_NTFS& volume, std::span<const std::uint8_t> record,
                                           std::size_t attribute, std::uint64_t limit)
{
    std::uint64_t size = 0;
    const auto runs = attributeRuns(volume, record, attribute, size);
    std::vector<std::uint8_t> bytes(std::min(size, limit));
    const std::uint64_t cluster = volume.BytesPerCluster();
    for (std::uint64_t from = 0; from < bytes.size(); from += cluster) {
        const auto piece = std::span(bytes).subspan(from, std::min<std::uint64_t>(cluster, bytes.size() - from));
        if (!readMapped(volume, runs, from, piece)) {
            // Cut at the first unreadable cluster; bytes after it would otherwise shift or stand
            // as zeros.
            bytes.resize(from);
            break;
        }
    }
    return bytes;
}

}  // namespace

// Takes one slot from the budget, or refuses and sets `cut`, which stays set. With no `running`
// callback only the budget limits the walk.
bool IndexReads::Go()
{
    if (budget == 0 || (running && !running())) {
        cut = true;
        return false;
    }
    --budget;
    return true;
}

void AppendIndexNodeEntries(std::span<const std::uint8_t> node, std::size_t header, std::vector<IndexEntry>& out)
{
    if (header > node.size() || node.size() - header < kNodeHeaderSize) return;
    // Widened to 64 bits before adding, so a huge offset from the disk cannot wrap around to a
    // small one.
    const std::uint64_t first = header + std::uint64_t{at<std::uint32_t>(node, header + kEntriesOffset)};
    const std::uint64_t end =
        std::min<std::uint64_t>(header + std::uint64_t{at<std::uint32_t>(node, header + kEntriesEnd)}, node.size());
    for (std::uint64_t entry = first; entry + kEntryHeaderSize <= end;) {
        const std::uint16_t length = at<std::uint16_t>(node, entry + kIndexEntryLength);
        // Tested ahead of the length: the end marker names no file, whatever its other fields
        // hold.
        if ((at<std::uint32_t>(node, entry + kEntryFlags) & kLastEntry) != 0) break;
        // A length below the entry header, zero above all, would keep the walk from moving on
        // properly.
        if (length < kEntryHeaderSize || entry + length > end) break;
        if (at<std::uint16_t>(node, entry + kEntryKeyLength) != 0) {
            const auto reference = at<std::uint64_t>(node, entry);
            // The reference 0x0005000000000027 gives record 39 and sequence 5.
            out.push_back({reference & kRecordNumberMask, static_cast<std::uint16_t>(reference >> 48)});
        }
        entry += length;
    }
}

void AppendIndexRecordEntries(std::span<std::uint8_t> record, std::vector<IndexEntry>& out)
{
    // The magic is tested first because the fixup changes the buffer. The fixup has to precede the
    // parsing: NTFS swaps out the last two bytes of each sector-sized stretch, and an entry may
    // lie across them.
    if (record.size() < kIndexRecordHeader + kNodeHeaderSize || at<std::uint32_t>(record, 0) != kIndexMagic ||
        !MftRecordReader::ApplyFixupTo(record))
        return;
    AppendIndexNodeEntries(record, kIndexRecordHeader, out);
}

std::vector<IndexEntry> FolderIndexEntries(CFileSystem_NTFS& volume, const MftRecordReader& folder, IndexReads* reads)
{
    std::vector<IndexEntry> entries;
    const auto record = folder.Record();
    std::uint64_t recordSize = static_cast<std::uint64_t>(std::max(volume.IndexRecordSize(), 0));
    if (const auto root = fileNameIndexAttribute(folder, kIndexRoot)) {
        const auto value = MftRecordReader::ResidentValue(record, *root);
        if (value.size() >= kRootHeader + kNodeHeaderSize) {
            // The size in the folder's own root is preferred to the volume's; a bad one leaves the
            // volume's in force.
            if (const std::uint32_t own = at<std::uint32_t>(value, kRootRecordSize); validIndexRecordSize(own))
                recordSize = own;
            AppendIndexNodeEntries(value, kRootHeader, entries);
        }
    }
    const auto allocation = fileNameIndexAttribute(folder, kIndexAllocation);
    if (!allocation || record[*allocation + kAttrNonResident] == 0 || !validIndexRecordSize(recordSize))
        return entries;
    std::uint64_t size = 0;
    const auto runs = attributeRuns(volume, record, *allocation, size);
    // An incomplete record at the end is not counted: 20480 bytes in 4096-byte records are 5
    // slots, for which one bitmap byte is enough.
    const std::uint64_t slots = std::min(size, kMaxAllocationBytes) / recordSize;

    // The bitmap marks the records in use: one that is free may hold the
    // entries of files long gone. Without a bitmap every record counts.
    std::vector<std::uint8_t> inUse;
    if (const auto bitmap = fileNameIndexAttribute(folder, kBitmap)) {
        if (record[*bitmap + kAttrNonResident] == 0) {
            const auto value = MftRecordReader::ResidentValue(record, *bitmap);
            inUse.assign(value.begin(), value.end());
        } else {
            inUse = nonResidentBytes(volume, record, *bitmap, (slots + 7) / 8);
        }
        // A bitmap that exists but gave no bytes must stop here: below, an empty `inUse` means
        // there is no bitmap and would let free records in.
        if (inUse.empty()) return entries;
    }
    std::vector<std::uint8_t> node(recordSize);
    for (std::uint64_t n = 0; n < slots; ++n) {
        if (!inUse.empty()) {
            if (n / 8 >= inUse.size()) break;
            if (inUse[n / 8] == 0) {
                // From slot 8 this goes to 15, and the loop's increment to 16.
                n |= 7;  // a whole free byte
                continue;
            }
            if ((inUse[n / 8] & (1u << (n % 8))) == 0) continue;
        }
        // Asked after the bitmap test, so free slots cost no budget.
        if (reads && !reads->Go()) break;
        const DataRun* run = runOf(runs, n * recordSize / volume.BytesPerCluster());
        if (!run || run->sparse) continue;
        const std::uint64_t vcn = n * recordSize / volume.BytesPerCluster();
        // Records can be smaller than a cluster: with 1024-byte records and 4096-byte clusters,
        // slot 3 lies 3072 bytes into VCN 0.
        const std::uint64_t position =
            static_cast<std::uint64_t>(run->lcn + (static_cast<std::int64_t>(vcn) - run->firstVcn)) *
                volume.BytesPerCluster() + n * recordSize % volume.BytesPerCluster();
        // Marked before the read, so a record that fails is not tried again for another folder.
        if (reads && !reads->read.insert(position).second) continue;
        if (readMapped(volume, runs, n * recordSize, node)) AppendIndexRecordEntries(node, entries);
    }
    return entries;
}

}  // namespace recovery
