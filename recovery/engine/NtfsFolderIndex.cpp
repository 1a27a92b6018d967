/*
 * Collects the MFT record numbers that a folder's $I30 index names. FolderIndexEntries first walks
 * the node inside the resident index root, then loads the index allocation through its data runs,
 * cuts it into equal index records and walks each one that is in use, has the magic and passes its
 * fixup. Both kinds of node go through AppendIndexNodeEntries, which appends to one list in disk
 * order. Nothing removes duplicates, so a file indexed under both a long and a short name can
 * appear twice.
 */
#include "recovery/engine/NtfsFolderIndex.h"

#include <algorithm>
#include <optional>

#include "recovery/engine/ByteRecord.h"
#include "recovery/engine/FileSystemNTFS.h"
#include "recovery/engine/MftRecordReader.h"

namespace recovery {
namespace {

constexpr std::uint32_t kIndexRoot = 0x90;
constexpr std::uint32_t kIndexAllocation = 0xA0;
constexpr std::uint32_t kBitmap = 0xB0;
constexpr std::uint32_t kIndexMagic = 0x58444E49;  // "INDX"
constexpr std::u16string_view kFileNameIndex = u"$I30";

// Attribute header fields.
constexpr std::size_t kAttrLength = 4;
constexpr std::size_t kAttrNonResident = 8;
constexpr std::size_t kAttrNameLength = 9;
constexpr std::size_t kAttrNameOffset = 10;
constexpr std::size_t kAttrStartVcn = 16;
constexpr std::size_t kAttrRunsOffset = 32;
constexpr std::size_t kAttrRealSize = 48;
constexpr std::size_t kNonResidentHeader = 64;

// Index root value: the index record size, then the node's header.
constexpr std::size_t kRootRecordSize = 8;
constexpr std::size_t kRootHeader = 16;
// Index record ("INDX"): the node's header.
constexpr std::size_t kIndexRecordHeader = 24;
// Node header: where the entries start and end, from the header.
constexpr std::size_t kEntriesOffset = 0;
constexpr std::size_t kEntriesEnd = 4;
constexpr std::size_t kNodeHeaderSize = 16;
// Entry fields.
constexpr std::size_t kEntryLength = 8;
constexpr std::size_t kEntryKeyLength = 10;
constexpr std::size_t kEntryFlags = 12;
constexpr std::size_t kEntryHeaderSize = 16;
constexpr std::uint32_t kLastEntry = 0x2;
// The upper 16 bits of a file reference are the sequence number: 0x0005000000000027 masks to
// record 0x27.
constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;
// A folder's index is read up to this size.
constexpr std::uint64_t kMaxAllocationBytes = 64u << 20;

// Does no bounds check of its own: the caller must already know that offset + sizeof(T) lies
// within the bytes.
template <typename T>
T at(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return loadLe<T>(bytes.data() + offset);
}

// The attribute of the type named "$I30", if any.
std::optional<std::size_t> fileNameIndexAttribute(const MftRecordReader& folder, std::uint32_t type)
{
    const auto record = folder.Record();
    for (auto a = folder.FindAttribute(type); a; a = folder.FindNextAttribute(*a, type)) {
        const std::size_t chars = record[*a + kAttrNameLength];
        const std::size_t name = *a + at<std::uint16_t>(record, *a + kAttrNameOffset);
        const std::uint32_t length = at<std::uint32_t>(record, *a + kAttrLength);
        // The name length counts UTF-16 units, so "$I30" is 4 units and 8 bytes, and those bytes
        // must end within the attribute.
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
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 4097 & 4096
    // is not. Zero would pass that test alone; the lower limit rejects it.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The bytes of the non-resident attribute at `attribute`, up to its real
// size; sparse runs read as zeros, what cannot be read ends the bytes.
std::vector<std::uint8_t> nonResidentBytes(CFileSystem_NTFS& volume, std::span<const std::uint8_t> record,
                                           std::size_t attribute)
{
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    // The full 64-byte header must be there before the run offset, start VCN and real size are
    // read from it.
    if (length < kNonResidentHeader) return {};
    const std::uint16_t runsOffset = at<std::uint16_t>(record, attribute + kAttrRunsOffset);
    if (runsOffset < kNonResidentHeader || runsOffset >= length) return {};
    const auto startVcn = at<std::uint64_t>(record, attribute + kAttrStartVcn);
    // A piece that starts at a later VCN would put its first byte at position 0, and record n
    // would no longer match bit n of the bitmap.
    if (startVcn != 0) return {};
    std::vector<DataRun> runs;
    MftRecordReader::DecodeMappingPairs(record.subspan(attribute + runsOffset, length - runsOffset), 0,
                                        volume.ClusterCount(), runs);
    const std::uint64_t cluster = volume.BytesPerCluster();
    const std::uint64_t size = std::min(at<std::uint64_t>(record, attribute + kAttrRealSize), kMaxAllocationBytes);
    std::vector<std::uint8_t> bytes;
    for (const DataRun& run : runs) {
        if (bytes.size() >= size) break;
        // Rounds the bytes still wanted up to whole clusters: with 4096-byte clusters and a size
        // of 5000, the first run gives at most 2.
        const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(run.length),
                                                   (size - bytes.size() + cluster - 1) / cluster);
        const std::size_t from = bytes.size();
        bytes.resize(from + count * cluster);
        // The resize has already zeroed the new bytes, which is all a sparse run needs. A failed
        // read drops its whole run and ends the loop, because appending later runs would shift
        // them to wrong positions.
        if (!run.sparse && !volume.ReadClusters(run.lcn, count, std::span(bytes).subspan(from))) {
            bytes.resize(from);
            break;
        }
    }
    // Removes the slack of the last cluster beyond the real size.
    bytes.resize(std::min<std::uint64_t>(bytes.size(), size));
    return bytes;
}

}  // namespace

void AppendIndexNodeEntries(std::span<const std::uint8_t> node, std::size_t header, std::vector<std::uint64_t>& out)
{
    if (header > node.size() || node.size() - header < kNodeHeaderSize) return;
    // Added in 64 bits, so a damaged 32-bit offset near its maximum cannot wrap round to a
    // position inside the node.
    const std::uint64_t first = header + std::uint64_t{at<std::uint32_t>(node, header + kEntriesOffset)};
    const std::uint64_t end =
        std::min<std::uint64_t>(header + std::uint64_t{at<std::uint32_t>(node, header + kEntriesEnd)}, node.size());
    for (std::uint64_t entry = first; entry + kEntryHeaderSize <= end;) {
        const std::uint16_t length = at<std::uint16_t>(node, entry + kEntryLength);
        // Tested before the length, since the end marker names no file and only closes the node.
        if ((at<std::uint32_t>(node, entry + kEntryFlags) & kLastEntry) != 0) break;
        // A length below the header size, zero above all, would keep the walk in place or land it
        // inside the same entry.
        if (length < kEntryHeaderSize || entry + length > end) break;
        if (at<std::uint16_t>(node, entry + kEntryKeyLength) != 0)
            out.push_back(at<std::uint64_t>(node, entry) & kRecordNumberMask);
        entry += length;
    }
}

std::vector<std::uint64_t> FolderIndexEntries(CFileSystem_NTFS& volume, const MftRecordReader& folder)
{
    std::vector<std::uint64_t> entries;
    const auto record = folder.Record();
    // Only a fallback for when the index root gives no valid size; a negative value becomes 0,
    // which validIndexRecordSize refuses.
    std::uint64_t recordSize = static_cast<std::uint64_t>(std::max(volume.IndexRecordSize(), 0));
    if (const auto root = fileNameIndexAttribute(folder, kIndexRoot)) {
        const auto value = MftRecordReader::ResidentValue(record, *root);
        if (value.size() >= kRootHeader + kNodeHeaderSize) {
            if (const std::uint32_t own = at<std::uint32_t>(value, kRootRecordSize); validIndexRecordSize(own))
                recordSize = own;
            AppendIndexNodeEntries(value, kRootHeader, entries);
        }
    }
    const auto allocation = fileNameIndexAttribute(folder, kIndexAllocation);
    // A small folder fits in its root and has no allocation, so what the root gave is already the
    // result.
    if (!allocation || record[*allocation + kAttrNonResident] == 0 || !validIndexRecordSize(recordSize))
        return entries;
    // Stays empty when there is no bitmap value to use, and the loop then reads every record
    // instead of skipping them all.
    std::span<const std::uint8_t> inUse;
    if (const auto bitmap = fileNameIndexAttribute(folder, kBitmap))
        inUse = MftRecordReader::ResidentValue(record, *bitmap);
    std::vector<std::uint8_t> bytes = nonResidentBytes(volume, record, *allocation);
    // A partial record at the end is left out: 10000 bytes with 4096-byte records give records 0
    // and 1.
    for (std::uint64_t n = 0; (n + 1) * recordSize <= bytes.size(); ++n) {
        // A record the bitmap marks free may hold the entries of files long gone.
        if (!inUse.empty() && (n / 8 >= inUse.size() || (inUse[n / 8] & (1u << (n % 8))) == 0)) continue;
        const auto node = std::span(bytes).subspan(n * recordSize, recordSize);
        // The fixup changes the node in place, inside this function's own buffer, and must come
        // before the walk because on disk the last two bytes of each sector are replaced by a
        // check value.
        if (at<std::uint32_t>(node, 0) != kIndexMagic || !MftRecordReader::ApplyFixupTo(node)) continue;
        AppendIndexNodeEntries(node, kIndexRecordHeader, entries);
    }
    return entries;
}

}  // namespace recovery
