#include "recovery/engine/ntfs/FileSystemNTFS.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "recovery/engine/common/App.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/ntfs/NtfsFolderIndex.h"
#include "recovery/engine/filesystem/ParentLoops.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

constexpr int kAnalyzingMftId = 178;
constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint64_t kVolumeRecord = 3;
constexpr std::uint64_t kBitmapRecord = 6;
constexpr std::uint32_t kVolumeNameAttribute = 0x60;
constexpr std::uint32_t kMaxClusterBytes = 2u << 20;
// The $MFT is read in pieces of this size during the analysis.
constexpr std::uint64_t kMftPieceBytes = 1 << 20;
// Records a search find is followed by.
constexpr int kScanRecords = 10;
// The mirror keeps at least the first four records.
constexpr std::uint64_t kMirroredRecords = 4;

void logInfo(std::string_view text)
{
    if (ProgramLog* log = ProgramLog::Current()) log->Info(text);
}

bool validRecordSize(std::uint64_t size)
{
    return size >= ntfs::kMinRecordSize && size <= ntfs::kMaxRecordSize && std::has_single_bit(size);
}

}  // namespace

CFileSystem_NTFS::CFileSystem_NTFS(CVolume& volume)
    : volume_(volume), scratch_(std::make_unique<MftRecordReader>(*this)), readAhead_(volume.Device())
{
    const auto previous = volume.FileSystem();
    SetPartitionType(previous->PartitionType());
    SetFileSystemFlags(previous->FileSystemFlags());
    SetFileSystemName(previous->FileSystemName());
}

CFileSystem_NTFS::~CFileSystem_NTFS() = default;

std::size_t CFileSystem_NTFS::RecordSizeFrom(std::int8_t clustersPerRecord, std::uint32_t bytesPerCluster)
{
    std::uint64_t size = 0;
    if (clustersPerRecord > 0) size = std::uint64_t{static_cast<std::uint8_t>(clustersPerRecord)} * bytesPerCluster;
    else if (clustersPerRecord < 0 && -clustersPerRecord < 32) size = std::uint64_t{1} << -clustersPerRecord;
    return validRecordSize(size) ? static_cast<std::size_t>(size) : 0;
}

bool CFileSystem_NTFS::ParseBootSector(std::span<const std::uint8_t> boot)
{
    if (boot.size() < kSectorSize) return false;
    const std::uint32_t sectorBytes = loadLe<std::uint16_t>(boot.data() + 11);
    const std::uint8_t perCluster = boot[13];
    if (sectorBytes < 512 || sectorBytes > 4096 || !std::has_single_bit(sectorBytes)) return false;
    // Above 128 the byte is negative: 2^-n sectors.
    std::uint64_t clusterBytes = 0;
    if (perCluster != 0 && perCluster <= 128 && std::has_single_bit(perCluster)) clusterBytes = std::uint64_t{perCluster} * sectorBytes;
    else if (perCluster > 128 && 256 - perCluster < 32) clusterBytes = (std::uint64_t{1} << (256 - perCluster)) * sectorBytes;
    if (clusterBytes == 0 || clusterBytes > kMaxClusterBytes) return false;

    const std::uint64_t sectors = loadLe<std::uint64_t>(boot.data() + 40);
    if (sectors == 0 || sectors > UINT64_MAX / sectorBytes) return false;
    std::uint64_t volumeBytes = sectors * sectorBytes;
    // The volume's own extent bounds what its boot sector claims.
    if (volume_.size != 0) volumeBytes = std::min<std::uint64_t>(volumeBytes, volume_.size.load() + sectorBytes);
    const std::uint64_t clusters = volumeBytes / clusterBytes;
    const std::uint64_t mft = loadLe<std::uint64_t>(boot.data() + 48);
    const std::size_t recordSize = RecordSizeFrom(static_cast<std::int8_t>(boot[64]), static_cast<std::uint32_t>(clusterBytes));
    if (clusters == 0 || mft >= clusters || recordSize == 0) return false;

    totalSectors_ = sectors;
    mftCluster_ = mft;
    mftMirrCluster_ = loadLe<std::uint64_t>(boot.data() + 56);
    serial_ = loadLe<std::uint64_t>(boot.data() + 72);
    bytesPerSector_ = sectorBytes;
    bytesPerCluster_ = static_cast<std::uint32_t>(clusterBytes);
    clusterCount_ = clusters;
    // Bounded as a run's LCN is: the boot sector's claim, never past 2^63 bytes.
    claimedClusters_ = std::min<std::uint64_t>(sectors * sectorBytes / clusterBytes, INT64_MAX / clusterBytes);
    recordSize_ = recordSize;
    indexRecordSize_ = static_cast<std::int32_t>(RecordSizeFrom(static_cast<std::int8_t>(boot[68]), bytesPerCluster_));
    return true;
}

std::string CFileSystem_NTFS::VolumeLabel()
{
    if (!ParseBootSector(std::span<const std::uint8_t>(volume_.bootSector).first(kSectorSize)) || !LoadMft()) return {};
    std::vector<std::uint8_t> bytes(recordSize_);
    if (!ReadRecord(kVolumeRecord, bytes)) return {};
    MftRecordReader record(*this);
    if (!record.Load(bytes)) return {};
    const auto attribute = record.FindAttribute(kVolumeNameAttribute);
    if (!attribute) return {};
    const auto name = MftRecordReader::ResidentValue(record.Record(), *attribute);
    return readUtf16Field(name, 0, name.size() / 2);
}

std::int32_t CFileSystem_NTFS::Analyse()
{
    if (!volume_.OpenDrive()) return 0;
    if (auto self = weak_from_this().lock(); self && volume_.FileSystem() != self) volume_.SetFileSystem(self);
    scratch_ = std::make_unique<MftRecordReader>(*this);
    mft_.reset();
    recordCount_ = 0;
    scanned_.clear();
    selfParented_.clear();
    volume_.metadataLosses.Clear();
    {
        std::lock_guard lock(readMutex_);
        readCache_ = ReadCache();
        recordBlock_ = RecordBlock();
        readAhead_.Drop();
    }
    if (volume_.AnalyseBootSector() == kAnalyseFailed) return 0;
    TakeNtfsLabel(volume_);
    if (!ParseBootSector(std::span<const std::uint8_t>(volume_.bootSector).first(kSectorSize))) {
        LogCurrent("CFileSystem_NTFS.Analyse: the boot sector describes no usable NTFS volume", LogLevel::Error);
        return 0;
    }
    volume_.bytesPerSector = bytesPerSector_;
    volume_.sectorsPerCluster = bytesPerCluster_ / bytesPerSector_;
    volume_.bytesPerCluster = bytesPerCluster_;
    volume_.totalClusters = clusterCount_;

    if (!LoadMft()) {
        LogCurrent("CFileSystem_NTFS: Load MFT failed.", LogLevel::Error);
        mft_.reset();
        return 0;
    }
    LoadClusterBitmap();

    if (ProgramLog* log = ProgramLog::Current()) log->InfoRes(kAnalyzingMftId);
    AnalysisState* state = CApp::Current() ? &CApp::Current()->Analysis() : nullptr;
    if (state) state->totalUnits = recordCount_ - 1;

    // A small $MFT gets a buffer of its own size, not a whole piece.
    const std::uint64_t perPiece =
        std::clamp<std::uint64_t>(kMftPieceBytes / recordSize_, 1, std::max<std::uint64_t>(recordCount_, 1));
    std::vector<std::uint8_t> piece(perPiece * recordSize_);
    std::vector<std::uint8_t> single(recordSize_);
    FoundObject object;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unread;  // record numbers [first, end)
    std::vector<std::int32_t> incomplete;
    try {
        bool running = true;
        for (std::uint64_t first = 0; first < recordCount_ && running; first += perPiece) {
            const std::uint64_t count = std::min(perPiece, recordCount_ - first);
            const std::uint64_t got = mft_->ReadData(first * recordSize_, count * recordSize_, piece);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t n = first + i;
                std::span<const std::uint8_t> record;
                if ((i + 1) * recordSize_ <= got) {
                    record = std::span(piece).subspan(i * recordSize_, recordSize_);
                } else if (readRecordBytes(n, single)) {
                    // Past a failed read, record by record: a bad sector costs only its own records.
                    record = single;
                } else {
                    if (!unread.empty() && unread.back().second == n) ++unread.back().second;
                    else unread.push_back({n, n + 1});
                    continue;
                }
                if (!ntfs::HasFileMagic(record) || !scratch_->Load(record) || scratch_->IsExtension()) continue;
                fillFromRecord(*scratch_, object, n);
                if (!scratch_->UnreadExtensions().empty() && !object.Is(found_flags::kDeleted))
                    incomplete.push_back(object.id);
                if (state) state->currentUnit = n;
                if (!volume_.AnalysisRunning()) {
                    running = false;
                    break;
                }
                deliver(*scratch_, object);
            }
        }
    } catch (const std::exception&) {
        LogCurrent("CFileSystem_NTFS::Analyse.except in MFT parse circle", LogLevel::Error);
    }
    try {
        mendParentLoops();
    } catch (const std::exception&) {
        LogCurrent("CFileSystem_NTFS::Analyse: folders whose parents run in a loop were left as they are", LogLevel::Error);
    }
    for (const auto& [from, to] : unread)
        volume_.metadataLosses.Add(
            to - from == 1 ? "$MFT record " + std::to_string(from)
                           : "$MFT records " + std::to_string(from) + "-" + std::to_string(to - 1),
            "could not be read: the files and folders they held are not listed");
    nameIncompleteFiles(incomplete);
    return 0;
}

void CFileSystem_NTFS::nameIncompleteFiles(const std::vector<std::int32_t>& ids)
{
    std::vector<std::uint8_t> buffer(recordSize_);
    MftRecordReader reader(*this);
    for (const std::int32_t id : ids) {
        if (!ReadRecord(static_cast<std::uint64_t>(id), buffer) || !reader.Load(buffer)) continue;
        reader.MergeAttributeList();
        std::string numbers;
        for (const std::uint32_t number : reader.UnreadExtensions())
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
        std::string what = "$MFT record " + std::to_string(id);
        if (const FoundObject* object = volume_.store.FindById(id))
            what = volume_.GetObjectPath(*object) + object->name;
        volume_.metadataLosses.Add(what, "its extension record(s) " + numbers +
                                             " could not be read: the file is incomplete");
    }
}

void CFileSystem_NTFS::mendParentLoops()
{
    // The folders the walk listed, by the parent their records name.
    ParentMap parents;
    std::unordered_map<std::int32_t, FoundObject*> folders;
    {
        auto lock = volume_.store.LockShared();
        for (std::size_t i = 0; i < volume_.store.CountWhileLocked(); ++i) {
            FoundObject* object = volume_.store.AtWhileLocked(i);
            if (!object || !object->IsFolder() || object->id < 0 || object->id == static_cast<std::int32_t>(kRootRecord) ||
                object->Is(found_flags::kVolumeItem) || object->Is(found_flags::kRawFind))
                continue;
            folders.emplace(object->id, object);
            parents.emplace(object->id, object->parentId);
        }
    }
    for (const std::int32_t id : selfParented_)
        if (folders.contains(id)) parents[id] = id;
    auto loops = ParentLoops(parents);
    if (loops.empty()) return;
    for (auto& loop : loops) std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
    std::ranges::sort(loops);

    // The looped folders' sequence numbers: an index entry naming a record
    // that was since reused for another file does not name them.
    std::unordered_map<std::int32_t, std::uint16_t> looped;
    std::vector<std::uint8_t> buffer(recordSize_);
    for (const auto& loop : loops)
        for (const std::int32_t member : loop)
            if (ReadRecord(static_cast<std::uint64_t>(member), buffer))
                looped.emplace(member, loadLe<std::uint16_t>(buffer.data() + ntfs::kSequenceNumber));

    // Which live folders' indexes (and the root's) name a looped folder.
    // Each index record on the volume is read once, no more of them are
    // looked at than the volume has room for, and a stop ends the reading.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> namedBy;
    std::vector<std::int32_t> indexing;
    indexing.reserve(folders.size() + 1);
    for (const auto& [id, folder] : folders) indexing.push_back(id);
    std::ranges::sort(indexing);
    indexing.insert(indexing.begin(), static_cast<std::int32_t>(kRootRecord));
    IndexReads reads;
    reads.running = [this] { return volume_.AnalysisRunning(); };
    if (indexRecordSize_ > 0)
        reads.budget = std::max<std::uint64_t>(clusterCount_ * bytesPerCluster_ / indexRecordSize_, 1024);
    MftRecordReader reader(*this);
    for (const std::int32_t id : indexing) {
        if (!volume_.AnalysisRunning()) break;
        if (!ReadRecord(static_cast<std::uint64_t>(id), buffer) || !reader.Load(buffer)) continue;
        if ((reader.Flags() & (ntfs::kInUse | ntfs::kDirectory)) != (ntfs::kInUse | ntfs::kDirectory)) continue;
        for (const IndexEntry& entry : FolderIndexEntries(*this, reader, &reads)) {
            const auto child = static_cast<std::int32_t>(entry.record);
            if (entry.record > INT32_MAX || child == id) continue;
            if (const auto member = looped.find(child); member != looped.end() && member->second == entry.sequence)
                namedBy[child].push_back(id);
        }
    }
    if (reads.cut && volume_.AnalysisRunning())
        LogCurrent("CFileSystem_NTFS: folder indexes claim more than the volume holds; the rest were not read", LogLevel::Error);

    // Placed in one pass; what no index names is shown under "Lost folders".
    const auto placements = PlaceLoops(parents, loops, namedBy);
    for (std::size_t i = 0; i < loops.size(); ++i) {
        LoopPlacement placement{loops[i].front(), found_ids::kParentOfLostFolders};
        if (placements[i]) placement = *placements[i];
        FoundObject& member = *folders.at(placement.member);
        if (member.parentId != placement.parent) volume_.ReparentAnalysedObject(member, placement.parent);
    }
}

std::optional<std::uint64_t> CFileSystem_NTFS::ClusterOfOffset(std::uint64_t offset) const
{
    const std::uint64_t cluster = offset / bytesPerCluster_;
    if (cluster >= clusterCount_) return std::nullopt;
    return cluster;
}

void CFileSystem_NTFS::fillFromRecord(MftRecordReader& reader, FoundObject& object, std::uint64_t number)
{
    object.Reset();
    object.id = static_cast<std::int32_t>(number);
    const std::uint16_t flags = reader.Flags();
    if ((flags & ntfs::kInUse) == 0) object.flags |= found_flags::kDeleted;
    if ((flags & ntfs::kDirectory) != 0) object.flags |= found_flags::kFolder;
    reader.MergeAttributeList();
    if (!reader.FillObject(object)) return;
    // Its own parent: shown under "Lost folders" until an index says where it
    // belongs. The root folder is its own parent by design.
    if (object.parentId == object.id && number != kRootRecord) {
        object.parentId = found_ids::kParentOfLostFolders;
        if (object.IsFolder()) selfParented_.push_back(object.id);
    }
    const auto& runs = reader.Runs();
    if (!runs.empty() && runs.front().firstVcn == 0 && !runs.front().sparse) {
        object.firstCluster = runs.front().lcn;
        object.offset = runs.front().lcn * static_cast<std::int64_t>(bytesPerCluster_);
    }
}

bool CFileSystem_NTFS::deliver(const MftRecordReader& reader, const FoundObject& object)
{
    bool delivered = deliverable(object) && volume_.AddAnalysedObject(object);
    // A folder has one name; a file has one per hard link, each an object
    // of the same record (and so the same data).
    if (object.IsFolder() || !object.Is(found_flags::kOwnedName)) return delivered;
    const std::vector<FileNameLink> links = reader.Links();
    if (links.size() < 2) return delivered;
    for (const FileNameLink& link : links) {
        if (link.name == object.name && (link.parent == object.parentId || object.parentId < 0)) continue;
        FoundObject named = object;
        named.name = link.name;
        named.parentId = link.parent == object.id ? found_ids::kParentOfLostFolders : link.parent;
        if (deliverable(named) && volume_.AddAnalysedObject(named)) delivered = true;
    }
    return delivered;
}

bool CFileSystem_NTFS::deliverable(const FoundObject& object) const
{
    // Record numbers past 2^31 would read as the store's synthetic identifiers.
    return object.id >= 0 && object.id != static_cast<std::int32_t>(kRootRecord) &&
           (object.parentId > 0 || object.parentId == found_ids::kParentOfLostFolders);
}

bool CFileSystem_NTFS::LoadMft()
{
    if (loadMftFrom(mftCluster_)) return true;
    if (mftMirrCluster_ == mftCluster_ || mftMirrCluster_ >= clusterCount_ || !loadMftFrom(mftMirrCluster_))
        return false;
    LogCurrent("CFileSystem_NTFS: the $MFT's own record could not be read; its copy in $MFTMirr was used",
               LogLevel::Error);
    return true;
}

bool CFileSystem_NTFS::loadMftFrom(std::uint64_t cluster)
{
    if (cluster > UINT64_MAX / bytesPerCluster_) return false;
    const std::uint64_t position = cluster * bytesPerCluster_;
    std::vector<std::uint8_t> record(recordSize_);
    if (volume_.ReadSectors(record, position / kSectorSize, recordSize_ / kSectorSize) != recordSize_) return false;
    if (!ntfs::HasFileMagic(record)) return false;
    if (const std::uint32_t allocated = loadLe<std::uint32_t>(record.data() + 28);
        allocated != recordSize_ && validRecordSize(allocated)) {
        recordSize_ = allocated;
        record.resize(recordSize_);
        if (volume_.ReadSectors(record, position / kSectorSize, recordSize_ / kSectorSize) != recordSize_)
            return false;
    }
    mft_ = std::make_unique<MftRecordReader>(*this);
    if (!mft_->Load(record) || !mft_->NonResident()) return false;
    const std::uint64_t volumeBytes = clusterCount_ * bytesPerCluster_;
    const auto countOf = [&] {
        const std::uint64_t bytes = std::min(mft_->DataSize(), volumeBytes);
        return std::min<std::uint64_t>(bytes / recordSize_, static_cast<std::uint64_t>(INT32_MAX) + 1);
    };
    recordCount_ = countOf();
    if (mft_->FindAttribute(ntfs::kAttributeList)) {
        mft_->MergeAttributeList();
        recordCount_ = countOf();
    }
    return recordCount_ > 0;
}

bool CFileSystem_NTFS::LoadClusterBitmap()
{
    logInfo("Loading clusters bitmap start");
    std::vector<std::uint8_t> record(recordSize_);
    MftRecordReader reader(*this);
    if (!ReadRecord(kBitmapRecord, record) || !reader.Load(record)) return false;
    // One bit per cluster, in whole 64-bit words.
    const std::uint64_t bytes = std::min(reader.DataSize(), (clusterCount_ + 63) / 64 * 8);
    if (!volume_.clusterBitmap.Resize(bytes * 8, false)) return false;
    reader.ReadData(0, bytes, std::span(volume_.clusterBitmap.GetData(), bytes));
    logInfo("Loading clusters bitmap complete");
    return true;
}

bool CFileSystem_NTFS::ReadRecord(std::uint64_t number, std::span<std::uint8_t> buffer)
{
    if (!mft_ || buffer.size() < recordSize_) return false;
    const std::uint64_t limit = recordCount_ != 0 ? recordCount_ : mft_->DataSize() / recordSize_;
    if (number >= limit) return false;
    const auto record = buffer.first(recordSize_);
    return readRecordBytes(number, record) && recordNamesItself(record, number);
}

bool CFileSystem_NTFS::readRecordBytes(std::uint64_t number, std::span<std::uint8_t> record)
{
    // The record's own sectors only: a bad sector elsewhere in a large cluster costs it nothing.
    bool read = true;
    for (std::uint64_t done = 0; done < recordSize_ && read;) {
        const std::uint64_t at = number * recordSize_ + done;
        const std::uint64_t within = at % bytesPerCluster_;
        const std::uint64_t bytes = std::min<std::uint64_t>(recordSize_ - done, bytesPerCluster_ - within);
        const std::int64_t lcn = mft_->VcnToLcn(static_cast<std::int64_t>(at / bytesPerCluster_));
        read = lcn >= 0 && static_cast<std::uint64_t>(lcn) < clusterCount_ &&
               volume_.ReadSectors(record.subspan(done, bytes),
                                   (static_cast<std::uint64_t>(lcn) * bytesPerCluster_ + within) / kSectorSize,
                                   bytes / kSectorSize) == bytes;
        done += bytes;
    }
    if (read) return true;
    if (number >= kMirroredRecords || mftMirrCluster_ >= clusterCount_ || mftMirrCluster_ == mftCluster_) return false;
    const std::uint64_t position = mftMirrCluster_ * bytesPerCluster_ + number * recordSize_;
    if (volume_.ReadSectors(record, position / kSectorSize, recordSize_ / kSectorSize) != recordSize_ ||
        !recordNamesItself(record, number))
        return false;
    LogCurrent("CFileSystem_NTFS: $MFT record " + std::to_string(number) +
                   " could not be read; its copy in $MFTMirr was used",
               LogLevel::Error);
    return true;
}

bool CFileSystem_NTFS::recordNamesItself(std::span<const std::uint8_t> record, std::uint64_t number) const
{
    return ntfs::HasFileMagic(record) || loadLe<std::uint32_t>(record.data() + 44) == number;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> CFileSystem_NTFS::clusterSpan(std::int64_t lcn,
                                                                                     std::uint64_t count,
                                                                                     std::size_t bufferBytes) const
{
    if (lcn < 0 || count == 0 || static_cast<std::uint64_t>(lcn) >= clusterCount_ ||
        count > clusterCount_ - static_cast<std::uint64_t>(lcn) || count > bufferBytes / bytesPerCluster_)
        return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(lcn) * bytesPerCluster_ / kSectorSize, count * bytesPerCluster_};
}

bool CFileSystem_NTFS::ReadClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer)
{
    const auto span = clusterSpan(lcn, count, buffer.size());
    return span && volume_.ReadSectors(buffer.first(span->second), span->first, span->second / kSectorSize) ==
                       span->second;
}

bool CFileSystem_NTFS::ReadCluster(std::int64_t lcn, std::span<std::uint8_t> buffer)
{
    return ReadClusters(lcn, 1, buffer);
}

bool CFileSystem_NTFS::insideMft(std::uint64_t position) const
{
    if (!mft_) return false;
    // The mirror repeats the first records (at least four, at least one cluster): the analysis listed them.
    if (mftMirrCluster_ < clusterCount_) {
        const std::uint64_t start = mftMirrCluster_ * bytesPerCluster_;
        const std::uint64_t length = std::max<std::uint64_t>(4 * recordSize_, bytesPerCluster_);
        if (position >= start && position - start < length) return true;
    }
    for (const DataRun& run : mft_->Runs()) {
        if (run.sparse) continue;
        const std::uint64_t start = static_cast<std::uint64_t>(run.lcn) * bytesPerCluster_;
        if (position >= start && position - start < static_cast<std::uint64_t>(run.length) * bytesPerCluster_)
            return true;
    }
    return false;
}

void CFileSystem_NTFS::ScanFoundRecords(const FoundObject& find)
{
    if (!mft_ || find.offset < 0) return;
    if (const std::uint64_t generation = volume_.store.Generation(); generation != scannedGeneration_) {
        scanned_.clear();
        scannedGeneration_ = generation;
    }
    const std::uint64_t end = clusterCount_ * bytesPerCluster_;
    std::vector<std::uint8_t> record(recordSize_);
    std::uint64_t position = static_cast<std::uint64_t>(find.offset) / kSectorSize * kSectorSize;
    for (int i = 0; i < kScanRecords && position < end && end - position >= recordSize_; ++i, position += recordSize_) {
        if (insideMft(position) || !scanned_.insert(position).second) continue;
        if (volume_.ReadSectors(record, position / kSectorSize, recordSize_ / kSectorSize) != recordSize_) continue;
        if (ntfs::HasFileMagic(record)) AddRawMftRecord(record);
    }
}

int CFileSystem_NTFS::AddRawMftRecord(std::span<const std::uint8_t> record)
{
    if (!ntfs::HasFileMagic(record) || !scratch_->Load(record) || scratch_->IsExtension()) return 0;
    FoundObject object;
    fillFromRecord(*scratch_, object, scratch_->RecordNumber());
    return deliver(*scratch_, object) ? 1 : 0;
}

void TakeNtfsLabel(CVolume& volume)
{
    if (volume.BootSectorHolds() != BootSectorFacts::Holds::Ntfs || !volume.Label().empty()) return;
    volume.SetLabel(CFileSystem_NTFS(volume).VolumeLabel());
}

}  // namespace recovery
