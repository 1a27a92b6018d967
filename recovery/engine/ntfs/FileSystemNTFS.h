#pragma once

// The NTFS reader. It loads the $MFT's run list (record 0, with its
// extension records) and the cluster bitmap ($Bitmap, record 6), then reads
// every file record, in use or not, and hands each to the volume as a found
// object. It also turns file records the sector search found into objects,
// and reads an object's data through its run list.
//
// An NTFS object's identifier is its record number and its parent
// identifier its parent folder's record number: the root folder is 5.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/ntfs/MftRecordReader.h"
#include "recovery/engine/image/SectorReadAhead.h"

namespace recovery {

class CVolume;

class CFileSystem_NTFS final : public CFileSystem {
public:
    // Takes the partition type, flags and name of the volume's present reader.
    explicit CFileSystem_NTFS(CVolume& volume);
    ~CFileSystem_NTFS() override;

    std::int32_t Analyse() override;
    // Parses the records from a find on; each position once per search, none
    // inside the $MFT itself or its mirror.
    void ScanFoundRecords(const FoundObject& find) override;
    std::uint32_t FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint32_t size) override;
    // What the record's $DATA value or run list covers; encrypted when the
    // record carries an $EFS stream or the encrypted flag, packed when compressed.
    ObjectDataLimit DataLimit(const FoundObject& object) override;
    // Holes are the record's sparse runs (whole compression units of compressed data).
    DataExtent ExtentAt(const FoundObject& object, std::uint64_t offset) override;
    // The clusters of the record's runs, compressed data by whole units.
    std::optional<std::uint64_t> UsedBytes(const FoundObject& object, std::uint64_t size) override;
    // The file record objectRecord reads: every name of a file gives the same.
    std::optional<DataRecord> DataRecordOf(const FoundObject& object) const override;
    // Clusters count from the volume's start; none past the last cluster.
    std::optional<std::uint64_t> ClusterOfOffset(std::uint64_t offset) const override;
    // While held, the data FileRead reads comes through a read-ahead
    // (SectorReadAhead): small files read one after another cost one read
    // of the device per block instead of one each.
    void BeginReadAhead() override;
    void EndReadAhead() override;
    // Delivers a file record found outside the $MFT walk; 1 when it went to the volume.
    virtual int AddRawMftRecord(std::span<const std::uint8_t> record);

    bool LoadMft();
    bool LoadClusterBitmap();
    // Record `number` through the $MFT's run list; false when it cannot be
    // read or is neither that record nor a "FILE" record.
    bool ReadRecord(std::uint64_t number, std::span<std::uint8_t> buffer);
    // One cluster into a buffer of bytes-per-cluster bytes.
    bool ReadCluster(std::int64_t lcn, std::span<std::uint8_t> buffer);
    // `count` clusters from `lcn` on; false unless all were read.
    bool ReadClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer);
    // ReadClusters for the one record reader FileRead reads objects with:
    // through the read-ahead while it is held.
    bool ReadObjectClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer);

    // The boot sector's sizes, bounded: false when it describes no usable volume.
    bool ParseBootSector(std::span<const std::uint8_t> boot);
    // The volume's name, which NTFS keeps in a file ($Volume), not in its
    // boot sector: read through the volume's boot-sector copy; empty when
    // it has none or it cannot be read.
    std::string VolumeLabel();

    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t BytesPerCluster() const { return bytesPerCluster_; }
    std::uint64_t ClusterCount() const { return clusterCount_; }
    // The clusters run lists may name: those the boot sector claims, when an
    // image cut short holds fewer (reads past its end fail).
    std::uint64_t RunClusterCount() const { return std::max(clusterCount_, claimedClusters_); }
    std::size_t RecordSize() const { return recordSize_; }
    std::uint64_t RecordCount() const { return recordCount_; }
    std::int32_t IndexRecordSize() const { return indexRecordSize_; }
    std::uint64_t MftCluster() const { return mftCluster_; }
    const MftRecordReader* Mft() const { return mft_.get(); }

    // The record size from the boot sector's signed clusters-per-record byte:
    // n > 0 clusters, or 2^-n bytes; 0 when not from 512 to 65,536 bytes.
    static std::size_t RecordSizeFrom(std::int8_t clustersPerRecord, std::uint32_t bytesPerCluster);

private:
    void fillFromRecord(MftRecordReader& reader, FoundObject& object, std::uint64_t number);
    bool deliverable(const FoundObject& object) const;
    // Hands the object to the volume under each of its names; whether any went.
    bool deliver(const MftRecordReader& reader, const FoundObject& object);
    // Folders whose parent references run in a loop: each loop goes under
    // the folder whose index names a member, else under "Lost folders".
    void mendParentLoops();
    bool insideMft(std::uint64_t position) const;
    // The object's record, loaded with its extension records; null (and the
    // error logged) when it cannot be read. Holds readMutex_.
    MftRecordReader* objectRecord(const FoundObject& object);
    // The record objectRecord reads for the object.
    static DataRecord recordOf(const FoundObject& object);
    // ReadRecord through a small block of neighbouring records, as recovery
    // meets files mostly in record order. Holds readMutex_.
    bool readRecordNear(std::uint64_t number, std::span<std::uint8_t> buffer);
    bool recordNamesItself(std::span<const std::uint8_t> record, std::uint64_t number) const;
    // Record 0 of the $MFT from the record at `cluster` (the $MFT's or its mirror's).
    bool loadMftFrom(std::uint64_t cluster);
    // The record's own sectors through the $MFT's runs, else for the first
    // records their copy in the mirror; false when neither can be read.
    bool readRecordBytes(std::uint64_t number, std::span<std::uint8_t> record);
    // Names the files whose attribute lists name extension records that
    // could not be read, once the walk has placed them.
    void nameIncompleteFiles(const std::vector<std::int32_t>& ids);

    CVolume& volume_;
    std::uint64_t totalSectors_ = 0;
    std::uint64_t mftCluster_ = 0;
    std::uint64_t mftMirrCluster_ = 0;
    std::uint64_t serial_ = 0;
    std::int32_t indexRecordSize_ = 0;
    std::uint32_t bytesPerSector_ = 512;
    std::uint32_t bytesPerCluster_ = 512;
    std::uint64_t clusterCount_ = 0;
    std::uint64_t claimedClusters_ = 0;
    std::unique_ptr<MftRecordReader> mft_;
    std::unique_ptr<MftRecordReader> scratch_;  // analysis and search, one at a time
    std::size_t recordSize_ = 1024;
    std::uint64_t recordCount_ = 0;

    std::unordered_set<std::uint64_t> scanned_;  // record positions the search parsed
    std::vector<std::int32_t> selfParented_;     // folders whose record names themselves as parent
    std::uint64_t scannedGeneration_ = 0;

    // Whether `count` clusters from `lcn` lie on the volume and fit the
    // buffer: their first sector and their bytes.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> clusterSpan(std::int64_t lcn, std::uint64_t count,
                                                                       std::size_t bufferBytes) const;

    std::mutex readMutex_;  // FileRead's record, as recovery reads one object chunk by chunk
    HeldReadAhead readAhead_;
    struct ReadCache {
        bool loaded = false;  // the reader holds the record of id at offset
        std::int32_t id = -1;
        std::int64_t offset = -1;
        std::unique_ptr<MftRecordReader> reader;
        std::vector<std::uint8_t> record;
    } readCache_;
    struct RecordBlock {
        std::uint64_t first = 0;
        std::uint64_t count = 0;  // whole records read
        std::vector<std::uint8_t> bytes;
    } recordBlock_;
};

// An NTFS volume without a label takes the one its $Volume record holds;
// asked once its boot sector is analysed.
void TakeNtfsLabel(CVolume& volume);

}  // namespace recovery
