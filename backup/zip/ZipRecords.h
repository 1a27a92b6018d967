/*
 * Maps the fixed part of the ZIP headers and end records onto plain byte arrays, with numbers read
 * and written byte by byte in little-endian order. A record is read from or written to a stream as
 * its raw bytes, and its fields are reached through the offset constants of the namespace that
 * goes with it. Because no struct is laid over the data, host byte order, padding and alignment
 * play no part.
 */
#pragma once

// The on-disk ZIP records as byte images with explicit little-endian access.
// Offsets follow PKWARE's application note; sizes are checked at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ziprec {

// The low byte comes first in memory: the bytes 34 12 give 0x1234. The pointer needs no alignment,
// but two bytes must be readable there.
inline std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p)
{
    // Two 32-bit halves, the low one first. The high half is widened before its shift, since
    // shifting a 32-bit value by 32 is undefined.
    return std::uint64_t(Get32(p)) | (std::uint64_t(Get32(p + 4)) << 32);
}
inline void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v)
{
    // Byte i takes bits 8*i and up, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A fixed-size record: its bytes and typed access by offset.
template <std::size_t N>
struct Record {
    static constexpr std::size_t kSize = N;
    // Starts as zeros, so a field that a writer does not set goes out as 0.
    std::array<std::uint8_t, N> bytes{};

    // The offset is not checked against N: it has to come from the constants that belong to this
    // record, and the width must be the field's own.
    std::uint16_t u16(std::size_t at) const { return Get16(bytes.data() + at); }
    std::uint32_t u32(std::size_t at) const { return Get32(bytes.data() + at); }
    std::uint64_t u64(std::size_t at) const { return Get64(bytes.data() + at); }
    void set16(std::size_t at, std::uint16_t v) { Put16(bytes.data() + at, v); }
    void set32(std::size_t at, std::uint32_t v) { Put32(bytes.data() + at, v); }
    void set64(std::size_t at, std::uint64_t v) { Put64(bytes.data() + at, v); }
};

namespace local {
inline constexpr std::size_t Signature = 0, VersionNeeded = 4, Flags = 6, Method = 8, DateTime = 10, Crc = 14,
                             CompressedSize = 18, UncompressedSize = 22, NameLength = 26, ExtraLength = 28;
}
using LocalHeader = Record<30>;

namespace central {
inline constexpr std::size_t Signature = 0, VersionMadeBy = 4, VersionNeeded = 6, Flags = 8, Method = 10,
                             DateTime = 12, Crc = 16, CompressedSize = 20, UncompressedSize = 24, NameLength = 28,
                             ExtraLength = 30, CommentLength = 32, DiskNumberStart = 34, InternalAttributes = 36,
                             ExternalAttributes = 38, RelativeOffset = 42;
}
using CentralHeader = Record<46>;

namespace endrec {
inline constexpr std::size_t Signature = 0, ThisDisk = 4, CentralStartDisk = 6, EntriesThisDisk = 8,
                             TotalEntries = 10, CentralDirSize = 12, CentralDirOffset = 16, CommentLength = 20;
}
using EndRecord = Record<22>;

namespace zip64end {
inline constexpr std::size_t Signature = 0, RecordSize = 4, VersionMadeBy = 12, VersionNeeded = 14, ThisDisk = 16,
                             CentralStartDisk = 20, EntriesThisDisk = 24, TotalEntries = 32, CentralDirSize = 40,
                             CentralDirOffset = 48;
}
using Zip64EndRecord = Record<56>;

namespace locator {
inline constexpr std::size_t Signature = 0, EndRecordDisk = 4, EndRecordOffset = 8, TotalDisks = 16;
}
using Zip64Locator = Record<20>;

// The ZIP64 extended information block as the entry keeps it: tag, size and
// the four wide values, whichever of them the block carries.
namespace zip64info {
// These are fixed places in memory. On disk the values that are present follow one another without
// gaps, so a block from an archive cannot simply be copied into this record.
inline constexpr std::size_t Tag = 0, BlockSize = 2, UncompressedSize = 4, CompressedSize = 12, RelativeOffset = 20,
                             DiskNumberStart = 28;
}
using Zip64Info = Record<32>;

// The array must be the whole object: the records are passed to streams as kSize raw bytes.
static_assert(sizeof(LocalHeader) == 30);
static_assert(sizeof(CentralHeader) == 46);
static_assert(sizeof(EndRecord) == 22);
static_assert(sizeof(Zip64EndRecord) == 56);
static_assert(sizeof(Zip64Locator) == 20);
static_assert(sizeof(Zip64Info) == 32);
// The last field's offset plus its width must end exactly at the record's size, here 28 + 2 = 30.
// This catches a shifted offset list or a wrong record size.
static_assert(local::ExtraLength + 2 == LocalHeader::kSize);
static_assert(central::RelativeOffset + 4 == CentralHeader::kSize);
static_assert(endrec::CommentLength + 2 == EndRecord::kSize);
static_assert(zip64end::CentralDirOffset + 8 == Zip64EndRecord::kSize);
static_assert(locator::TotalDisks + 4 == Zip64Locator::kSize);
static_assert(zip64info::DiskNumberStart + 4 == Zip64Info::kSize);

inline constexpr std::uint16_t kZip64Tag = 0x0001;
// A 32-bit or 16-bit field with all bits set says that the real value is in the ZIP64 data, so
// these two values cannot be stored as ordinary numbers.
inline constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kMarker16 = 0xFFFF;

}  // namespace ziprec
