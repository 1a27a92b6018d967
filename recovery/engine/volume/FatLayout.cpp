/*
 * Works out from a FAT boot sector where the tables, the root folder and the clusters lie, then
 * uses the table to find the clusters of a file. FatLayout::Read checks the geometry and fixes
 * clusterCount, on which the other functions rely; clusters are numbered from 2. FatTable decodes
 * entries from the table's bytes and remembers which of them could not be read. Chain follows
 * entries from cluster to cluster, FatFileRuns turns the result into runs, and FatChainShortfall
 * puts into words why a chain came out shorter than wanted.
 */
#include "recovery/engine/volume/FatLayout.h"

#include <algorithm>
#include <bit>

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {
namespace {

// Boot-sector fields (offsets into the first sector).
constexpr std::size_t kBytesPerSector = 11;
constexpr std::size_t kSectorsPerCluster = 13;
constexpr std::size_t kReservedSectors = 14;
constexpr std::size_t kNumberOfFats = 16;
constexpr std::size_t kRootEntries = 17;
constexpr std::size_t kSmallSectors = 19;
constexpr std::size_t kSectorsPerFat16 = 22;
constexpr std::size_t kLargeSectors = 32;
constexpr std::size_t kSectorsPerFat32 = 36;
constexpr std::size_t kRootCluster = 44;
constexpr std::size_t kFsInfoSector = 48;
constexpr std::size_t kBootFieldsEnd = 50;

// FSInfo sector fields.
constexpr std::uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr std::uint32_t kFsInfoStructSignature = 0x61417272;
constexpr std::size_t kFsInfoStructAt = 484;
constexpr std::size_t kFsInfoFreeCount = 488;
constexpr std::uint32_t kFsInfoUnknown = 0xFFFFFFFF;

constexpr std::uint64_t kEntrySize = 32;

// The highest cluster count each kind can address (the numbers above are
// reserved, bad-cluster and end-of-chain marks).
std::uint64_t maxClusters(FatKind kind)
{
    // Numbering starts at 2, so 0xFF5 clusters end at number 0xFF6, just below the bad-cluster
    // mark 0xFF7. The other kinds follow the same pattern.
    switch (kind) {
    case FatKind::Fat12:
        return 0xFF5;
    case FatKind::Fat16:
        return 0xFFF5;
    case FatKind::Fat32:
        return 0x0FFFFFF5;
    }
    return 0;
}

// Entries one table copy of `bytes` holds.
std::uint64_t entriesIn(FatKind kind, std::uint64_t bytes)
{
    switch (kind) {
    case FatKind::Fat12:
        // An entry takes one and a half bytes, and only whole ones count: 512 bytes hold 341.
        return bytes * 2 / 3;
    case FatKind::Fat16:
        return bytes / 2;
    case FatKind::Fat32:
        return bytes / 4;
    }
    return 0;
}

}  // namespace

std::optional<FatKind> FatKindOf(std::int32_t partitionType)
{
    switch (partitionType) {
    case 1: case 17:
        return FatKind::Fat12;
    case 4: case 6: case 14: case 20: case 22: case 30:
        return FatKind::Fat16;
    case 11: case 12: case 27: case 28:
        return FatKind::Fat32;
    default:
        return std::nullopt;
    }
}

// Stops at the first field that cannot be right and names it in `error`. The order matters: the
// sector and cluster sizes are checked before anything is divided by them, and clusterCount is
// known before the root cluster is tested against it.
std::optional<FatLayout> FatLayout::Read(std::span<const std::uint8_t> boot, FatKind kind, std::uint64_t volumeBytes,
                                         std::string& error)
{
    if (boot.size() < kBootFieldsEnd) {
        error = "boot sector too short";
        return std::nullopt;
    }
    FatLayout layout;
    layout.kind = kind;
    layout.bytesPerSector = loadLe<std::uint16_t>(boot.data() + kBytesPerSector);
    layout.sectorsPerCluster = boot[kSectorsPerCluster];
    const std::uint64_t reserved = loadLe<std::uint16_t>(boot.data() + kReservedSectors);
    layout.numberOfFats = boot[kNumberOfFats];
    const std::uint64_t rootEntries = loadLe<std::uint16_t>(boot.data() + kRootEntries);
    const std::uint64_t bps = layout.bytesPerSector;

    if (bps < 512 || bps > 4096 || !std::has_single_bit(layout.bytesPerSector)) {
        error = "bytes per sector " + std::to_string(bps);
        return std::nullopt;
    }
    // Zero has no bit set, so it is turned down here too and bytesPerCluster cannot become a zero
    // divisor.
    if (!std::has_single_bit(layout.sectorsPerCluster)) {
        error = "sectors per cluster " + std::to_string(layout.sectorsPerCluster);
        return std::nullopt;
    }
    layout.bytesPerCluster = layout.bytesPerSector * layout.sectorsPerCluster;
    if (reserved == 0 || layout.numberOfFats == 0) {
        error = "no reserved sectors or no table";
        return std::nullopt;
    }
    const std::uint64_t sectorsPerFat = kind == FatKind::Fat32 ? loadLe<std::uint32_t>(boot.data() + kSectorsPerFat32)
                                                               : loadLe<std::uint16_t>(boot.data() + kSectorsPerFat16);
    if (sectorsPerFat == 0) {
        error = "table of no sectors";
        return std::nullopt;
    }
    // At most 2^16 * 2^12, 2^32 * 2^12 * 2^8: far inside 64 bits.
    layout.fatOffset = reserved * bps;
    layout.fatBytes = sectorsPerFat * bps;
    const std::uint64_t tablesEnd = layout.fatOffset + layout.fatBytes * layout.numberOfFats;
    layout.rootOffset = tablesEnd;
    // The FAT32 root folder is an ordinary cluster chain, so the data area starts right after the
    // tables. The older kinds keep a root folder of fixed size in between.
    if (kind == FatKind::Fat32) {
        layout.dataOffset = tablesEnd;
    } else {
        if (rootEntries == 0) {
            error = "root folder of no entries";
            return std::nullopt;
        }
        // Rounded up to whole sectors: 100 entries take 3200 bytes, which become 3584 with sectors
        // of 512.
        layout.rootBytes = (rootEntries * kEntrySize + bps - 1) / bps * bps;
        layout.dataOffset = tablesEnd + layout.rootBytes;
    }
    if (volumeBytes == 0 || layout.dataOffset > volumeBytes) {
        error = "tables or root folder outside the volume";
        return std::nullopt;
    }

    const std::uint64_t small = loadLe<std::uint16_t>(boot.data() + kSmallSectors);
    // The 16-bit sector count is used when set; a volume too large for it leaves it zero and gives
    // the 32-bit one.
    const std::uint64_t totalBytes = (small != 0 ? small : loadLe<std::uint32_t>(boot.data() + kLargeSectors)) * bps;
    // An equal or smaller total would leave no room for clusters, or make the subtraction below
    // wrap around.
    if (totalBytes <= layout.dataOffset) {
        error = "no data area";
        return std::nullopt;
    }
    const std::uint64_t entries = entriesIn(kind, layout.fatBytes);
    std::uint64_t clusters = (totalBytes - layout.dataOffset) / layout.bytesPerCluster;
    // The smallest of three limits holds: the room in the data area, the entries of one table less
    // the two reserved at its start, and what the kind can number. A FAT16 table of 512 bytes has
    // 256 entries, so it allows 254 clusters at most.
    clusters = std::min({clusters, entries > 2 ? entries - 2 : 0, maxClusters(kind)});
    if (clusters == 0) {
        error = "no clusters";
        return std::nullopt;
    }
    layout.clusterCount = static_cast<std::uint32_t>(clusters);

    if (kind == FatKind::Fat32) {
        layout.rootCluster = loadLe<std::uint32_t>(boot.data() + kRootCluster);
        if (!layout.IsCluster(layout.rootCluster)) {
            error = "root cluster " + std::to_string(layout.rootCluster);
            return std::nullopt;
        }
        // It lies among the reserved sectors, after the boot sector.
        if (const std::uint64_t fsInfo = loadLe<std::uint16_t>(boot.data() + kFsInfoSector);
            fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reserved)
            layout.fsInfoOffset = fsInfo * bps;
    }
    return layout;
}

std::optional<std::uint32_t> FatLayout::FsInfoFreeClusters(std::span<const std::uint8_t> fsInfo) const
{
    if (fsInfoOffset == 0 || fsInfo.size() < kFsInfoFreeCount + 4 ||
        loadLe<std::uint32_t>(fsInfo.data()) != kFsInfoLeadSignature ||
        loadLe<std::uint32_t>(fsInfo.data() + kFsInfoStructAt) != kFsInfoStructSignature)
        return std::nullopt;
    const std::uint32_t free = loadLe<std::uint32_t>(fsInfo.data() + kFsInfoFreeCount);
    // The sector is only a hint kept by the system that wrote to the volume: a count above the
    // number of clusters cannot be true and is taken as not known.
    if (free == kFsInfoUnknown || free > clusterCount) return std::nullopt;
    return free;
}

std::uint64_t FatLayout::UsedFatBytes() const
{
    // The two reserved entries come first. For FAT12 the half byte is rounded up: 3 clusters make
    // 5 entries, which take 8 bytes. A table may be longer than its clusters need, so this can be
    // less than fatBytes.
    const std::uint64_t entries = std::uint64_t{clusterCount} + 2;
    std::uint64_t bytes = 0;
    switch (kind) {
    case FatKind::Fat12:
        bytes = (entries * 3 + 1) / 2;
        break;
    case FatKind::Fat16:
        bytes = entries * 2;
        break;
    case FatKind::Fat32:
        bytes = entries * 4;
        break;
    }
    return std::min(bytes, fatBytes);
}

// An entry past the end of the bytes reads as 0, the same value as a free cluster, so a chain that
// gets there ends instead of reading outside the table.
std::uint32_t FatTable::Entry(std::uint64_t n) const
{
    switch (kind_) {
    case FatKind::Fat12: {
        // Two entries share three bytes. Entry 2 is the low 12 bits of the pair at byte 3, entry 3
        // the high 12 bits of the pair at byte 4: bytes 3 to 5 holding 03 40 00 give 3 and 4.
        const std::uint64_t at = n * 3 / 2;
        if (at + 2 > bytes_.size()) return 0;
        const std::uint16_t pair = loadLe<std::uint16_t>(bytes_.data() + at);
        return n % 2 == 0 ? pair & 0x0FFFu : pair >> 4;
    }
    case FatKind::Fat16:
        if (n * 2 + 2 > bytes_.size()) return 0;
        return loadLe<std::uint16_t>(bytes_.data() + n * 2);
    case FatKind::Fat32:
        if (n * 4 + 4 > bytes_.size()) return 0;
        // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
        return loadLe<std::uint32_t>(bytes_.data() + n * 4) & 0x0FFFFFFFu;
    }
    return 0;
}

bool FatTable::IsEndOfChain(std::uint32_t value) const
{
    switch (kind_) {
    case FatKind::Fat12:
        return value >= 0xFF8 && value <= 0xFFF;
    case FatKind::Fat16:
        return value >= 0xFFF8 && value <= 0xFFFF;
    case FatKind::Fat32:
        return value >= 0x0FFFFFF8 && value <= 0x0FFFFFFF;
    }
    return false;
}

std::uint64_t FatTable::CountFree(const FatLayout& layout) const
{
    std::uint64_t free = 0;
    // The table must hold the entries up to clusterCount + 1, as one past its bytes reads as 0 and
    // would be counted.
    for (std::uint64_t n = 2; n < std::uint64_t{layout.clusterCount} + 2; ++n)
        if (Entry(n) == 0) ++free;
    return free;
}

void FatTable::MarkUnreadable(std::uint64_t from, std::uint64_t to)
{
    // Byte offsets into the table, with `to` just past the last bad byte; an empty range is
    // dropped.
    if (from < to) unreadable_.push_back({from, to});
}

std::uint64_t FatTable::EntryAt(std::uint64_t offset) const
{
    // For FAT12 a byte shared by two entries gives the lower one: byte 4 belongs to entries 2 and
    // 3 and gives 2.
    switch (kind_) {
    case FatKind::Fat12: return offset * 2 / 3;
    case FatKind::Fat16: return offset / 2;
    case FatKind::Fat32: return offset / 4;
    }
    return 0;
}

bool FatTable::EntryUnreadable(std::uint64_t n) const
{
    std::uint64_t first = 0, end = 0;  // the entry's bytes
    switch (kind_) {
    case FatKind::Fat12: first = n * 3 / 2; end = first + 2; break;
    case FatKind::Fat16: first = n * 2; end = first + 2; break;
    case FatKind::Fat32: first = n * 4; end = first + 4; break;
    }
    // One shared byte is enough to overlap, so in FAT12 a bad byte 4 makes both entry 2 (bytes 3
    // and 4) and entry 3 (bytes 4 and 5) unreadable.
    return std::ranges::any_of(unreadable_, [&](const auto& range) { return first < range.second && range.first < end; });
}

// Returns an empty text when the chain has the wanted length or `first` is no cluster at all.
// Otherwise it looks again at the entry where Chain stopped and tests the reasons one after
// another.
std::string FatChainShortfall(const FatLayout& layout, const FatTable& table, std::uint32_t first,
                              std::uint64_t wanted, CBitArray& scratch)
{
    std::vector<std::uint32_t> chain;
    table.Chain(layout, first, wanted, scratch, chain);
    if (chain.empty() || chain.size() >= wanted) return {};
    const std::uint32_t last = chain.back();
    const std::string after = " after " + std::to_string(chain.size()) + (chain.size() == 1 ? " cluster" : " clusters");
    // Tested first, because the value held for an unreadable entry says nothing about the file and
    // would give a false reason below.
    if (table.EntryUnreadable(last))
        return "the allocation-table entry of its cluster " + std::to_string(last) +
               " could not be read: its chain is not known" + after;
    const std::uint32_t next = table.Entry(last);
    if (next == 0) return "its cluster chain ends at a free entry" + after;
    if (table.IsEndOfChain(next)) return "its cluster chain ends" + after;
    if (!layout.IsCluster(next)) return "its cluster chain leads out of the volume" + after;
    // What is left is a valid cluster that Chain had already visited. With 5, 6, 7 and back to 5,
    // and ten wanted, the text names cluster 5 after 3 clusters.
    return "its cluster chain loops back to cluster " + std::to_string(next) + after;
}

// `scratch` needs a bit for each cluster number and must come in clear, since a bit already set
// looks like a visited cluster and ends the chain early.
void FatTable::Chain(const FatLayout& layout, std::uint32_t first, std::uint64_t maxLength, CBitArray& scratch,
                     std::vector<std::uint32_t>& chain) const
{
    chain.clear();
    if (!layout.IsCluster(first)) return;
    std::uint32_t cluster = first;
    // The visited bits stop a chain that loops, which would otherwise repeat its clusters until
    // maxLength.
    while (chain.size() < maxLength && !scratch.GetBit(cluster)) {
        scratch.SetBit(cluster, true);
        chain.push_back(cluster);
        const std::uint32_t next = Entry(cluster);
        if (next == 0 || IsEndOfChain(next) || !layout.IsCluster(next)) break;
        cluster = next;
    }
    // Clears just the bits set above, so the cost follows the chain's length and not the volume's
    // size, and the caller can pass the same array again.
    for (std::uint32_t c : chain) scratch.SetBit(c, false);
}

namespace {

void appendCluster(std::vector<ClusterRun>& runs, std::uint32_t cluster)
{
    // Extends the last run when the cluster follows it directly: 5, 6, 7, 10 become a run of 3
    // from 5 and a run of 1 from 10.
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) ++runs.back().count;
    else runs.push_back({cluster, 1});
}

}  // namespace

std::vector<ClusterRun> FatFileRuns(const FatLayout& layout, const FatTable& table, std::uint32_t first,
                                    std::uint64_t size, bool deleted, CBitArray& scratch)
{
    std::vector<ClusterRun> runs;
    if (!layout.IsCluster(first)) return runs;
    // Rounded up, as a partly filled cluster counts whole: 10000 bytes in clusters of 4096 take 3.
    const std::uint64_t clusters = (size + layout.bytesPerCluster - 1) / layout.bytesPerCluster;
    if (!deleted) {
        std::vector<std::uint32_t> chain;
        // A size of 0, as FAT records for folders, sets no length, so the chain is followed to its
        // end, with clusterCount as the limit.
        table.Chain(layout, first, clusters != 0 ? clusters : layout.clusterCount, scratch, chain);
        for (std::uint32_t c : chain) appendCluster(runs, c);
        return runs;
    }
    // The clusters a deleted file held were freed; those taken since by
    // other files are passed over.
    const std::uint64_t wanted = std::max<std::uint64_t>(clusters, 1);
    std::uint64_t found = 0;
    // With the chain gone, the free clusters from the first one on are a guess at where the data
    // lay. Starting at 10 with 3 wanted and 11 in use, it gives 10, 12 and 13. At the end of the
    // volume it stops with fewer than wanted.
    for (std::uint64_t c = first; found < wanted && layout.IsCluster(c); ++c) {
        if (table.Entry(c) != 0) continue;
        appendCluster(runs, static_cast<std::uint32_t>(c));
        ++found;
    }
    return runs;
}

}  // namespace recovery
