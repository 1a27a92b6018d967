#pragma once

// The FAT12/16/32 reader. It loads the first allocation table, marks the
// clusters in use in the volume's cluster bitmap, walks the folder tree
// breadth-first from the root and hands every valid folder entry, live or
// deleted, to the volume as a found object. It also parses folder clusters
// the sector search found, and reads an object's data for recovery.
//
// A FAT object's identifier is its first cluster: the FAT12/16 root folder
// is 0, the FAT32 root folder 2 (whatever cluster the boot sector names).
// Entries that cannot be named so (files of no bytes, second names of a
// folder, deleted files whose first cluster is in use again) get numbers
// above every cluster number.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/engine/common/BitArray.h"
#include "recovery/engine/volume/FatLayout.h"
#include "recovery/engine/filesystem/FileSystem.h"

namespace recovery {

class CVolume;

class CFileSystem_FAT final : public CFileSystem {
public:
    static constexpr std::size_t kEntrySize = 32;
    using Entry = std::span<const std::uint8_t, kEntrySize>;

    // Takes the partition type, flags and name of the volume's present reader.
    explicit CFileSystem_FAT(CVolume& volume);
    ~CFileSystem_FAT() override;

    // 1 when the tree was walked (perhaps stopped), 0 when the volume could
    // not be opened or its boot sector, table or root folder was unusable.
    std::int32_t Analyse() override;
    // Parses folder clusters from a find of the sector search on; each
    // position once per store, none that the analysis parsed already.
    void ScanFoundRecords(const FoundObject& find) override;
    // Live files follow their chain; deleted files whose first cluster is
    // free take the free clusters from it on; deleted files whose first
    // cluster is in use again, and raw finds, are read contiguously.
    std::uint32_t FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint32_t size) override;
    // The clusters FileRead follows: the chain, the free run, or up to the
    // volume's last cluster.
    ObjectDataLimit DataLimit(const FoundObject& object) override;

    // Positions before the data area (boot sector, tables, FAT12/16 root
    // folder) and past the last cluster have no cluster.
    std::optional<std::uint64_t> ClusterOfOffset(std::uint64_t offset) const override;

    // The 512-byte sector where a cluster starts.
    std::uint64_t ClusterToSector(std::uint32_t cluster) const;
    // Reads one cluster into a buffer of bytes-per-cluster bytes.
    bool ReadCluster(std::span<std::uint8_t> buffer, std::uint32_t cluster);
    // A folder's clusters: at most a folder's 65,536 entries, loops cut.
    std::size_t GetClusterChain(std::uint32_t first, std::vector<std::uint32_t>& list);
    // Reads the folder's clusters in chain order and parses their entries
    // as children of `parentId`. A deleted folder (not `wholeChain`) has only
    // its first cluster: its chain was freed.
    void WalkFolder(std::uint32_t first, std::int32_t parentId, bool wholeChain = true);
    // Every 32-byte entry of the buffer, those after an end marker too.
    void ParseFolderEntries(std::span<const std::uint8_t> buffer, std::int32_t parentId);
    // The entry at `index` of a folder buffer (long names lie before it).
    void ParseFolderEntry(std::span<const std::uint8_t> folder, std::size_t index, std::int32_t parentId);

    static bool IsValidDirEntry(Entry entry);
    static bool IsValidShortName(Entry entry);
    // First byte 0xE5 (0x05 stands for a live name beginning with 0xE5).
    static bool IsDeletedEntry(Entry entry);
    // The long name of the entry at `index`, from the long-name entries just
    // before it, numbered from 1 up to the part marked last (no checksum);
    // empty when there is none or the run is cut short.
    static std::string CollectLongName(std::span<const std::uint8_t> folder, std::size_t index);
    // The long name, else the 8.3 name ("_" for a deleted name's first
    // character) in the case its entry's lower-case flags give.
    static std::string GetEntryName(std::span<const std::uint8_t> folder, std::size_t index);
    void BuildClusterBitmap();
    // Free clusters as the FSInfo sector keeps them, or counted in the table
    // when it keeps none that can be true; set by Analyse.
    std::uint64_t FreeClusters() const { return freeClusters_; }

    const std::optional<FatLayout>& Layout() const { return layout_; }
    const FatTable& Table() const { return table_; }

private:
    bool loadTable();
    // FreeClusters and the volume's free bytes.
    void countFreeSpace();
    bool readBytes(std::uint64_t position, std::span<std::uint8_t> target, std::uint64_t& read);
    // Reads whole sectors at `position` of the volume; when that fails, each
    // sector alone. The unreadable ranges [from, to) of the volume, zeroed.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> readAround(std::span<std::uint8_t> buffer,
                                                                    std::uint64_t position);
    // A folder as losses name it: its path, "/" for the root.
    std::string folderPath(std::int32_t id) const;
    std::uint32_t readContiguous(std::uint64_t position, std::span<std::uint8_t> buffer, std::uint32_t size);
    std::uint32_t readRuns(const std::vector<ClusterRun>& runs, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint32_t size);
    // FileRead's clusters of the object (cached); false when they cannot be
    // worked out. Holds readMutex_.
    bool objectRuns(const FoundObject& object);
    void enqueueFolder(std::uint32_t cluster, bool deleted);
    // Gives an entry's object its identifier, queues a folder and hands it
    // to the volume.
    void deliver(FoundObject& object);
    void deliverDeferredFolders();
    bool alreadyParsed(std::uint64_t position) const;

    CVolume& volume_;
    std::optional<FatLayout> layout_;
    FatTable table_;
    std::uint64_t freeClusters_ = 0;
    struct QueuedFolder {
        std::uint32_t cluster = 0;
        bool deleted = false;
    };
    std::vector<QueuedFolder> queue_;  // folders still to walk, each first cluster once
    // Identifiers of entries whose first cluster cannot name them, above
    // FAT32's 28-bit cluster numbers: files of no bytes, deleted files whose
    // cluster is in use again, and folder entries naming a folder already
    // listed (a loop back, a folder naming itself), which are listed without
    // the other's contents.
    static constexpr std::int32_t kFirstSyntheticId = 0x10000000;
    std::int32_t nextSyntheticId_ = kFirstSyntheticId;
    // While the live tree is walked, deleted folder entries wait here.
    bool deferDeletedFolders_ = false;
    std::vector<FoundObject> deferredFolders_;
    CBitArray queued_;                 // by cluster: in the queue
    CBitArray walked_;                 // by cluster: parsed as part of a live folder
    CBitArray listedFolders_;          // by cluster: a folder object has this first cluster
    CBitArray parsed_;                 // by cluster: parsed by the analysis
    CBitArray chainScratch_;
    // Positions the search's finds parsed, for the store generation they went to.
    std::unordered_set<std::uint64_t> scanned_;
    std::uint64_t scannedGeneration_ = 0;

    // FileRead's clusters of the last object, as recovery reads one object
    // chunk by chunk.
    std::mutex readMutex_;
    struct RunCache {
        std::int64_t firstCluster = -1;
        std::int64_t size = -1;
        bool deleted = false;
        std::vector<ClusterRun> runs;
    } runCache_;
    CBitArray readScratch_;
};

}  // namespace recovery
