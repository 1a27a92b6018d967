// How a volume reads a found object's data: through its file-system
// reader for the types it reads, else as raw sectors; and what of the data
// the volume can hold.

#include "recovery/engine/volume/Volume.h"

#include <algorithm>
#include <cstring>

#include "recovery/engine/common/ProgramLog.h"

namespace recovery {
namespace {

// An object's data that failed to read is read again in pieces of this
// size, and a piece that fails sector by sector.
constexpr std::uint64_t kObjectPieceBytes = 64 * 1024;

// Reads [from, to) of the buffer, the object's data from `offset`, in
// pieces aligned to `piece` bytes of the data; a piece that fails is read
// again sector by sector, and a sector that fails is zeros, named. False
// where the data ends (read.bytes then says where).
bool readObjectPieces(CVolume& volume, const FoundObject& object, std::span<std::uint8_t> buffer,
                      std::uint64_t offset, std::uint64_t from, std::uint64_t to, std::uint64_t piece,
                      SalvagedRead& read)
{
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t position = offset + at;
        const std::uint64_t end = std::min(to, at + piece - position % piece);
        const auto length = static_cast<std::uint32_t>(end - at);
        const std::uint64_t failedBefore = VolumeDevice::UnreadableReadsOnThisThread();
        const std::uint32_t got =
            std::min(length, volume.ReadObjectData(object, buffer.subspan(static_cast<std::size_t>(at)), position, length));
        if (got < length) {
            if (VolumeDevice::UnreadableReadsOnThisThread() == failedBefore) {
                read.bytes = at + got;
                return false;
            }
            if (piece > kSectorSize) {
                if (!readObjectPieces(volume, object, buffer, offset, at + got, end, kSectorSize, read)) return false;
            } else {
                std::memset(buffer.data() + at + got, 0, length - got);
                AppendRange(read.unreadable, position + got, offset + end);
            }
        }
        at = end;
    }
    return true;
}

}  // namespace

std::uint32_t CVolume::FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                std::uint32_t size)
{
    if (size == 0) return 0;
    if (object.offset < 0) return 0;
    const std::uint64_t start = static_cast<std::uint64_t>(object.offset) + offset;
    const std::uint64_t sector = start / kSectorSize;
    const std::uint64_t count = size / kSectorSize + (size % kSectorSize ? 1 : 0);
    const std::uint64_t read = ReadSectors(buffer, sector, count);
    if (read == 0) {
        LogCurrentError("CVolume::FileRead: Can't read sector at: %I64d", static_cast<std::int64_t>(sector));
        return 0;
    }
    // A short read (the end of the device) gives only the bytes that came.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, read));
}

std::uint32_t CVolume::ReadObjectData(const FoundObject& object, std::span<std::uint8_t> buffer,
                                      std::uint64_t offset, std::uint32_t size)
{
    const auto reader = FileSystem();
    switch (reader ? reader->PartitionType() : 0) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->FileRead(object, buffer, offset, size);
    default:
        return FileRead(object, buffer, offset, size);
    }
}

SalvagedRead CVolume::ReadObjectDataSalvaging(const FoundObject& object, std::span<std::uint8_t> buffer,
                                              std::uint64_t offset, std::uint32_t size)
{
    size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, buffer.size()));
    const std::uint64_t failedBefore = VolumeDevice::UnreadableReadsOnThisThread();
    const std::uint32_t got = std::min(size, ReadObjectData(object, buffer, offset, size));
    SalvagedRead read{got, {}};
    // Short with no sector that failed: the data ends there.
    if (got == size || VolumeDevice::UnreadableReadsOnThisThread() == failedBefore) return read;
    if (readObjectPieces(*this, object, buffer, offset, got, size, kObjectPieceBytes, read)) read.bytes = size;
    return read;
}

ObjectDataLimit CVolume::DataLimitOf(const FoundObject& object)
{
    ObjectDataLimit limit;
    const auto reader = FileSystem();
    switch (reader ? reader->PartitionType() : 0) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        if (!object.Is(found_flags::kRawFind)) limit = reader->DataLimit(object);
        break;
    default:
        break;
    }
    const std::uint64_t bytes = Bytes();
    // A raw find starts inside the volume and ends with it.
    const bool raw = object.Is(found_flags::kRawFind) && object.offset > 0;
    const std::uint64_t start = raw ? static_cast<std::uint64_t>(object.offset) : 0;
    // A volume of unknown size bounds nothing. Holes take no room on it, and
    // compressed data less than it reads as, so only the clusters such data
    // uses are bound (StoredBytesOf).
    if (bytes != 0 && !limit.holes && !limit.packed) limit.bytes = std::min(limit.bytes, bytes > start ? bytes - start : 0);
    return limit;
}

DataExtent CVolume::ExtentOf(const FoundObject& object, std::uint64_t offset)
{
    const auto reader = FileSystem();
    if (!reader || object.Is(found_flags::kRawFind)) return {};
    switch (reader->PartitionType()) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->ExtentAt(object, offset);
    default:
        return {};
    }
}

std::optional<DataRecord> CVolume::DataRecordOf(const FoundObject& object)
{
    const auto reader = FileSystem();
    if (!reader || object.Is(found_flags::kRawFind)) return std::nullopt;
    switch (reader->PartitionType()) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->DataRecordOf(object);
    default:
        return std::nullopt;
    }
}

std::uint64_t CVolume::StoredBytesOf(const FoundObject& object, std::uint64_t size)
{
    const auto reader = FileSystem();
    if (reader && !object.Is(found_flags::kRawFind)) {
        switch (reader->PartitionType()) {
        case 1: case 4: case 6: case 7: case 11: case 17:
            if (const auto used = reader->UsedBytes(object, size)) return *used;
            break;
        default:
            break;
        }
    }
    return WrittenBytesOf(object, size);
}

std::uint64_t CVolume::WrittenBytesOf(const FoundObject& object, std::uint64_t size)
{
    std::uint64_t written = 0;
    for (std::uint64_t at = 0; at < size;) {
        const DataExtent extent = ExtentOf(object, at);
        // An extent that does not move on is taken as data to the end.
        const std::uint64_t end = extent.end > at ? std::min(extent.end, size) : size;
        if (!extent.hole) written += end - at;
        at = end;
    }
    return written;
}

}  // namespace recovery
