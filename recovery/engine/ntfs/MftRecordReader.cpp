/*
 * Takes in one NTFS file record and answers questions about its header. Load copies the record,
 * clears what the previous one left, undoes the update-sequence fixup and only then has the
 * attributes decoded, since the sector ends hold wrong bytes until that is done. The header
 * getters check only the record's length, so they also answer for a record that Load refused.
 */
#include "recovery/engine/ntfs/MftRecordReader.h"

#include <cstring>

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {
using namespace ntfs;
namespace {

// File-record header fields.
constexpr std::size_t kUsaOffset = 4;
constexpr std::size_t kUsaCount = 6;
constexpr std::size_t kFlags = 22;
constexpr std::size_t kBaseRecord = 32;
constexpr std::size_t kRecordNumber = 44;
constexpr std::size_t kHeaderSize = 48;

std::uint16_t headerFlags(std::span<const std::uint8_t> record)
{
    return record.size() >= kHeaderSize ? at<std::uint16_t>(record, kFlags) : 0;
}

}  // namespace

bool ntfs::HasFileMagic(std::span<const std::uint8_t> record)
{
    return record.size() >= 4 && loadLe<std::uint32_t>(record.data()) == kFileMagic;
}

MftRecordReader::MftRecordReader(CFileSystem_NTFS& owner) : owner_(owner) {}

// One reader serves many records in turn. The read-ahead choice and the scratch buffers outlive a
// call; the rest is reset before the first check, so a refused record shows no old runs or sizes.
bool MftRecordReader::Load(std::span<const std::uint8_t> record)
{
    record_.assign(record.begin(), record.end());
    runs_.clear();
    extensions_.clear();
    unreadExtensions_.clear();
    dataSize_ = 0;
    // No limit until a size is read: ReadData then treats every byte as stored.
    initializedSize_ = UINT64_MAX;
    sizeKnown_ = false;
    nonResident_ = 0;
    valueOffset_ = 0;
    valueSize_ = 0;
    dataCount_ = 0;
    hasData_ = false;
    valid_ = false;
    encrypted_ = false;
    holes_.clear();
    compressionUnit_ = 0;
    // Otherwise a unit cached from the previous record could be returned as this one's data.
    unitIndex_.reset();
    if (record_.size() < kHeaderSize || !ntfs::HasFileMagic(record_) || !ApplyFixup()) return false;
    const std::size_t first = at<std::uint16_t>(record_, kFirstAttribute);
    if (first < kHeaderSize - 8 || first >= record_.size()) return false;
    valid_ = true;
    DecodeDataRuns();
    encrypted_ = findEncryption();
    return true;
}

bool MftRecordReader::ApplyFixup()
{
    return ApplyFixupTo(record_);
}

// The count includes the sequence number itself: a 1024-byte record has 3, the number and two
// saved words, which belong at bytes 510 and 1022. All sector ends are compared before any is
// written, so a refused record stays unchanged.
bool MftRecordReader::ApplyFixupTo(std::span<std::uint8_t> record)
{
    if (record.size() < kUsaCount + 2) return false;
    const std::size_t usa = at<std::uint16_t>(record, kUsaOffset);
    const std::size_t count = at<std::uint16_t>(record, kUsaCount);
    if (count < 2 || (count - 1) * ntfs::kFixupStride > record.size() || usa < kUsaCount + 2 ||
        usa + 2 * count > record.size())
        return false;
    const std::uint16_t number = at<std::uint16_t>(record, usa);
    // A torn write leaves a sector end without the record's number.
    for (std::size_t i = 1; i < count; ++i)
        if (at<std::uint16_t>(record, i * ntfs::kFixupStride - 2) != number) return false;
    for (std::size_t i = 1; i < count; ++i)
        std::memcpy(record.data() + i * ntfs::kFixupStride - 2, record.data() + usa + 2 * i, 2);
    return true;
}

std::uint16_t MftRecordReader::Flags() const
{
    return headerFlags(record_);
}

std::uint32_t MftRecordReader::RecordNumber() const
{
    return record_.size() >= kHeaderSize ? at<std::uint32_t>(record_, kRecordNumber) : 0;
}

bool MftRecordReader::IsExtension() const
{
    // The whole reference: the $MFT's extensions name record 0 with its sequence number.
    return record_.size() >= kHeaderSize && at<std::uint64_t>(record_, kBaseRecord) != 0;
}

// Keeps the low 48 bits, the record number, and drops the sequence number above them:
// 0x0003000000000025 gives 37. Zero can also mean an extension of record 0, which IsExtension
// tells apart.
std::uint64_t MftRecordReader::BaseRecord() const
{
    return record_.size() >= kHeaderSize ? at<std::uint64_t>(record_, kBaseRecord) & 0xFFFFFFFFFFFFull : 0;
}

}  // namespace recovery
