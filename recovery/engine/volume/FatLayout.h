#pragma once

// The geometry of a FAT12/16/32 volume as its boot sector gives it, in
// bytes, and its allocation table. Both come from the disk, so every value
// is checked against the volume that holds it before anything is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recovery/engine/common/BitArray.h"

namespace recovery {

enum class FatKind { Fat12, Fat16, Fat32 };

// The FAT kind a partition type stands for; nothing for other types.
std::optional<FatKind> FatKindOf(std::int32_t partitionType);

struct FatLayout {
    FatKind kind = FatKind::Fat16;
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t bytesPerCluster = 512;
    std::uint32_t numberOfFats = 1;
    std::uint64_t fatOffset = 0;   // first table copy
    std::uint64_t fatBytes = 0;    // one copy, as the boot sector sizes it
    std::uint64_t rootOffset = 0;  // FAT12/16: the fixed root folder; FAT32: the end of the tables
    std::uint64_t rootBytes = 0;   // FAT12/16 only
    std::uint64_t dataOffset = 0;  // cluster 2
    std::uint32_t rootCluster = 0; // FAT32 only
    std::uint64_t fsInfoOffset = 0;  // FAT32's FSInfo sector; 0 when it has none
    std::uint32_t clusterCount = 0;  // clusters 2 .. clusterCount + 1 exist

    // The layout of a boot sector read as `kind`, inside a volume of
    // `volumeBytes`; nothing, and the reason in `error`, when it does not fit.
    static std::optional<FatLayout> Read(std::span<const std::uint8_t> bootSector, FatKind kind,
                                         std::uint64_t volumeBytes, std::string& error);

    bool IsCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
    // Byte position of a cluster in the volume (negative below cluster 2).
    std::int64_t ClusterOffset(std::int64_t cluster) const
    {
        return (cluster - 2) * static_cast<std::int64_t>(bytesPerCluster) + static_cast<std::int64_t>(dataOffset);
    }
    // Bytes of one table copy that hold the entries of every cluster.
    std::uint64_t UsedFatBytes() const;
    // The free-cluster count an FSInfo sector keeps; nothing when the sector
    // is no FSInfo, or its count is unknown (0xFFFFFFFF) or beyond the volume.
    std::optional<std::uint32_t> FsInfoFreeClusters(std::span<const std::uint8_t> fsInfo) const;
};

// One copy of the allocation table.
class FatTable {
public:
    FatTable() = default;
    FatTable(FatKind kind, std::vector<std::uint8_t> bytes) : kind_(kind), bytes_(std::move(bytes)) {}

    // Entry n, masked as its kind stores it; 0 beyond the table's bytes.
    std::uint32_t Entry(std::uint64_t n) const;
    bool IsEndOfChain(std::uint32_t value) const;
    // Clusters of the layout whose entry is 0.
    std::uint64_t CountFree(const FatLayout& layout) const;
    std::span<std::uint8_t> Bytes() { return bytes_; }
    // Bytes [from, to) of the table could be read in no copy.
    void MarkUnreadable(std::uint64_t from, std::uint64_t to);
    // Whether entry n lies, even in part, in bytes no copy gave.
    bool EntryUnreadable(std::uint64_t n) const;
    // The entry that holds byte `offset` of the table.
    std::uint64_t EntryAt(std::uint64_t offset) const;

    // The chain from `first`: at most `maxLength` valid clusters, ending at a
    // free or end-of-chain entry, a cluster outside the layout, or a cluster
    // already in the chain. `scratch` holds one bit per cluster, all clear;
    // it is clear again on return.
    void Chain(const FatLayout& layout, std::uint32_t first, std::uint64_t maxLength, CBitArray& scratch,
               std::vector<std::uint32_t>& chain) const;

private:
    FatKind kind_ = FatKind::Fat16;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unreadable_;  // in order
};

// Clusters in runs of neighbours, as a file's data lies on the volume.
struct ClusterRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The clusters of a file of `size` bytes from `first`: its chain for a live
// file; for a deleted one, the free clusters from `first` on in order,
// skipping those in use, as far as its size reaches.
// Why the chain of a live file from `first` holds fewer than `wanted`
// clusters, in words: an entry no table copy gave, a loop, a free or
// end-of-chain entry, a cluster outside the volume.
std::string FatChainShortfall(const FatLayout& layout, const FatTable& table, std::uint32_t first,
                              std::uint64_t wanted, CBitArray& scratch);

std::vector<ClusterRun> FatFileRuns(const FatLayout& layout, const FatTable& table, std::uint32_t first,
                                    std::uint64_t size, bool deleted, CBitArray& scratch);

}  // namespace recovery
