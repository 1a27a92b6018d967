#pragma once

// The ZIP record layer: one entry (TZipHeaderInfo), the end of the central
// directory (TEndCentral) and the sorted entry list (TSortedZip).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/zip/ZipRecords.h"
#include "backup/zip/ZipStream.h"
#include "platform/core/DateTime.h"

enum class TOEMConvert { oemAlways, oemNever, oemFlexible };

enum class TZipSortMode { ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize, ByUnCompressedSize, ByRate, ByNone };

struct TZipSignatures {
    std::uint32_t central = 0x02014B50;
    std::uint32_t local = 0x04034B50;
    std::uint32_t end = 0x06054B50;
    std::uint32_t zip64End = 0x06064B50;
    std::uint32_t zip64Locator = 0x07064B50;
};
// Zero keeps the standard value.
void SetZipSignatures(std::uint32_t central, std::uint32_t local, std::uint32_t end);
const TZipSignatures& ZipSignatures();

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;
// Host bytes of VersionMadeBy.
inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnconverted = 11;

// A DOS date-time with every bad field clamped into its range.
std::uint32_t ClampDosDateTime(std::uint32_t dosDateTime);

// The bytes an entry name is stored with, and the flag bit and host byte that go with them.
struct TStoredName {
    std::string bytes;
    bool utf8Flag = false;
    bool hostUnconverted = false;
};
TStoredName StoreEntryName(const std::string& name, TOEMConvert mode);
// The name as text: bit 11 means UTF-8; host 0 means code page 437; else the
// bytes when they are valid UTF-8, otherwise Windows-1252.
std::string ReadEntryName(const std::string& bytes, std::uint16_t flags, std::uint8_t host);

class TZipHeaderInfo {
public:
    TZipHeaderInfo();
    TZipHeaderInfo(const TZipHeaderInfo& other);
    TZipHeaderInfo& operator=(const TZipHeaderInfo& other);

    void Clear();
    // Deep copy of everything but OEMConvert.
    void Assign(const TZipHeaderInfo& source);

    std::uint16_t VersionMadeBy = 45;
    std::uint16_t VersionNeeded = 20;
    std::uint16_t GeneralFlags = 0;
    std::uint16_t CompressionMethod = 8;
    std::uint32_t FileDateTime = 0;
    std::uint32_t Crc32 = 0xFFFFFFFF;
    std::uint16_t FileNameLength = 0;
    std::uint16_t CentralExtraLength = 0;
    std::uint16_t LocalExtraLength = 0;
    std::uint16_t FileCommentLength = 0;
    std::uint16_t InternalAttributes = 1;
    std::uint32_t ExternalAttributes = 0x20;
    std::int64_t CentralOffset = 0;
    TOEMConvert OEMConvert = TOEMConvert::oemNever;
    std::int64_t ExtraFieldPosition = 0;
    std::uint16_t ExtraFieldSize = 0;
    std::uint16_t Zip64BlockSize = 0;

    // Wide values: the 32-bit (16-bit for the disk) field, or the ZIP64 value behind its marker.
    std::uint64_t CompressedSize() const;
    std::uint64_t UncompressedSize() const;
    std::uint64_t RelativeOffset() const;
    std::uint32_t DiskNumberStart() const;
    // `wide` puts even a small value behind the marker.
    void SetCompressedSize(std::uint64_t value, bool wide = false);
    void SetUncompressedSize(std::uint64_t value, bool wide = false);
    void SetRelativeOffset(std::uint64_t value, bool wide = false);
    void SetDiskNumberStart(std::uint32_t value, bool wide = false);
    // The fields as stored, markers included.
    std::uint32_t CompressedSizeField() const { return compressedSize_; }
    std::uint32_t UncompressedSizeField() const { return uncompressedSize_; }
    std::uint32_t RelativeOffsetField() const { return relativeOffset_; }
    std::uint16_t DiskNumberStartField() const { return diskNumberStart_; }
    const std::optional<ziprec::Zip64Info>& Zip64Info() const { return zip64Info_; }

    // Names as text, "/" separated; Directory is empty or ends with "/".
    const std::string& FileName() const { return fileName_; }
    const std::string& Directory() const { return directory_; }
    std::string FullName() const { return directory_ + fileName_; }
    void SetFileName(const std::string& name);
    void SetDirectory(const std::string& directory);
    // The bytes the name is written with: those it was read with, else the storing rule.
    const std::string& StoredName() const { return storedName_; }
    // True when the name bytes came from an archive (they are written back unchanged).
    bool NameFromArchive() const { return nameFromArchive_; }

    const std::optional<std::string>& FileComment() const { return fileComment_; }
    void SetFileComment(const std::optional<std::string>& comment);

    std::int64_t LocalRecordSize() const { return 30 + FileNameLength + LocalExtraLength; }
    std::int64_t CentralRecordSize() const { return 46 + FileNameLength + CentralExtraLength + FileCommentLength; }
    bool HasDescriptor() const { return (GeneralFlags & kFlagDescriptor) != 0; }
    bool HasComment() const { return FileCommentLength != 0; }

    // Bytes of the ZIP64 block's data (0: no block) in a central record or a local header.
    std::uint16_t Zip64ExtraSize(bool localHeader) const;

    void SetFromCentral(const ziprec::CentralHeader& header, const std::string& nameBytes);
    void SetFromLocal(const ziprec::LocalHeader& header, const std::string& nameBytes);

    // One record at the stream's position; false (the stream back where it
    // was) when there is none. `nextPart` moves a multi-part archive's stream
    // on to its next part when a record is cut at a part's end.
    bool ReadCentral(TZipStream& stream, const std::function<bool()>& nextPart = {});
    bool ReadLocal(TZipStream& stream);
    // Takes the wide values from the extra field's ZIP64 block, if any.
    void ReadZip64Extra(const std::uint8_t* extra, std::size_t length);

    void WriteLocal(TZipStream& stream);
    // `source` is the archive the entry was read from, for its old extra blocks.
    // Afterwards the entry's positions are those of the record just written.
    void WriteCentral(TZipStream& stream, TZipStream* source = nullptr);

    // Keep a ZIP64 block in the local header even while no value needs it, so
    // that both writes of the header have one length.
    bool ReserveLocalZip64 = false;

private:
    ziprec::Zip64Info& Zip64InfoForWrite(std::uint8_t value);
    void RebuildStoredName();
    void SetNameFromArchive(const std::string& bytes, std::uint8_t host, bool localHeader);
    std::string Zip64Block(bool localHeader) const;
    // Sets bit 11 and the host byte for a name stored by the rule.
    void ApplyNameMarks();

    std::uint32_t compressedSize_ = 0;
    std::uint32_t uncompressedSize_ = 0;
    std::uint32_t relativeOffset_ = 0;
    std::uint16_t diskNumberStart_ = 0;
    std::optional<ziprec::Zip64Info> zip64Info_;
    // Which wide values the ZIP64 record holds (bits 1, 2, 4, 8 in block order).
    std::uint8_t zip64Held_ = 0;
    std::string fileName_;
    std::string directory_;
    std::string storedName_;
    bool nameFromArchive_ = false;
    std::optional<std::string> fileComment_;
};

class TEndCentral {
public:
    TEndCentral();
    TEndCentral(const TEndCentral& other) { Assign(other); }
    TEndCentral& operator=(const TEndCentral& other);

    void Clear();
    // Copies the record fields, the comment and CommentPosition, not Modified nor the ZIP64 images.
    void Assign(const TEndCentral& source);

    // Locates the end record in the last 65,557 bytes and loads it (with the
    // ZIP64 records and the comment). An empty stream is an archive with no entries.
    bool Find(TZipStream& stream);
    void Write(TZipStream& stream);

    std::uint32_t ThisDisk() const;
    std::uint32_t CentralStartDisk() const;
    std::uint64_t EntriesThisDisk() const;
    std::uint64_t TotalEntries() const;
    std::uint64_t CentralDirSize() const;
    std::uint64_t CentralDirOffset() const;
    // `wide` puts even a small value behind the marker.
    void SetThisDisk(std::uint32_t value, bool wide = false);
    void SetCentralStartDisk(std::uint32_t value, bool wide = false);
    void SetEntriesThisDisk(std::uint64_t value, bool wide = false);
    void SetTotalEntries(std::uint64_t value, bool wide = false);
    void SetCentralDirSize(std::uint64_t value, bool wide = false);
    void SetCentralDirOffset(std::uint64_t value, bool wide = false);

    std::uint16_t CommentLength() const { return record_.u16(ziprec::endrec::CommentLength); }
    const std::optional<std::string>& ArchiveComment() const { return comment_; }
    void SetComment(const std::optional<std::string>& text);
    bool HasComment() const { return CommentLength() != 0; }
    std::int64_t RecordSize() const { return 22 + CommentLength(); }

    const ziprec::EndRecord& Record() const { return record_; }
    const std::optional<ziprec::Zip64EndRecord>& Zip64End() const { return zip64End_; }
    const std::optional<ziprec::Zip64Locator>& Zip64Locator() const { return zip64Locator_; }

    std::int64_t CommentPosition = 0;
    bool Modified = false;

private:
    ziprec::Zip64EndRecord& Zip64EndForWrite();
    void SetWide16(std::size_t field, std::size_t wideField, std::uint64_t value, bool wide32, bool wide);
    void SetWide32(std::size_t field, std::size_t wideField, std::uint64_t value, bool wide);

    ziprec::EndRecord record_;
    std::optional<std::string> comment_;
    std::optional<ziprec::Zip64EndRecord> zip64End_;
    std::optional<ziprec::Zip64Locator> zip64Locator_;
};

// Entries kept in one of eight orders. The lists that hold an archive refuse a
// second entry with the same key ("Duplicate Object index"); views accept it.
// Orders that never compare equal keep equal keys in the order they were added.
class TSortedZip {
public:
    enum class Duplicates { Refuse, Accept };

    explicit TSortedZip(TZipSortMode mode = TZipSortMode::ByNone, Duplicates duplicates = Duplicates::Refuse)
        : SortMode(mode), duplicates_(duplicates)
    {
    }

    // Inserts at the sorted position; returns the index it went to.
    std::size_t Add(std::shared_ptr<TZipHeaderInfo> entry);
    // <0, 0 or >0 by the order's key.
    int Compare(const TZipHeaderInfo& a, const TZipHeaderInfo& b) const;
    // An entry with the same key, if any.
    std::optional<std::size_t> Find(const TZipHeaderInfo& key) const;

    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::shared_ptr<TZipHeaderInfo>& operator[](std::size_t index) const { return items_.at(index); }
    const std::vector<std::shared_ptr<TZipHeaderInfo>>& Items() const { return items_; }
    void Clear();
    void Reserve(std::size_t count) { items_.reserve(count); }

    const TZipSortMode SortMode;
    bool HasZip64Entries = false;

private:
    bool NeverEqual() const;

    Duplicates duplicates_;
    std::vector<std::shared_ptr<TZipHeaderInfo>> items_;
};
