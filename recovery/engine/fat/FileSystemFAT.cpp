/*
 * Rebuilds the folder tree of a FAT volume and reads file contents from it. Analyse comes first:
 * it sets the layout and the table, then works through a queue of folders whose entries become
 * objects in ParseFolderEntry and deliver. Live folders are walked before deleted ones, so a
 * reused cluster goes to its present owner. Bit sets indexed by cluster number stop loops and
 * repeated work. FileRead and DataLimit share a one-object cache of cluster runs behind
 * readMutex_. Folder and table sectors that cannot be read are zeroed and reported as metadata
 * losses.
 */
#include "recovery/engine/fat/FileSystemFAT.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/DateTime.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

// These two are identifiers in the string table, so the messages appear in the interface language.
constexpr int kCantAllocateId = 193;
constexpr int kRootNotReadId = 194;

// Folder-entry fields beyond those of the names.
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kCreationTime = 14;
constexpr std::size_t kCreationDate = 16;
constexpr std::size_t kAccessDate = 18;
// The first cluster number is split: its upper 16 bits lie here and its lower 16 bits at byte 26.
constexpr std::size_t kClusterHigh = 20;
constexpr std::size_t kWriteTime = 22;
constexpr std::size_t kWriteDate = 24;
constexpr std::size_t kClusterLow = 26;
constexpr std::size_t kFileSize = 28;

constexpr std::uint8_t kFolderAttribute = 0x10;
// Compared for equality, not as a mask, because the volume label bit 0x08 is also part of 0x0F.
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint8_t kVolumeLabelAttribute = 0x08;

// A folder holds at most 65,536 entries.
constexpr std::uint64_t kMaxFolderBytes = 65536 * CFileSystem_FAT::kEntrySize;
// The table is read in pieces of this size.
constexpr std::uint64_t kTableReadBytes = 1 << 20;
// Clusters a search find is followed by.
constexpr int kScanClusters = 10;

// A whole number of sectors stays as it is, one byte more costs a further sector, and 0 stays 0.
std::uint64_t roundUpToSector(std::uint64_t bytes)
{
    return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
}

}  // namespace

// Takes over the type, flags and name of the file system object the volume holds at this moment,
// so the volume must already have one. Analyse later derives the FAT kind from the type copied
// here.
CFileSystem_FAT::CFileSystem_FAT(CVolume& volume) : volume_(volume)
{
    const auto previous = volume.FileSystem();
    SetPartitionType(previous->PartitionType());
    SetFileSystemFlags(previous->FileSystemFlags());
    SetFileSystemName(previous->FileSystemName());
}

CFileSystem_FAT::~CFileSystem_FAT() = default;

// Returns 0 when the drive, boot sector or memory fails, and 1 once the folders have been gone
// through, even if the user stopped the analysis part way. The order matters: the table needs the
// layout, the bitmap and the free space need the table, and the folder walk needs the bit sets.
std::int32_t CFileSystem_FAT::Analyse()
{
    if (!volume_.OpenDrive()) return 0;
    // Installs this object as the volume's file system if another one is there. Without a shared
    // owner the lock gives null and the volume is left as it is.
    if (auto self = weak_from_this().lock(); self && volume_.FileSystem() != self) volume_.SetFileSystem(self);

    // Everything from an earlier run is dropped, so the analysis can be repeated. With the layout
    // empty, a failure further down leaves the methods that test it returning early instead of
    // using old values.
    layout_.reset();
    table_ = FatTable();
    volume_.metadataLosses.Clear();
    freeClusters_ = 0;
    queue_.clear();
    nextSyntheticId_ = kFirstSyntheticId;
    scanned_.clear();
    {
        // The cached runs were built from the former table. They are dropped under the lock
        // because readers on other threads use the same cache.
        std::lock_guard lock(readMutex_);
        runCache_ = RunCache();
    }

    const auto kind = FatKindOf(PartitionType());
    if (!kind) {
        LogCurrentError("CFileSystem_FAT.Analyse: partition type %d is no FAT type", PartitionType());
        return 0;
    }
    // The known size is preferred, else it is worked out from the sector count; a product that
    // would not fit in 64 bits becomes 0.
    const std::uint64_t volumeBytes =
        volume_.size != 0 ? volume_.size.load()
                          : (volume_.totalSectors <= UINT64_MAX / kSectorSize ? volume_.totalSectors * kSectorSize : 0);
    std::string error;
    const auto layout =
        FatLayout::Read(std::span<const std::uint8_t>(volume_.bootSector).first(kSectorSize), *kind, volumeBytes, error);
    if (!layout) {
        LogCurrentError("CFileSystem_FAT.Analyse: the boot sector describes no usable FAT volume (%s)", error);
        return 0;
    }
    layout_ = layout;
    volume_.bytesPerSector = layout->bytesPerSector;
    volume_.sectorsPerCluster = layout->sectorsPerCluster;
    volume_.bytesPerCluster = layout->bytesPerCluster;

    // Clusters are numbered from 2, so a volume with 100 of them uses numbers 2 to 101 and needs
    // 102 bits. The sets can then be indexed by cluster number directly.
    const std::uint64_t clusterBits = std::uint64_t{layout->clusterCount} + 2;
    if (!loadTable() || !queued_.Resize(clusterBits, false) || !walked_.Resize(clusterBits, false) ||
        !listedFolders_.Resize(clusterBits, false) ||
        !parsed_.Resize(clusterBits, false) || !chainScratch_.Resize(clusterBits, false)) {
        LogCurrent(GetTranslatedString(kCantAllocateId), LogLevel::Error);
        // Without its table and bit sets the layout must not stay set, since other methods take it
        // as the sign that they may use them.
        layout_.reset();
        return 0;
    }
    BuildClusterBitmap();
    countFreeSpace();

    const std::int32_t rootId = volume_.store.RootFolderId();
    // While this is set, ParseFolderEntry puts deleted folders aside instead of delivering them.
    deferDeletedFolders_ = true;
    deferredFolders_.clear();
    if (layout->kind == FatKind::Fat32) {
        // The root is marked before it is walked, so an entry that points back to it is not queued
        // again and does not take the root's cluster number as its identifier.
        queued_.SetBit(layout->rootCluster, true);
        listedFolders_.SetBit(layout->rootCluster, true);
        WalkFolder(layout->rootCluster, rootId);
    } else {
        // FAT12 and FAT16 keep the root in a fixed area outside the clusters, so it is read as one
        // block and parsed without following a chain.
        std::vector<std::uint8_t> root(layout->rootBytes);
        const auto unread = readAround(root, layout->rootOffset);
        // True only if a single unread range spans the whole root, that is, if not one sector of
        // it came through. Partial damage is reported range by range below.
        if (unread.size() == 1 && unread.front().second - unread.front().first == root.size())
            LogCurrent(GetTranslatedString(kRootNotReadId), LogLevel::Error);
        for (const auto& [from, to] : unread)
            volume_.metadataLosses.Add("/", "the root folder's entries at bytes " + std::to_string(from) + "-" +
                                                std::to_string(to - 1) +
                                                " of the volume could not be read: the files they named are lost");
        ParseFolderEntries(root, rootId);
    }
    // The live tree first, then the deleted folders and what they hold.
    std::size_t i = 0;
    // The queue grows while it is worked through, because walking a folder enqueues its
    // subfolders. Hence the index, and the copy of each element: a reference could dangle when the
    // vector reallocates.
    for (; i < queue_.size() && volume_.AnalysisRunning(); ++i) {
        const QueuedFolder folder = queue_[i];
        WalkFolder(folder.cluster, static_cast<std::int32_t>(folder.cluster), !folder.deleted);
    }
    // Every live folder reached so far has claimed its cluster by now. The deleted ones are
    // appended to the same queue, and the next loop continues at the same index.
    deliverDeferredFolders();
    for (; i < queue_.size() && volume_.AnalysisRunning(); ++i) {
        const QueuedFolder folder = queue_[i];
        // The flag is the folder's own: one whose entry is not marked deleted gets its whole chain
        // followed even if it was found inside a deleted folder.
        WalkFolder(folder.cluster, static_cast<std::int32_t>(folder.cluster), !folder.deleted);
    }
    return 1;
}

// Prefers the count stored in the volume's information sector and counts the free table entries
// when that sector is absent, cannot be read or gives no figure.
void CFileSystem_FAT::countFreeSpace()
{
    std::optional<std::uint64_t> free;
    if (layout_->fsInfoOffset != 0) {
        std::vector<std::uint8_t> sector(kSectorSize);
        if (volume_.ReadSectors(sector, layout_->fsInfoOffset / kSectorSize, 1) == kSectorSize)
            free = layout_->FsInfoFreeClusters(sector);
    }
    if (!free) free = table_.CountFree(*layout_);
    freeClusters_ = *free;
    // A mounted drive's own figure is the live one.
    if (volume_.kind != kLogicalDrive || !volume_.freeSpaceKnown.load())
        volume_.SetFreeBytes(*free * layout_->bytesPerCluster);
}

// Reads the allocation table piece by piece into one buffer and patches bad sectors from the
// second copy. It returns false only when the buffer cannot be allocated; read errors leave gaps,
// which are marked in the table and reported.
bool CFileSystem_FAT::loadTable()
{
    const std::uint64_t bytes = roundUpToSector(layout_->UsedFatBytes());
    std::vector<std::uint8_t> table;
    // The size follows from the volume's own layout and may be large, so a failed allocation ends
    // the analysis with a message instead of an exception.
    try {
        table.resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Sectors of the first copy that cannot be read come from the second;
    // those neither copy gives stay zero (free) and are named.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unreadable;  // offsets into the table
    for (std::uint64_t done = 0; done < bytes; done += kTableReadBytes) {
        const std::uint64_t length = std::min(kTableReadBytes, bytes - done);
        for (const auto& [from, to] : readAround(std::span(table).subspan(done, length), layout_->fatOffset + done)) {
            for (std::uint64_t at = from; at < to; at += kSectorSize) {
                // The ranges are positions on the volume, while the buffer and the list of gaps
                // count from the start of the table.
                const std::uint64_t within = at - layout_->fatOffset;
                const auto sector = std::span(table).subspan(within, kSectorSize);
                // The second copy begins fatBytes after the first, so the same offset within it
                // holds the same entries.
                if (layout_->numberOfFats >= 2 &&
                    volume_.ReadSectors(sector, (layout_->fatOffset + layout_->fatBytes + within) / kSectorSize, 1) ==
                        kSectorSize)
                    continue;
                // Neighbouring bad sectors become one range, also across two pieces, so a long
                // stretch is reported once. With 512-byte sectors, gaps at 512 and 1024 merge into
                // 512 to 1536.
                if (!unreadable.empty() && unreadable.back().second == within) unreadable.back().second += kSectorSize;
                else unreadable.push_back({within, within + kSectorSize});
            }
        }
    }
    table_ = FatTable(layout_->kind, std::move(table));
    for (const auto& [from, to] : unreadable) {
        table_.MarkUnreadable(from, to);
        // The end of a range is exclusive, so the last entry affected is the one holding byte to -
        // 1. In a FAT32 table, with four bytes per entry, bytes 512 to 1023 hold entries 128 to
        // 255.
        const std::uint64_t first = table_.EntryAt(from), last = table_.EntryAt(to - 1);
        volume_.metadataLosses.Add("allocation table", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                                                           " could not be read in any copy: the chains of clusters " +
                                                           std::to_string(first) + "-" + std::to_string(last) +
                                                           " are not known");
    }
    return true;
}

// Sets a bit for each table entry that is not zero, meaning in use. Entries 0 and 1 belong to no
// cluster but keep their bits, so bit number and cluster number agree.
void CFileSystem_FAT::BuildClusterBitmap()
{
    if (!layout_) return;
    const std::uint64_t count = std::uint64_t{layout_->clusterCount} + 2;
    volume_.clusterBitmap.Resize(count, false);
    for (std::uint64_t n = 0; n < count; ++n)
        if (table_.Entry(n) != 0) volume_.clusterBitmap.SetBit(n, true);
}

// Gives the cluster that holds a byte of the volume, or nothing for bytes before the data area or
// after the last cluster. With data from 16384 and clusters of 4096 bytes, offset 25000 is 8616
// bytes in: 8616 / 4096 = 2, plus 2 is cluster 4.
std::optional<std::uint64_t> CFileSystem_FAT::ClusterOfOffset(std::uint64_t offset) const
{
    if (!layout_ || offset < layout_->dataOffset) return std::nullopt;
    const std::uint64_t cluster = (offset - layout_->dataOffset) / layout_->bytesPerCluster + 2;
    if (!layout_->IsCluster(cluster)) return std::nullopt;
    return cluster;
}

// Sector 0 stands for no answer. Numbers past the last cluster are not caught here, so ReadCluster
// checks its argument with IsCluster first.
std::uint64_t CFileSystem_FAT::ClusterToSector(std::uint32_t cluster) const
{
    if (!layout_ || cluster < 2) return 0;
    return static_cast<std::uint64_t>(layout_->ClusterOffset(cluster)) / kSectorSize;
}

// Succeeds only if the whole cluster was read; after false the buffer's contents must not be used.
bool CFileSystem_FAT::ReadCluster(std::span<std::uint8_t> buffer, std::uint32_t cluster)
{
    if (!layout_ || !layout_->IsCluster(cluster) || buffer.size() < layout_->bytesPerCluster) return false;
    const std::uint64_t sectors = layout_->bytesPerCluster / kSectorSize;
    return volume_.ReadSectors(buffer, ClusterToSector(cluster), sectors) == layout_->bytesPerCluster;
}

std::size_t CFileSystem_FAT::GetClusterChain(std::uint32_t first, std::vector<std::uint32_t>& list)
{
    list.clear();
    if (!layout_) return 0;
    // Caps the chain at the largest possible folder, 65,536 entries of 32 bytes or 2,097,152
    // bytes: 512 clusters of 4096 bytes. The minimum of 1 keeps a cluster larger than that limit
    // from giving a cap of 0.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxFolderBytes / layout_->bytesPerCluster);
    // This scratch set has no lock, so calls must not overlap. File reads use a separate one under
    // readMutex_.
    table_.Chain(*layout_, first, maxClusters, chainScratch_, list);
    return list.size();
}

// Joins the folder's clusters in one buffer before parsing, because a long name can begin at the
// end of one cluster and finish in the next. The parent identifier passed in is the walked
// folder's own, under which its entries are placed.
void CFileSystem_FAT::WalkFolder(std::uint32_t first, std::int32_t parentId, bool wholeChain)
{
    if (!layout_ || !layout_->IsCluster(first)) return;
    std::vector<std::uint32_t> chain;
    if (wholeChain) {
        GetClusterChain(first, chain);
        // Clusters of a live folder belong to it alone: a chain that runs
        // into another's is cut there, so no cluster is parsed twice.
        const auto taken = std::ranges::find_if(chain, [&](std::uint32_t c) { return walked_.GetBit(c); });
        // May remove the whole chain, if even the first cluster already belongs to another live
        // folder; nothing is then parsed.
        chain.erase(taken, chain.end());
    } else if (!walked_.GetBit(first)) {
        // A deleted folder's chain is gone: only its first cluster is its own.
        chain.push_back(first);
    }
    if (chain.empty()) return;

    const std::uint32_t clusterBytes = layout_->bytesPerCluster;
    std::vector<std::uint8_t> buffer(chain.size() * clusterBytes);
    for (std::size_t i = 0; i < chain.size() && volume_.AnalysisRunning(); ++i) {
        // Unreadable sectors stay zero: their entries are left out, and named.
        const auto unread = readAround(std::span(buffer).subspan(i * clusterBytes, clusterBytes),
                                       static_cast<std::uint64_t>(layout_->ClusterOffset(chain[i])));
        if (!unread.empty()) {
            std::uint64_t bytes = 0;
            for (const auto& [from, to] : unread) bytes += to - from;
            volume_.metadataLosses.Add(folderPath(parentId), "cluster " + std::to_string(chain[i]) +
                                                                 " of the folder could not be read (" +
                                                                 std::to_string(bytes) + " of its " +
                                                                 std::to_string(clusterBytes) +
                                                                 " bytes): the files it named are lost");
        }
        // Only a live chain claims its clusters. One read as a deleted folder's may still belong
        // to a chain walked later and must not cut it short. The parsed mark is set in both cases,
        // so ScanFoundRecords does not list the same entries again.
        if (wholeChain) walked_.SetBit(chain[i], true);
        parsed_.SetBit(chain[i], true);
    }
    ParseFolderEntries(buffer, parentId);
}

// Tries the whole buffer at once and goes sector by sector only if that falls short. The result
// lists the lost parts as volume positions with exclusive ends, and is empty when everything was
// read. Position and length must be whole sectors, since both are divided by the sector size. With
// 512-byte sectors from 4096, losing the second and third gives the single range 4608 to 5632.
std::vector<std::pair<std::uint64_t, std::uint64_t>> CFileSystem_FAT::readAround(std::span<std::uint8_t> buffer,
                                                                                std::uint64_t position)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unread;
    const std::uint64_t sectors = buffer.size() / kSectorSize;
    if (volume_.ReadSectors(buffer, position / kSectorSize, sectors) == buffer.size()) return unread;
    // Sector by sector: one bad sector costs only its own entries.
    for (std::uint64_t i = 0; i < sectors; ++i) {
        const auto sector = buffer.subspan(i * kSectorSize, kSectorSize);
        if (volume_.ReadSectors(sector, position / kSectorSize + i, 1) == kSectorSize) continue;
        // Zeros cannot pass for data: a folder entry that begins with zero and has no attributes
        // is rejected by IsValidDirEntry.
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        const std::uint64_t at = position + i * kSectorSize;
        if (!unread.empty() && unread.back().second == at) unread.back().second += kSectorSize;
        else unread.push_back({at, at + kSectorSize});
    }
    return unread;
}

// Builds the name used in loss messages. A folder missing from the store is named by its cluster,
// which works because a walked folder's identifier is its cluster number.
std::string CFileSystem_FAT::folderPath(std::int32_t id) const
{
    if (id == volume_.store.RootFolderId()) return "/";
    if (const FoundObject* folder = volume_.store.FindById(id))
        return volume_.GetObjectPath(*folder) + folder->name + "/";
    return "the folder at cluster " + std::to_string(id);
}

// Goes through every slot and does not stop at an entry starting with zero, the usual end of a FAT
// folder, so older entries behind that end are found too.
void CFileSystem_FAT::ParseFolderEntries(std::span<const std::uint8_t> buffer, std::int32_t parentId)
{
    const std::size_t count = buffer.size() / kEntrySize;
    for (std::size_t i = 0; i < count && volume_.AnalysisRunning(); ++i) ParseFolderEntry(buffer, i, parentId);
}

// Turns one entry into an object, or drops it. It takes the whole folder and an index because the
// parts of a long name lie in the entries before this one.
void CFileSystem_FAT::ParseFolderEntry(std::span<const std::uint8_t> folder, std::size_t index,
                                       std::int32_t parentId)
{
    if (!layout_ || (index + 1) * kEntrySize > folder.size()) return;
    const Entry entry(folder.data() + index * kEntrySize, kEntrySize);
    if (!IsValidDirEntry(entry)) return;
    const std::uint8_t attributes = entry[kAttributes];
    if (attributes == kLongNameAttributes || attributes == kVolumeLabelAttribute) return;
    const bool isFolder = (attributes & kFolderAttribute) != 0;
    // The dot entries lead to the folder itself and to its parent, so following them would only go
    // round in circles.
    if (isFolder && entry[0] == '.') return;

    // The high half is FAT32's; FAT12/16 keep other data there.
    std::uint32_t first = loadLe<std::uint16_t>(entry.data() + kClusterLow);
    // Joins the halves: 0x0012 and 0x3456 give 0x00123456. The mask clears the top four bits,
    // which are not part of a FAT32 cluster number.
    if (layout_->kind == FatKind::Fat32)
        first = (first | std::uint32_t{loadLe<std::uint16_t>(entry.data() + kClusterHigh)} << 16) & 0x0FFFFFFFu;
    const bool deleted = IsDeletedEntry(entry);
    const std::uint32_t size = loadLe<std::uint32_t>(entry.data() + kFileSize);
    // A file of no bytes has no first cluster to name it by: it gets a
    // number above every cluster number of its own.
    const bool empty = first == 0 && !isFolder && size == 0;
    // A folder without a first cluster, or a file that claims bytes but has none, leaves nothing
    // to locate and is left out.
    if (first == 0 && !empty) return;

    FoundObject object;
    object.Reset();
    object.flags = found_flags::kOwnedName;
    if (deleted) object.flags |= found_flags::kDeleted;
    if (isFolder) object.flags |= found_flags::kFolder;
    object.id = parentId;  // until deliver() gives it its own
    object.parentId = parentId;
    object.firstCluster = first;
    object.offset = empty ? 0 : layout_->ClusterOffset(first);
    object.size = size;
    object.attributes = attributes;
    object.created = platform::dosToFileTimeAsIs(loadLe<std::uint16_t>(entry.data() + kCreationDate),
                                                 loadLe<std::uint16_t>(entry.data() + kCreationTime));
    object.modified = platform::dosToFileTimeAsIs(loadLe<std::uint16_t>(entry.data() + kWriteDate),
                                                  loadLe<std::uint16_t>(entry.data() + kWriteTime));
    // FAT stores only a date for the last access, so the time is passed as zero.
    object.accessed = platform::dosToFileTimeAsIs(loadLe<std::uint16_t>(entry.data() + kAccessDate), 0);
    object.name = GetEntryName(folder, index);
    // A folder made where a deleted one was usually takes its freed
    // cluster: the live folder owns it, whichever entry comes first, so the
    // deleted ones wait until every live folder is known.
    if (isFolder && deleted && deferDeletedFolders_) {
        deferredFolders_.push_back(std::move(object));
        return;
    }
    deliver(object);
}

// Gives the object its identifier and parent, queues it if it is a folder, and adds it to the
// volume. The identifier is normally the first cluster number, since WalkFolder passes that number
// as the parent of what it finds. Empty files, second entries for a listed folder and deleted
// files with a reused cluster get a synthetic number instead. If two entries name folder cluster
// 50, the first becomes 50 and holds the contents, and the second is listed without them.
void CFileSystem_FAT::deliver(FoundObject& object)
{
    const bool isFolder = object.IsFolder();
    const auto first = static_cast<std::uint32_t>(object.firstCluster);
    const bool empty = first == 0;
    const std::int32_t parentId = object.parentId;
    const bool deleted = object.Is(found_flags::kDeleted);
    if (isFolder) enqueueFolder(first, deleted);
    const bool cluster = layout_->IsCluster(first);
    // A second entry naming a listed folder's cluster would give its
    // contents a second place (and a loop its own ancestor).
    const bool alias = isFolder && cluster && listedFolders_.GetBit(first);
    if (isFolder && !alias && cluster) listedFolders_.SetBit(first, true);
    // A deleted file's first cluster, once taken again, names what holds it
    // now (a live folder made there, say), not the file.
    const bool reused =
        !isFolder && deleted && cluster && (table_.Entry(first) != 0 || listedFolders_.GetBit(first));
    object.id = empty || alias || reused ? nextSyntheticId_++ : static_cast<std::int32_t>(first);
    // Prevents an object from being its own parent: a live file listed in folder 50 whose first
    // cluster is also 50 is placed under the root.
    object.parentId = object.id == parentId ? volume_.store.RootFolderId() : parentId;
    volume_.AddAnalysedObject(object);
}

void CFileSystem_FAT::deliverDeferredFolders()
{
    // Cleared first, so deleted folders found from now on, inside other deleted ones for example,
    // are delivered at once.
    deferDeletedFolders_ = false;
    std::vector<FoundObject> deferred = std::move(deferredFolders_);
    deferredFolders_.clear();
    for (FoundObject& object : deferred) deliver(object);
}

// Lets each cluster into the queue once, which is what ends the walk on a volume whose folders
// form a loop. The first entry to arrive also decides whether the folder is walked as deleted.
void CFileSystem_FAT::enqueueFolder(std::uint32_t cluster, bool deleted)
{
    // Clusters outside the volume are never walked.
    if (!layout_->IsCluster(cluster) || queued_.GetBit(cluster)) return;
    queued_.SetBit(cluster, true);
    queue_.push_back({cluster, deleted});
}

bool CFileSystem_FAT::alreadyParsed(std::uint64_t position) const
{
    // Comparing before subtracting keeps the unsigned difference from wrapping round for positions
    // in front of the root area.
    if (position >= layout_->rootOffset && position - layout_->rootOffset < layout_->rootBytes) return true;
    if (position < layout_->dataOffset) return false;
    const std::uint64_t cluster = (position - layout_->dataOffset) / layout_->bytesPerCluster + 2;
    return parsed_.GetBit(cluster);
}

// Looks for folder entries at a find and in the stretch after it, ten cluster lengths in all, and
// lists what it meets directly under the root, since the folder these entries came from is not
// known.
void CFileSystem_FAT::ScanFoundRecords(const FoundObject& find)
{
    if (!layout_ || find.offset < 0) return;
    // Positions remembered for an earlier generation of the store say nothing about the present
    // one, so they are forgotten.
    if (const std::uint64_t generation = volume_.store.Generation(); generation != scannedGeneration_) {
        scanned_.clear();
        scannedGeneration_ = generation;
    }
    const std::uint64_t end = volume_.size != 0 ? volume_.size.load() : volume_.totalSectors * kSectorSize;
    const std::uint32_t clusterBytes = layout_->bytesPerCluster;
    std::vector<std::uint8_t> cluster(clusterBytes);
    // Rounded down to a sector, not to a cluster; the steps below keep whatever alignment the find
    // has.
    std::uint64_t position = static_cast<std::uint64_t>(find.offset) / kSectorSize * kSectorSize;
    for (int i = 0; i < kScanClusters && position < end; ++i, position += clusterBytes) {
        // The position is recorded before it is read, so one that cannot be read is not tried
        // again for a later find.
        if (alreadyParsed(position) || !scanned_.insert(position).second) continue;
        if (volume_.ReadSectors(cluster, position / kSectorSize, clusterBytes / kSectorSize) != clusterBytes) continue;
        // The first entry decides for the whole block: if it is not plausible, the block is taken
        // to be something other than folder data.
        if (IsValidDirEntry(Entry(cluster.data(), kEntrySize)))
            ParseFolderEntries(cluster, volume_.store.RootFolderId());
    }
}

// Reads any byte range although the volume delivers whole sectors, and returns how many of the
// wanted bytes arrived. With 512-byte sectors, 100 bytes at 1000 start 488 bytes into sector 1;
// 588 bytes round up to 1024, so two sectors are read and 100 bytes copied out. The buffer must
// hold at least size bytes, which FileRead ensures.
std::uint32_t CFileSystem_FAT::readContiguous(std::uint64_t position, std::span<std::uint8_t> buffer,
                                              std::uint32_t size)
{
    const std::uint64_t lead = position % kSectorSize;
    const std::uint64_t covered = roundUpToSector(lead + size);
    const std::uint64_t sector = position / kSectorSize;
    std::uint64_t read = 0;
    // Reads straight into the caller's buffer when no shift is needed and the rounded length fits.
    // Bytes of the buffer beyond size may then be overwritten.
    if (lead == 0 && buffer.size() >= covered) {
        read = volume_.ReadSectors(buffer.first(covered), sector, covered / kSectorSize);
    } else {
        std::vector<std::uint8_t> sectors(covered);
        read = volume_.ReadSectors(sectors, sector, covered / kSectorSize);
        if (read > lead) std::memcpy(buffer.data(), sectors.data() + lead, std::min<std::uint64_t>(read - lead, size));
    }
    // Getting no further than the lead means that none of the wanted bytes were read.
    if (read <= lead) {
        LogCurrentError("CFileSystem_FAT.FileRead: Can't read sector at: %I64d", static_cast<std::int64_t>(sector));
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(read - lead, size));
}

// Maps an offset in the file onto its runs. With clusters of 4096 bytes and runs of 2 and 3
// clusters, 4000 bytes from offset 6000 take the last 2192 bytes of the first run and 1808 from
// the start of the second. An offset beyond the last run gives 0.
std::uint32_t CFileSystem_FAT::readRuns(const std::vector<ClusterRun>& runs, std::span<std::uint8_t> buffer,
                                        std::uint64_t offset, std::uint32_t size)
{
    const std::uint64_t clusterBytes = layout_->bytesPerCluster;
    std::uint64_t runStart = 0;  // offset in the file where the run begins
    std::uint32_t done = 0;
    for (const ClusterRun& run : runs) {
        const std::uint64_t runBytes = std::uint64_t{run.count} * clusterBytes;
        const std::uint64_t at = offset + done;
        if (at >= runStart + runBytes) {
            runStart += runBytes;
            continue;
        }
        const std::uint64_t within = at - runStart;
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(runBytes - within, size - done));
        const std::uint64_t position = static_cast<std::uint64_t>(layout_->ClusterOffset(run.first)) + within;
        const std::uint32_t got = readContiguous(position, buffer.subspan(done), want);
        done += got;
        // Stops at the first short read, so the count returned covers bytes that follow each other
        // without a hole.
        if (got < want || done == size) break;
        runStart += runBytes;
    }
    return done;
}

// Chooses one of three ways: raw finds are read straight on from their offset, deleted files whose
// first cluster is in use again straight on from that cluster, and the rest along their runs. The
// runs end on cluster boundaries, not at the object's size, so the caller has to bound the last
// read.
std::uint32_t CFileSystem_FAT::FileRead(const FoundObject& object, std::span<std::uint8_t> buffer,
                                        std::uint64_t offset, std::uint32_t size)
{
    size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (size == 0) return 0;
    // Comes before the layout test because a raw find needs only its offset and can be read
    // without a successful analysis.
    if (object.Is(found_flags::kRawFind)) {
        if (object.offset < 0) return 0;
        return readContiguous(static_cast<std::uint64_t>(object.offset) + offset, buffer, size);
    }
    if (!layout_) return 0;
    if (!layout_->IsCluster(static_cast<std::uint64_t>(object.firstCluster))) {
        LogCurrentError("CFileSystem_FAT.FileRead: cluster %I64d is outside the volume", object.firstCluster);
        return 0;
    }
    const auto first = static_cast<std::uint32_t>(object.firstCluster);
    const bool deleted = object.Is(found_flags::kDeleted);
    // Taken again since the file was deleted: what lies there now is read as it lies.
    if (deleted && table_.Entry(first) != 0)
        return readContiguous(static_cast<std::uint64_t>(layout_->ClusterOffset(first)) + offset, buffer, size);

    // Held across both calls: the runs stay in the shared cache, and another thread reading a
    // different object would replace them in mid-read.
    std::lock_guard lock(readMutex_);
    if (!objectRuns(object)) return 0;
    const std::uint32_t read = readRuns(runCache_.runs, buffer, offset, size);
    if (read == 0)
        LogCurrentError("CFileSystem_FAT.FileRead: nothing of cluster %I64d at offset %I64d", object.firstCluster,
                 static_cast<std::int64_t>(offset));
    return read;
}

// Makes the cache describe this object. The caller must hold readMutex_ and have checked the first
// cluster. Reading one file in many pieces thus works out its runs once; a different cluster, size
// or deleted state builds them anew.
bool CFileSystem_FAT::objectRuns(const FoundObject& object)
{
    const bool deleted = object.Is(found_flags::kDeleted);
    if (runCache_.firstCluster == object.firstCluster && runCache_.size == object.size && runCache_.deleted == deleted)
        return true;
    const std::uint64_t clusterBits = std::uint64_t{layout_->clusterCount} + 2;
    // The scratch set is allocated on first use, so a volume that is only analysed does not pay
    // for it.
    if (readScratch_.GetBitCount() < clusterBits && !readScratch_.Resize(clusterBits, false)) {
        LogCurrent(GetTranslatedString(kCantAllocateId), LogLevel::Error);
        return false;
    }
    runCache_.runs = FatFileRuns(*layout_, table_, static_cast<std::uint32_t>(object.firstCluster),
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(object.size, 0)), deleted,
                                 readScratch_);
    // The key is written after the runs, so it does not name an object whose runs were not
    // completed.
    runCache_.firstCluster = object.firstCluster;
    runCache_.size = object.size;
    runCache_.deleted = deleted;
    return true;
}

// Tells how many bytes FileRead could deliver for the object, counted in whole clusters. A reused
// deleted file is read straight on, so its limit is the end of the cluster area: with 100 clusters
// and first cluster 90, 100 + 2 - 90 leaves 12 clusters, 90 to 101.
ObjectDataLimit CFileSystem_FAT::DataLimit(const FoundObject& object)
{
    if (!layout_ || !layout_->IsCluster(static_cast<std::uint64_t>(object.firstCluster))) return {0, false};
    const auto first = static_cast<std::uint32_t>(object.firstCluster);
    const std::uint64_t clusterBytes = layout_->bytesPerCluster;
    if (object.Is(found_flags::kDeleted) && table_.Entry(first) != 0)
        return {(std::uint64_t{layout_->clusterCount} + 2 - first) * clusterBytes, false};
    // Kept to the end of the method, because the shortfall check below uses the same scratch set
    // as the runs.
    std::lock_guard lock(readMutex_);
    if (!objectRuns(object)) return {0, false};
    std::uint64_t clusters = 0;
    for (const ClusterRun& run : runCache_.runs) clusters += run.count;
    ObjectDataLimit limit{clusters * clusterBytes, false};
    // A negative size counts as zero, so it cannot turn into a huge unsigned number and look like
    // a shortfall.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(object.size, 0));
    if (limit.bytes < size && !object.Is(found_flags::kDeleted))
        limit.why = FatChainShortfall(*layout_, table_, first, (size + clusterBytes - 1) / clusterBytes, readScratch_);
    return limit;
}

}  // namespace recovery
