// How the NTFS reader reads a found object's data: its file record,
// loaded with its extension records and kept for the next read (recovery
// reads one object chunk by chunk), then its runs.

#include "recovery/engine/ntfs/FileSystemNTFS.h"

#include <algorithm>
#include <cstring>

#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

// The block of neighbouring records readRecordNear reads at once.
constexpr std::uint64_t kRecordBlockBytes = 32 * 1024;

}  // namespace

// Serves a record from the cached block, reloading the block when the number lies outside it.
// Blocks start at multiples of their size: with 1024-byte records a block holds 32, and record 70
// loads 64 to 95, or fewer at the end of the table.
bool CFileSystem_NTFS::readRecordNear(std::uint64_t number, std::span<std::uint8_t> buffer)
{
    if (!mft_ || buffer.size() < recordSize_) return false;
    const std::uint64_t limit = recordCount_ != 0 ? recordCount_ : mft_->DataSize() / recordSize_;
    if (number >= limit) return false;
    RecordBlock& block = recordBlock_;
    if (number < block.first || number - block.first >= block.count) {
        const std::uint64_t perBlock = std::max<std::uint64_t>(1, kRecordBlockBytes / recordSize_);
        block.first = number / perBlock * perBlock;
        block.bytes.resize(std::min(perBlock, limit - block.first) * recordSize_);
        // Only records read completely count, so after a short read the missing ones are never
        // served from stale bytes.
        block.count = mft_->ReadData(block.first * recordSize_, block.bytes.size(), block.bytes) / recordSize_;
        // A block cut short by a bad sector: the record alone, as before.
        if (number - block.first >= block.count) return ReadRecord(number, buffer);
    }
    const auto record = buffer.first(recordSize_);
    std::memcpy(record.data(), block.bytes.data() + (number - block.first) * recordSize_, recordSize_);
    // The buffer is already overwritten when this check turns the record down, so its content
    // means nothing after false.
    return recordNamesItself(record, number);
}

bool CFileSystem_NTFS::ReadObjectClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer)
{
    // The span holds the first sector and the byte count; a read that returns fewer bytes counts
    // as failed.
    const auto span = clusterSpan(lcn, count, buffer.size());
    return span && readAhead_.Read(buffer.first(span->second), span->first, span->second / kSectorSize) ==
                       span->second;
}

// ReadObjectClusters reads through readAhead_, which stays held from here until EndReadAhead.
void CFileSystem_NTFS::BeginReadAhead()
{
    readAhead_.Hold();
}

void CFileSystem_NTFS::EndReadAhead()
{
    readAhead_.Release();
}

std::uint32_t CFileSystem_NTFS::FileRead(const FoundObject& object, std::span<std::uint8_t> buffer,
                                         std::uint64_t offset, std::uint32_t size)
{
    if (size == 0) return 0;
    // A raw find has no file record to consult, so its bytes come straight from the volume,
    // without the lock.
    if (object.Is(found_flags::kRawFind)) {
        const std::uint32_t read = volume_.FileRead(object, buffer, offset, size);
        if (read == 0) LogCurrentError("CFileSystem_NTFS.FileRead: Can't read record at %I64d", object.offset);
        return read;
    }
    // Held until the read is done, not just for the lookup: the reader belongs to the one-object
    // cache, and a call for another object would reload it midway.
    std::lock_guard lock(readMutex_);
    MftRecordReader* reader = objectRecord(object);
    return reader ? static_cast<std::uint32_t>(reader->ReadData(offset, size, buffer)) : 0;
}

ObjectDataLimit CFileSystem_NTFS::DataLimit(const FoundObject& object)
{
    std::lock_guard lock(readMutex_);
    MftRecordReader* reader = objectRecord(object);
    // An unreadable record means no bytes can be recovered, whatever size the object claims.
    if (!reader) return {0, false};
    ObjectDataLimit limit{reader->MappedBytes(), reader->Encrypted(), reader->HasHoles(), reader->Compressed()};
    if (!reader->UnreadExtensions().empty())
        limit.why = "its extension record " + std::to_string(reader->UnreadExtensions().front()) + " could not be read";
    // An image cut short: the data before its end is there, the rest is not.
    const std::uint64_t present = volume_.size != 0 ? volume_.size.load() / bytesPerCluster_ : clusterCount_;
    // Resident data sits inside the record, so a cut in the clusters does not shorten it.
    if (claimedClusters_ > present && reader->NonResident() && !reader->Compressed())
        if (const std::uint64_t before = reader->BytesBelow(present); before < limit.bytes) {
            // If 20 clusters of 4096 bytes are mapped and the first 15 are present, the limit
            // falls from 81920 to 61440. The reason replaces one set above, and pastEnd lets
            // CRecovery keep the beginning instead of leaving the file out.
            limit.bytes = before;
            limit.why = "the rest lies past the end of the image, which is cut short";
            limit.pastEnd = true;
        }
    return limit;
}

std::optional<std::uint64_t> CFileSystem_NTFS::UsedBytes(const FoundObject& object, std::uint64_t size)
{
    if (object.Is(found_flags::kRawFind)) return std::nullopt;
    std::lock_guard lock(readMutex_);
    MftRecordReader* reader = objectRecord(object);
    return reader ? reader->UsedBytes(size) : std::nullopt;
}

DataExtent CFileSystem_NTFS::ExtentAt(const FoundObject& object, std::uint64_t offset)
{
    if (object.Is(found_flags::kRawFind)) return {};
    std::lock_guard lock(readMutex_);
    MftRecordReader* reader = objectRecord(object);
    return reader ? reader->ExtentAt(offset) : DataExtent{};
}

std::optional<DataRecord> CFileSystem_NTFS::DataRecordOf(const FoundObject& object) const
{
    if (object.Is(found_flags::kRawFind)) return std::nullopt;
    return recordOf(object);
}

DataRecord CFileSystem_NTFS::recordOf(const FoundObject& object)
{
    // A record the search found outside the $MFT is read where it lies.
    if (object.typeId == 24 && object.offset != 0) return {object.id, object.offset};
    // Without an offset the record is looked up in the $MFT by its number.
    return {object.id, std::nullopt};
}

// The caller must hold readMutex_, and the pointer is good only until a call for another object.
// Null means the record could not be read or loaded.
MftRecordReader* CFileSystem_NTFS::objectRecord(const FoundObject& object)
{
    const std::optional<std::int64_t> at = recordOf(object).offset;
    const bool atOffset = at.has_value();
    // -1 stands for a record read by number. It cannot be confused with a real position, because
    // negative offsets are refused before anything is cached.
    const std::int64_t key = at.value_or(-1);
    ReadCache& cache = readCache_;
    if (!cache.loaded || cache.id != object.id || cache.offset != key) {
        // Cleared before the buffer is touched: if a step below fails, the next call loads again
        // instead of returning a half-filled reader.
        cache.loaded = false;
        // The reader and the record's buffer serve object after object.
        cache.record.resize(recordSize_);
        std::span<std::uint8_t> record(cache.record);
        if (atOffset) {
            if (object.offset < 0 || object.offset % kSectorSize != 0 ||
                volume_.ReadSectors(record, static_cast<std::uint64_t>(object.offset) / kSectorSize,
                                    recordSize_ / kSectorSize) != recordSize_) {
                LogCurrentError("CFileSystem_NTFS.FileRead: Can't read record at %I64d", object.offset);
                return nullptr;
            }
        } else if (object.id < 0 || !readRecordNear(static_cast<std::uint64_t>(object.id), record)) {
            LogCurrent("CFileSystem_NTFS.FileRead: Can't read record", LogLevel::Error);
            return nullptr;
        }
        if (!cache.reader) {
            cache.reader = std::make_unique<MftRecordReader>(*this);
            cache.reader->ReadThroughOwnerReadAhead();
        }
        if (!cache.reader->Load(record)) return nullptr;
        // Needs the loaded base record. Extension records it could not read do not fail the load;
        // DataLimit reports them through UnreadExtensions.
        cache.reader->MergeAttributeList();
        cache.id = object.id;
        cache.offset = key;
        cache.loaded = true;
    }
    return cache.reader.get();
}

}  // namespace recovery
