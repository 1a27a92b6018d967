#pragma once

// A FAT12/16/32 volume built byte by byte in memory, for tests and fuzz
// seeds: a boot sector, the tables, a root folder and clusters that the
// test fills with entries and data.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tests/recovery/engine/RecordBytes.h"

namespace recovery::testbytes {

class FatImage {
public:
    enum Kind { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

    struct Geometry {
        Kind kind = Fat16;
        std::uint32_t bytesPerSector = 512;
        std::uint32_t sectorsPerCluster = 1;
        std::uint32_t totalSectors = 4096;
        std::uint32_t sectorsPerFat = 16;
        std::uint32_t rootEntries = 64;   // FAT12/16
        std::uint32_t rootCluster = 2;    // FAT32
    };

    explicit FatImage(Geometry g) : g_(g), bytes(std::size_t{g.totalSectors} * g.bytesPerSector, 0)
    {
        Bytes& b = bytes;
        put(b, 0, {0xEB, 0x3C, 0x90});
        put(b, 3, ascii("MKFS.FAT"));
        put(b, 11, le16(static_cast<std::uint16_t>(g.bytesPerSector)));
        b[13] = static_cast<std::uint8_t>(g.sectorsPerCluster);
        put(b, 14, le16(1));  // reserved sectors
        b[16] = 2;            // tables
        if (g.totalSectors < 0x10000) put(b, 19, le16(static_cast<std::uint16_t>(g.totalSectors)));
        else put(b, 32, le32(g.totalSectors));
        if (g.kind == Fat32) {
            put(b, 36, le32(g.sectorsPerFat));
            put(b, 44, le32(g.rootCluster));
            put(b, 82, ascii("FAT32   "));
        } else {
            put(b, 17, le16(static_cast<std::uint16_t>(g.rootEntries)));
            put(b, 22, le16(static_cast<std::uint16_t>(g.sectorsPerFat)));
            put(b, 54, ascii(g.kind == Fat12 ? "FAT12   " : "FAT16   "));
        }
        put(b, 510, {0x55, 0xAA});
        SetFat(0, 0xFFFFFF8);
        SetFat(1, 0xFFFFFFF);
        if (g.kind == Fat32) SetFat(g.rootCluster, 0xFFFFFFF);
    }

    std::size_t ClusterBytes() const { return std::size_t{g_.bytesPerSector} * g_.sectorsPerCluster; }
    std::size_t RootAt() const { return std::size_t{g_.bytesPerSector} * (1 + 2 * g_.sectorsPerFat); }
    std::size_t DataAt() const
    {
        const std::size_t rootBytes =
            g_.kind == Fat32 ? 0 : (g_.rootEntries * 32 + g_.bytesPerSector - 1) / g_.bytesPerSector * g_.bytesPerSector;
        return RootAt() + rootBytes;
    }
    std::size_t ClusterAt(std::uint32_t cluster) const { return DataAt() + (cluster - 2) * ClusterBytes(); }
    // Where entry `index` of the root folder lies.
    std::size_t RootEntryAt(std::size_t index) const
    {
        return g_.kind == Fat32 ? ClusterAt(g_.rootCluster) + 32 * index : RootAt() + 32 * index;
    }

    // Entry n of the first table (the end-of-chain marks are masked to the kind).
    void SetFat(std::uint32_t n, std::uint32_t value)
    {
        const std::size_t table = std::size_t{g_.bytesPerSector};
        switch (g_.kind) {
        case Fat12: {
            value &= 0xFFF;
            const std::size_t at = table + n * 3 / 2;
            std::uint16_t pair = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
            pair = n % 2 == 0 ? static_cast<std::uint16_t>((pair & 0xF000) | value)
                              : static_cast<std::uint16_t>((pair & 0x000F) | value << 4);
            put(bytes, at, le16(pair));
            break;
        }
        case Fat16:
            put(bytes, table + 2 * n, le16(static_cast<std::uint16_t>(value)));
            break;
        case Fat32:
            put(bytes, table + 4 * n, le32(value & 0x0FFFFFFF));
            break;
        }
    }
    std::uint32_t EndOfChain() const { return g_.kind == Fat12 ? 0xFFF : g_.kind == Fat16 ? 0xFFFF : 0x0FFFFFFF; }
    // Links the clusters into one chain ending in an end-of-chain mark.
    void Chain(std::initializer_list<std::uint32_t> clusters)
    {
        const std::uint32_t* c = clusters.begin();
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i) SetFat(c[i], c[i + 1]);
        SetFat(*(clusters.end() - 1), EndOfChain());
    }

    // An 8.3 entry; `name11` is the padded 11-byte name.
    void Entry(std::size_t at, std::string_view name11, std::uint8_t attributes, std::uint32_t cluster,
               std::uint32_t size, std::uint8_t tenths = 0)
    {
        put(bytes, at, ascii(name11.substr(0, 11)));
        bytes[at + 11] = attributes;
        bytes[at + 13] = tenths;
        put(bytes, at + 14, le16(0x6000));  // 12:00:00
        put(bytes, at + 16, le16(0x5865));  // 2024-03-05
        put(bytes, at + 18, le16(0x5865));
        put(bytes, at + 20, le16(static_cast<std::uint16_t>(cluster >> 16)));
        put(bytes, at + 22, le16(0x6000));
        put(bytes, at + 24, le16(0x5865));
        put(bytes, at + 26, le16(static_cast<std::uint16_t>(cluster)));
        put(bytes, at + 28, le32(size));
    }
    // A long-name entry holding 13 characters of `part` (zero-terminated and
    // padded with 0xFFFF when shorter).
    void LongName(std::size_t at, std::uint8_t sequence, std::string_view part)
    {
        bytes[at] = sequence;
        bytes[at + 11] = 0x0F;
        static constexpr std::size_t offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < 13; ++i) {
            const std::uint16_t unit = i < part.size() ? static_cast<std::uint8_t>(part[i]) : i == part.size() ? 0 : 0xFFFF;
            put(bytes, at + offsets[i], le16(unit));
        }
    }
    // Fills a cluster with its own number, so misplaced reads show.
    void Stamp(std::uint32_t cluster)
    {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(ClusterAt(cluster)), ClusterBytes(),
                    static_cast<std::uint8_t>(cluster));
    }

    Geometry g_;
    Bytes bytes;
};

}  // namespace recovery::testbytes
