#pragma once

// One NTFS file record as the reader sees it: the update-sequence fixup, the
// attributes, the run list of its $DATA attribute (with the runs its
// extension records hold), and the found object it describes.
//
// Every offset, length and count taken from the record is checked against
// the record before use: a damaged or crafted record yields fewer
// attributes, runs or names, never a read outside the buffer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/common/FoundObject.h"

namespace recovery {

namespace ntfs {

// Attribute header fields.
inline constexpr std::size_t kAttrLength = 4;
inline constexpr std::size_t kAttrNonResident = 8;
inline constexpr std::size_t kAttrNameLength = 9;
inline constexpr std::size_t kAttrNameOffset = 10;
inline constexpr std::size_t kAttrStartVcn = 16;
inline constexpr std::size_t kAttrRunsOffset = 32;
inline constexpr std::size_t kAttrRealSize = 48;
inline constexpr std::size_t kNonResidentHeader = 64;

// A little-endian field of a record the caller has checked the size of.
template <typename T>
T at(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return loadLe<T>(bytes.data() + offset);
}

} // namespace ntfs

class CFileSystem_NTFS;

struct DataRun {
    std::int64_t lcn = 0;
    std::int64_t length = 0;  // clusters
    std::int32_t sparse = 0;  // 1: no clusters on disk, reads as zeros
    std::int64_t firstVcn = 0;
    std::int64_t lastVcn = 0;
};

namespace ntfs {
inline constexpr std::uint32_t kFileMagic = 0x454C4946;  // "FILE"
inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kFileName = 0x30;
inline constexpr std::uint32_t kData = 0x80;
inline constexpr std::uint32_t kLoggedUtilityStream = 0x100;
inline constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
inline constexpr std::size_t kSequenceNumber = 16;  // u16 in the record header, bumped when a record is reused
inline constexpr std::size_t kFirstAttribute = 20;  // u16 in the record header: where the attributes begin
inline constexpr std::uint16_t kInUse = 0x1;
inline constexpr std::uint16_t kDirectory = 0x2;
inline constexpr std::size_t kMinRecordSize = 512;
inline constexpr std::size_t kMaxRecordSize = 65536;
// The fixup protects the end of every 512-byte stride, whatever the sector size.
inline constexpr std::size_t kFixupStride = 512;

bool HasFileMagic(std::span<const std::uint8_t> record);
}  // namespace ntfs

// One name of a file: hard links give a file several, in one folder or in many.
struct FileNameLink {
    std::int32_t parent = 0;  // the folder's record number
    std::string name;         // UTF-8
    bool operator==(const FileNameLink&) const = default;
};

class MftRecordReader {
public:
    // `owner` reads extension records and clusters; `clusterCount` bounds LCNs.
    explicit MftRecordReader(CFileSystem_NTFS& owner);

    // Takes a copy of the record and empties the run list. For a "FILE"
    // record whose sector ends match its update-sequence number, restores
    // them and decodes the $DATA attribute; false for anything else.
    bool Load(std::span<const std::uint8_t> record);
    bool ApplyFixup();
    // The update-sequence fixup of any multi-sector record ("FILE", "INDX")
    // in place; false when a sector end lacks the sequence number.
    static bool ApplyFixupTo(std::span<std::uint8_t> record);
    void DecodeDataRuns();
    // Appends the $DATA runs, and keeps the names, of the extension records
    // the $ATTRIBUTE_LIST names; each such record is read once.
    void MergeAttributeList();

    // Offsets of attributes in the record buffer.
    std::optional<std::size_t> FindAttribute(std::uint32_t type) const;
    std::optional<std::size_t> FindNextAttribute(std::size_t attribute, std::uint32_t type) const;

    // -1 when no run holds the VCN.
    std::int64_t VcnToLcn(std::int64_t vcn) const;
    // Copies the $DATA bytes [offset, offset + size) into the buffer until
    // an unmapped VCN, a failed read or a damaged compression unit; the
    // bytes copied. Compressed data comes out decompressed; past the valid
    // data length (the initialised size) the data reads as zeros.
    std::uint64_t ReadData(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer);
    // The bytes of $DATA that its value or run list covers.
    std::uint64_t MappedBytes() const;
    // The bytes of $DATA from its start that lie below cluster `clusters`
    // (holes count): up to the first run that reaches it or a gap in the list.
    std::uint64_t BytesBelow(std::uint64_t clusters) const;
    // The stretch of $DATA at `offset`: a hole (sparse, reads as zeros) or
    // bytes on the disk, and where it ends. Past the valid data length all is hole.
    DataExtent ExtentAt(std::uint64_t offset) const;
    bool HasHoles() const { return !holes_.empty() || initializedSize_ < dataSize_; }
    // The bytes of the clusters that hold the first `size` bytes of the data
    // (whole compression units of compressed data), holes left out; nothing
    // for data inside the record.
    std::optional<std::uint64_t> UsedBytes(std::uint64_t size) const;
    // Times, name (the Win32 name preferred), parent and size (the $DATA
    // attribute's where the record holds it, else the name's); 0 when the
    // record names no file.
    int FillObject(FoundObject& object) const;
    // Every name the record and its extension records hold, once each, in
    // the order met; a DOS name only where no other name of its folder is.
    std::vector<FileNameLink> Links() const;

    // The data's clusters are read through the owner's read-ahead
    // (CFileSystem_NTFS::ReadObjectClusters): only for the reader the
    // owner's FileRead uses, under its lock.
    void ReadThroughOwnerReadAhead() { throughReadAhead_ = true; }

    bool Valid() const { return valid_; }
    std::span<const std::uint8_t> Record() const { return record_; }
    std::uint16_t Flags() const;
    std::uint32_t RecordNumber() const;
    std::uint64_t BaseRecord() const;  // the base record of an extension record; 0 for base records
    // An extension record, the $MFT's own (whose base is record 0) included.
    bool IsExtension() const;
    // The extension records the attribute list names that could not be
    // read: the file's data or names are incomplete without them.
    const std::vector<std::uint32_t>& UnreadExtensions() const { return unreadExtensions_; }
    const std::vector<DataRun>& Runs() const { return runs_; }
    std::uint64_t DataSize() const { return dataSize_; }
    bool NonResident() const { return nonResident_ != 0; }
    int DataAttributeCount() const { return dataCount_; }
    // LZNT1 in compression units of 2^n clusters.
    bool Compressed() const { return compressionUnit_ != 0; }
    // Encrypted with the owner's key ($EFS): what the clusters hold is ciphertext.
    bool Encrypted() const { return encrypted_; }

    // A resident attribute's value, empty when it lies outside the attribute.
    static std::span<const std::uint8_t> ResidentValue(std::span<const std::uint8_t> record, std::size_t attribute);
    // Decodes mapping pairs into runs from `firstVcn` on, each LCN below
    // `clusterCount` and no VCN at or past `vcnEnd`; stops at the first
    // malformed run. A sparse run may be longer than the volume.
    static void DecodeMappingPairs(std::span<const std::uint8_t> pairs, std::int64_t firstVcn,
                                   std::uint64_t clusterCount, std::vector<DataRun>& runs,
                                   std::int64_t vcnEnd = INT64_MAX);
    static std::optional<std::size_t> FindAttributeIn(std::span<const std::uint8_t> record, std::size_t from,
                                                      std::uint32_t type);

private:
    // The $DATA attribute of `record` at `attribute` into runs and size.
    bool decodeData(std::span<const std::uint8_t> record, std::size_t attribute, std::vector<DataRun>& runs,
                    std::uint64_t& size, bool& nonResident, std::size_t& valueOffset, std::uint64_t& valueSize) const;
    // The compression unit (log2 of its clusters) of the $DATA attribute at
    // `attribute`; 0 for data stored as it is.
    std::uint8_t compressionUnitOf(std::span<const std::uint8_t> record, std::size_t attribute) const;
    bool findEncryption() const;
    // ReadData up to the valid data length: what the record or the clusters hold.
    std::uint64_t readStored(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer);
    // The $DATA sizes of the attribute at VCN 0.
    void takeSizes(std::span<const std::uint8_t> record, std::size_t attribute, std::uint64_t size);
    std::uint64_t readCompressed(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer);
    // Unit `unit` of compressed data into unitBytes_; false when it is
    // unmapped, unreadable or damaged.
    bool loadUnit(std::uint64_t unit);
    std::vector<std::uint8_t> attributeListBytes(std::size_t attribute);
    void sortRuns();
    // Calls visit(value, name) for each $FILE_NAME value of the record and
    // its extension records; the name is empty when it does not fit.
    template <class Visit>
    void forEachName(Visit visit) const;
    // The data's clusters, through the owner's read-ahead when this reader reads through it.
    bool readClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer);
    // The VCN no run may reach: past it, byte offsets would not fit.
    std::int64_t vcnEnd() const;
    // The holes of the data from its runs, as byte ranges.
    void findHoles();

    CFileSystem_NTFS& owner_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> extensions_;  // loaded extension records
    std::vector<std::uint32_t> unreadExtensions_;
    std::vector<std::uint8_t> record_;
    std::vector<DataRun> runs_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;  // [first, end) in bytes, in order
    std::uint64_t dataSize_ = 0;
    std::uint64_t initializedSize_ = UINT64_MAX;  // the valid data length
    bool sizeKnown_ = false;                       // the attribute at VCN 0 was read
    std::uint8_t nonResident_ = 0;
    std::size_t valueOffset_ = 0;
    std::uint64_t valueSize_ = 0;
    int dataCount_ = 0;
    bool hasData_ = false;
    bool valid_ = false;
    bool encrypted_ = false;
    std::uint8_t compressionUnit_ = 0;
    // The last compression unit read, as recovery reads a file in pieces.
    std::optional<std::uint64_t> unitIndex_;
    std::vector<std::uint8_t> unitBytes_;
    // The clusters of a partial cluster's read, whose bytes are copied out.
    std::vector<std::uint8_t> piece_;
    bool throughReadAhead_ = false;
};

}  // namespace recovery
