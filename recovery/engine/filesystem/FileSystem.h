#pragma once

// The common base of a volume's file-system readers. A plain CFileSystem is
// what a volume holds until its file system is analysed: it finds nothing
// and reads nothing, so the volume reads its objects as raw sectors.
//
// A volume owns its reader (shared, so a reader can make itself the
// volume's reader); the reader refers to its volume without owning it.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "recovery/engine/common/FoundObject.h"

namespace recovery {

// What recovery may read of an object's data.
struct ObjectDataLimit {
    std::uint64_t bytes = UINT64_MAX;  // no more than this lies on the volume for it
    bool encrypted = false;            // the data is ciphertext only its owner's key opens
    bool holes = false;                // some of it is holes: reads as zeros, holds nothing on the volume
    bool packed = false;               // compressed: it reads as more bytes than the volume holds for it
    // Why `bytes` falls short of the entry's size, when the reader knows
    // (an unreadable record or table entry, a looping chain).
    std::string why;
    // The rest lies past the end of an image cut short: the bytes before it
    // are the data's own, and are given.
    bool pastEnd = false;
};

// A stretch of an object's data from a given offset: a hole or bytes on the
// volume, up to `end` (an offset into the data).
struct DataExtent {
    bool hole = false;
    std::uint64_t end = UINT64_MAX;
};

// The file-system record an object's data is read from. Objects of one record
// (the names of a file with hard links) share its data.
struct DataRecord {
    std::int64_t id = 0;
    std::optional<std::int64_t> offset;  // where a record the search found is read; none: in the file system's table
    auto operator<=>(const DataRecord&) const = default;
};

class CFileSystem : public std::enable_shared_from_this<CFileSystem> {
public:
    CFileSystem();
    virtual ~CFileSystem();
    CFileSystem(const CFileSystem&) = delete;
    CFileSystem& operator=(const CFileSystem&) = delete;

    // Walks the file system and delivers every object to the volume.
    virtual std::int32_t Analyse();
    // Parses on-disk records the sector search found at a find's offset.
    virtual void ScanFoundRecords(const FoundObject& find);
    // Reads `size` bytes of an object's data from `offset` into the buffer;
    // the bytes read.
    virtual std::uint32_t FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                   std::uint32_t size);
    // How much of an object's data the file system can hold, whatever size
    // its entry claims. Base: no bound of its own.
    virtual ObjectDataLimit DataLimit(const FoundObject& object);
    // The stretch of an object's data at `offset`. Base: no holes.
    virtual DataExtent ExtentAt(const FoundObject& object, std::uint64_t offset);
    // The bytes of the volume (whole clusters) that the first `size` bytes
    // of an object's data take. Base: not known.
    virtual std::optional<std::uint64_t> UsedBytes(const FoundObject& object, std::uint64_t size);
    // The record the object's data is read from. Base: none, every object
    // holds data of its own.
    virtual std::optional<DataRecord> DataRecordOf(const FoundObject& object) const;
    // The index in the volume's cluster bitmap of the cluster holding the
    // byte at `offset` of the volume; nothing before the data area (system
    // areas count as used) or for a reader without clusters.
    virtual std::optional<std::uint64_t> ClusterOfOffset(std::uint64_t offset) const;
    // A run that reads object after object (a recovery) holds the reader's
    // read-ahead while it runs: the reader may then read more than one
    // FileRead asks and serve the next ones from memory. What it read is
    // forgotten when the last holder ends. Base: reads as asked.
    virtual void BeginReadAhead();
    virtual void EndReadAhead();

    // Sets the file-system name (not the type) for a partition type.
    void SetTypeName(std::int32_t partitionType);
    // 7 NTFS, 11 FAT32, 4 FAT16, 1 FAT12 or 0, from the boot sector's 8-byte
    // labels; a later test that matches replaces an earlier one.
    static std::int32_t DetectType(std::span<const std::uint8_t> bootSector);

    FoundObject& RootObject() { return root_; }
    const FoundObject& RootObject() const { return root_; }
    std::int32_t PartitionType() const { return partitionType_; }
    void SetPartitionType(std::int32_t type) { partitionType_ = type; }
    std::uint32_t FileSystemFlags() const { return fileSystemFlags_; }
    void SetFileSystemFlags(std::uint32_t flags) { fileSystemFlags_ = flags; }
    const std::string& FileSystemName() const { return name_; }
    // Kept to the record's 30 characters.
    void SetFileSystemName(std::string_view name);

private:
    FoundObject root_;
    std::int32_t partitionType_ = 0;
    std::uint32_t fileSystemFlags_ = 0;
    std::string name_ = "Unknown";
};

// Holds a reader's read-ahead (CFileSystem::BeginReadAhead) while it lives.
class ReadAheadHold {
public:
    explicit ReadAheadHold(std::shared_ptr<CFileSystem> reader);
    ~ReadAheadHold();
    ReadAheadHold(const ReadAheadHold&) = delete;
    ReadAheadHold& operator=(const ReadAheadHold&) = delete;

private:
    std::shared_ptr<CFileSystem> reader_;
};

}  // namespace recovery
