#pragma once

// What a volume's boot sector says about it: which file system it holds
// (or none, as a disk's partition table) and the figures the file system
// keeps there. Reads go through the volume's device; what is made of the
// figures is the volume's.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace recovery {

class VolumeDevice;

// File-system flags as Windows reports them for a volume.
inline constexpr std::uint32_t kNtfsVolumeFlags = 0x000700FF;
inline constexpr std::uint32_t kFatVolumeFlags = 0x00000006;

struct BootSectorFacts {
    enum class Holds { PartitionTable, Fat, Ntfs, Other };
    Holds holds = Holds::Other;
    // What Windows would report for the file system, by partition type.
    std::uint32_t fileSystemFlags = 0;
    std::optional<std::uint32_t> sectorsPerCluster;
    std::optional<std::uint64_t> serial;
    // FAT's 8-bit label; NTFS keeps its label in a file of its own.
    std::string label;
    // The volume's sectors as the boot sector counts them; 0 when it gives none.
    std::uint64_t sectors = 0;
};

// The facts of a boot sector whose file system is of partition type `type`
// (0: none was found in it).
BootSectorFacts AnalyseBootSector(std::span<const std::uint8_t> boot, std::int32_t type);

// Reads the volume's first two sectors, else its first alone, else NTFS's
// copy of its boot sector in the volume's last sector (a volume of
// `volumeBytes`); the bytes read, 0 when none could be. A failure is logged
// with the volume's name.
std::uint64_t ReadBootSectors(VolumeDevice& device, std::uint64_t volumeBytes, std::span<std::uint8_t, 1024> sectors,
                              const std::function<std::string()>& volumeName);

// A FAT32 volume's free bytes as its FSInfo sector keeps them; none for
// other file systems, or when the sector cannot be read or keeps no count.
std::optional<std::uint64_t> FsInfoFreeBytes(VolumeDevice& device, std::span<const std::uint8_t> boot,
                                             std::int32_t type, std::uint64_t volumeBytes);

// A label as views show it: without the spaces that pad it.
std::string TrimmedLabel(std::string_view text);

}  // namespace recovery
