/*
 * Lays out NTFS structures field by field in byte vectors, so that a test can set or damage a
 * field by its offset. NtfsRecord appends attributes behind a moving end offset, and its setters
 * return the record, so calls chain in the order the attributes are to lie. NtfsImage::setRecord
 * takes the record's on-disk form, with the fixup applied, and copies it to the slot named by the
 * number in its header. Index records are built and placed in one step. Integers are copied in
 * host byte order, which gives NTFS's layout on a little-endian machine.
 */
#pragma once

// Small NTFS volumes built byte by byte, for the reader's tests and fuzz
// targets: a boot sector, a $MFT of `records` records at cluster 16, a
// $Bitmap, a root folder, and whatever records a test adds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace recovery::testbytes {

// One file record, held without its fixup until onDisk() is called. Nothing checks the space left:
// the attributes and the four-byte end marker must fit in the size given.
class NtfsRecord {
public:
    // Flag bit 1 means in use and bit 2 a folder: 1 is a live file, 3 a live folder, 0 a deleted
    // file and 2 a deleted folder.
    explicit NtfsRecord(std::size_t size, std::uint32_t number, std::uint16_t flags = 1) : bytes_(size, 0)
    {
        std::memcpy(bytes_.data(), "FILE", 4);
        // A 1024-byte record needs three words here, the sequence number and one saved word per
        // sector. They fill bytes 48 to 53, so the attributes can start at 56.
        put16(4, 48);                                      // update-sequence array
        put16(6, static_cast<std::uint16_t>(size / 512 + 1));
        put16(20, 56);                                     // first attribute
        put16(22, flags);
        put32(28, static_cast<std::uint32_t>(size));
        put32(44, number);
        end_ = 56;
        put32(end_, 0xFFFFFFFF);
    }

    // Makes this an extension of another record. The default of 0 marks a base record, which is
    // listed in its own right.
    NtfsRecord& base(std::uint32_t record) { put32(32, record); return *this; }
    // The header's sequence number, bumped each time a record is reused.
    NtfsRecord& sequence(std::uint16_t number) { put16(16, number); return *this; }

    // With a nameLength only the length byte is set: the caller must then write the name and move
    // the value's offset behind it, as indexAllocation() does.
    NtfsRecord& resident(std::uint32_t type, const std::vector<std::uint8_t>& value, std::uint8_t nameLength = 0)
    {
        // Attribute lengths are multiples of eight: a five-byte value gives 24 + 5 = 29, rounded
        // up to 32.
        const std::size_t length = (24 + value.size() + 7) / 8 * 8;
        put32(end_, type);
        put32(end_ + 4, static_cast<std::uint32_t>(length));
        bytes_[end_ + 9] = nameLength;
        put32(end_ + 16, static_cast<std::uint32_t>(value.size()));
        put16(end_ + 20, 24);
        std::copy(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(end_ + 24));
        end_ += length;
        // The end marker lies where the next attribute's type goes, so appending overwrites it and
        // the record is complete after each call.
        put32(end_, 0xFFFFFFFF);
        return *this;
    }

    // `pairs` is the encoded run list, and startVcn is above 0 for a later piece of a stream split
    // over several records. The last-VCN and allocated-size fields stay 0.
    NtfsRecord& nonResident(std::uint32_t type, std::uint64_t realSize, const std::vector<std::uint8_t>& pairs,
                            std::uint64_t startVcn = 0)
    {
        // The extra byte leaves room for the zero that ends a run list, so callers may omit it:
        // three bytes of pairs give 64 + 3 + 1 = 68, rounded up to 72.
        const std::size_t length = (64 + pairs.size() + 1 + 7) / 8 * 8;
        put32(end_, type);
        put32(end_ + 4, static_cast<std::uint32_t>(length));
        bytes_[end_ + 8] = 1;
        put64(end_ + 16, startVcn);
        put16(end_ + 32, 64);
        put64(end_ + 48, realSize);
        put64(end_ + 56, realSize);  // all of it written
        std::copy(pairs.begin(), pairs.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(end_ + 64));
        end_ += length;
        put32(end_, 0xFFFFFFFF);
        return *this;
    }

    // A $FILE_NAME in a namespace (0 POSIX, 1 Win32, 2 DOS, 3 both).
    NtfsRecord& fileName(std::uint32_t parent, const std::u16string& name, std::uint8_t space = 1,
                         std::uint64_t size = 0)
    {
        // The name follows 66 fixed bytes, two bytes per UTF-16 unit: "$MFT" makes a value of 74
        // bytes. The length is one byte, so a name has at most 255 units.
        std::vector<std::uint8_t> value(66 + 2 * name.size(), 0);
        // Only the low 32 bits of the parent reference are set; its sequence number stays 0.
        std::memcpy(value.data(), &parent, 4);
        std::memcpy(value.data() + 48, &size, 8);
        value[64] = static_cast<std::uint8_t>(name.size());
        value[65] = space;
        for (std::size_t i = 0; i < name.size(); ++i) {
            value[66 + 2 * i] = static_cast<std::uint8_t>(name[i]);
            value[67 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
        }
        return resident(0x30, value);
    }

    // A folder's "$I30" index root whose entries name the records (file
    // references: the sequence number in the top 16 bits), in one node.
    NtfsRecord& indexRoot(const std::vector<std::uint64_t>& children)
    {
        constexpr std::size_t kEntry = 24;  // header and an eight-byte key
        // A 16-byte root header, a 16-byte node header, the entries, then a 16-byte closing entry.
        // Two children make 32 + 48 + 16 = 96 bytes, and the end counted from the node header is
        // 80.
        std::vector<std::uint8_t> value(32 + kEntry * children.size() + 16, 0);
        const auto set32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(value.data() + at, &v, 4); };
        set32(0, 0x30);
        set32(4, 1);
        set32(8, 4096);
        value[12] = 1;
        set32(16, 16);                                          // entries, from the node header
        set32(20, static_cast<std::uint32_t>(value.size() - 16));  // their end
        set32(24, static_cast<std::uint32_t>(value.size() - 16));
        for (std::size_t i = 0; i < children.size(); ++i) {
            const std::size_t at = 32 + i * kEntry;
            // Only the file reference is filled in. The eight-byte key stays zero, so these
            // entries carry no name or parent.
            std::memcpy(value.data() + at, &children[i], 8);
            value[at + 8] = kEntry;
            value[at + 10] = 8;
        }
        const std::size_t last = 32 + kEntry * children.size();
        // The closing entry has no key; flag 2 marks it as the last. With no children it is the
        // only entry.
        value[last + 8] = 16;
        value[last + 12] = 2;
        const std::size_t length = (32 + value.size() + 7) / 8 * 8;
        put32(end_, 0x90);
        put32(end_ + 4, static_cast<std::uint32_t>(length));
        bytes_[end_ + 9] = 4;
        put16(end_ + 10, 24);
        put32(end_ + 16, static_cast<std::uint32_t>(value.size()));
        put16(end_ + 20, 32);
        for (std::size_t c = 0; c < 4; ++c) bytes_[end_ + 24 + 2 * c] = static_cast<std::uint8_t>("$I30"[c]);
        std::copy(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(end_ + 32));
        end_ += length;
        put32(end_, 0xFFFFFFFF);
        return *this;
    }

    // The "$I30" index allocation over `pairs` and its bitmap, resident.
    NtfsRecord& indexAllocation(const std::vector<std::uint8_t>& pairs, std::uint64_t realSize,
                                const std::vector<std::uint8_t>& bitmap)
    {
        const std::size_t allocation = end_;
        // The eight zero bytes hold the place of the name "$I30", written next at offset 64. The
        // run list then starts at 72 instead of 64.
        nonResident(0xA0, realSize, std::vector<std::uint8_t>(8, 0));
        bytes_[allocation + 9] = 4;
        put16(allocation + 10, 64);
        name(allocation + 64);
        put16(allocation + 32, 72);
        std::copy(pairs.begin(), pairs.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(allocation + 72));
        // Recomputed because the name moved the run list: four bytes of pairs give 72 + 4 + 1 =
        // 77, rounded up to 80.
        const std::size_t length = (72 + pairs.size() + 1 + 7) / 8 * 8;
        put32(allocation + 4, static_cast<std::uint32_t>(length));
        end_ = allocation + length;
        put32(end_, 0xFFFFFFFF);
        const std::size_t map = end_;
        std::vector<std::uint8_t> value(8, 0);
        // Again eight zero bytes stand in for the name; the bitmap itself goes behind it at offset
        // 32, and its true length replaces the 8 set here.
        resident(0xB0, value, 4);
        put16(map + 10, 24);
        name(map + 24);
        put16(map + 20, 32);
        put32(map + 16, static_cast<std::uint32_t>(bitmap.size()));
        std::copy(bitmap.begin(), bitmap.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(map + 32));
        const std::size_t mapLength = (32 + bitmap.size() + 7) / 8 * 8;
        put32(map + 4, static_cast<std::uint32_t>(mapLength));
        end_ = map + mapLength;
        put32(end_, 0xFFFFFFFF);
        return *this;
    }

    // The bytes as on disk: every 512-byte stride ends in the sequence number.
    std::vector<std::uint8_t> onDisk(std::uint16_t number = 0x0101) const
    {
        // Works on a copy, so the record can still be changed and written out again.
        std::vector<std::uint8_t> out = bytes_;
        std::memcpy(out.data() + 48, &number, 2);
        for (std::size_t i = 1; i <= out.size() / 512; ++i) {
            // The original word must be saved before the sequence number replaces it. In a
            // 1024-byte record the words at 510 and 1022 move to 50 and 52.
            std::memcpy(out.data() + 48 + 2 * i, out.data() + i * 512 - 2, 2);
            std::memcpy(out.data() + i * 512 - 2, &number, 2);
        }
        return out;
    }

    // For damage done before the fixup: the record still passes the sector check, so the reader
    // gets as far as the broken field.
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    void put16(std::size_t at, std::uint16_t v) { std::memcpy(bytes_.data() + at, &v, 2); }
    void put32(std::size_t at, std::uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
    void put64(std::size_t at, std::uint64_t v) { std::memcpy(bytes_.data() + at, &v, 8); }
    void name(std::size_t at)
    {
        // Sets the low bytes only; the high bytes are already zero from the placeholder value.
        for (std::size_t c = 0; c < 4; ++c) bytes_[at + 2 * c] = static_cast<std::uint8_t>("$I30"[c]);
    }

    std::vector<std::uint8_t> bytes_;
    // Offset of the end marker, where the next attribute begins.
    std::size_t end_ = 56;
};

// A 256 KiB volume. The $MFT takes clusters 16 to 79, so a test's own data belongs at cluster 80
// or above.
class NtfsImage {
public:
    static constexpr std::uint32_t kClusterBytes = 512;
    static constexpr std::uint32_t kClusters = 512;
    static constexpr std::uint32_t kMftCluster = 16;
    static constexpr std::uint32_t kRecords = 32;
    static constexpr std::size_t kRecordSize = 1024;

    NtfsImage() : bytes(std::size_t{kClusters} * kClusterBytes, 0)
    {
        std::memcpy(bytes.data() + 3, "NTFS    ", 8);
        put16(11, 512);
        bytes[13] = 1;
        put64(40, kClusters);
        put64(48, kMftCluster);
        put64(56, 2);
        // A negative count is a power of two: 0xF6 is -10, so a file record has 2^10 = 1024 bytes.
        bytes[64] = 0xF6;
        bytes[68] = 1;
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        const std::uint8_t mftClusters = kRecords * kRecordSize / kClusterBytes;
        // One run: 64 clusters from cluster 16, each in a single byte.
        setRecord(NtfsRecord(kRecordSize, 0).fileName(5, u"$MFT").nonResident(
            0x80, kRecords * kRecordSize, {0x11, mftClusters, kMftCluster}));
        std::vector<std::uint8_t> bitmap(kClusters / 8, 0);
        // Marks clusters 0 to 79 in use. Clusters that tests fill later stay free in this bitmap,
        // even those of live files.
        for (std::uint32_t c = 0; c < kMftCluster + mftClusters; ++c) bitmap[c / 8] |= 1 << (c % 8);
        setRecord(NtfsRecord(kRecordSize, 5, 3).fileName(5, u"."));
        setRecord(NtfsRecord(kRecordSize, 6).fileName(5, u"$Bitmap").resident(0x80, bitmap));
    }

    // Replaces what the slot held, so a test can set record 0 or 5 anew. The number must be below
    // kRecords to land inside the $MFT.
    void setRecord(const NtfsRecord& record)
    {
        const auto disk = record.onDisk();
        std::uint32_t number = 0;
        std::memcpy(&number, disk.data() + 44, 4);
        std::memcpy(bytes.data() + RecordOffset(number), disk.data(), disk.size());
    }

    static std::size_t RecordOffset(std::uint32_t number)
    {
        return std::size_t{kMftCluster} * kClusterBytes + number * kRecordSize;
    }

    void fillCluster(std::uint32_t cluster, std::uint8_t value)
    {
        std::memset(bytes.data() + std::size_t{cluster} * kClusterBytes, value, kClusterBytes);
    }

    // An index record ("INDX", `size` bytes) at `cluster` whose one node
    // names the file references, as on disk (fixups applied).
    void setIndexRecord(std::uint32_t cluster, const std::vector<std::uint64_t>& children, std::size_t size = 4096)
    {
        std::vector<std::uint8_t> record(size, 0);
        const auto set16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(record.data() + at, &v, 2); };
        const auto set32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(record.data() + at, &v, 4); };
        std::memcpy(record.data(), "INDX", 4);
        const std::size_t strides = size / 512;
        set16(4, 40);
        set16(6, static_cast<std::uint16_t>(strides + 1));
        // Node offsets count from the header at 24. One child ends the entries at 64 + 24 + 16 =
        // 104, stored as 80.
        const std::size_t header = 24, first = 64, entry = 24;
        set32(header, static_cast<std::uint32_t>(first - header));
        const std::size_t end = first + entry * children.size() + 16;
        set32(header + 4, static_cast<std::uint32_t>(end - header));
        set32(header + 8, static_cast<std::uint32_t>(size - header));
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::memcpy(record.data() + first + i * entry, &children[i], 8);
            record[first + i * entry + 8] = entry;
            record[first + i * entry + 10] = 8;
        }
        record[end - 16 + 8] = 16;
        record[end - 16 + 12] = 2;
        const std::uint16_t number = 0x0202;
        set16(40, number);
        for (std::size_t i = 1; i <= strides; ++i) {
            // As for file records, save first and then overwrite. The nine words of a 4096-byte
            // record take bytes 40 to 57, clear of the entries at 64.
            std::memcpy(record.data() + 40 + 2 * i, record.data() + i * 512 - 2, 2);
            set16(i * 512 - 2, number);
        }
        std::memcpy(bytes.data() + std::size_t{cluster} * kClusterBytes, record.data(), size);
    }

    std::vector<std::uint8_t> bytes;

private:
    void put16(std::size_t at, std::uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
    void put64(std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }
};

}  // namespace recovery::testbytes
