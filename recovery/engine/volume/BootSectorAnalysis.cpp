/*
 * Gets a volume's boot sector and turns it into facts about the file system it holds.
 * ReadBootSectors fetches the bytes, falling back to fewer sectors and then to a copy.
 * AnalyseBootSector picks the field offsets by partition type and reads the figures as they stand,
 * without judging them. FsInfoFreeBytes goes further for FAT32: it has FatLayout check the boot
 * sector, then reads the sector that layout points to.
 */
#include "recovery/engine/volume/BootSectorAnalysis.h"

#include <cstring>

#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/volume/FatLayout.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/image/VolumeDevice.h"

namespace recovery {
namespace {

constexpr int kBootSectorNotReadId = 173;

// An 8-bit label of the boot sector (the system code page is Windows-1252 here).
std::string labelText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b == 0) break;
        if (b < 0x80) text.push_back(static_cast<char>(b));
        else {
            // A byte from 0x80 up becomes the two-byte UTF-8 form of the code point with the same
            // number: 0xE9 gives 0xC3 0xA9.
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return TrimmedLabel(text);
}

}  // namespace

// Only the spaces at both ends go, those inside stay; a label of nothing but spaces becomes empty.
std::string TrimmedLabel(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// `boot` must hold at least 82 bytes: the furthest field, the FAT32 label, takes bytes 71 to 81.
BootSectorFacts AnalyseBootSector(std::span<const std::uint8_t> boot, std::int32_t type)
{
    BootSectorFacts facts;
    if (type != 0 && boot[13] != 0) facts.sectorsPerCluster = boot[13];
    const auto fat = [&](std::size_t serialAt, std::size_t labelAt) {
        facts.holds = BootSectorFacts::Holds::Fat;
        facts.fileSystemFlags = kFatVolumeFlags;
        if (const auto s = loadLe<std::uint32_t>(boot.data() + serialAt); s != 0) facts.serial = s;
        facts.label = labelText(boot.subspan(labelAt, 11));
        const auto large = loadLe<std::uint32_t>(boot.data() + 32);
        // The 32-bit count wins; the 16-bit one at 19 serves when it is zero.
        facts.sectors = large != 0 ? large : loadLe<std::uint16_t>(boot.data() + 19);
    };
    switch (type) {
    case 0:
        facts.holds = BootSectorFacts::Holds::PartitionTable;
        break;
    case 1: case 4: case 6: case 14: case 17: case 134:
        fat(39, 43);
        break;
    case 11: case 12: case 139: case 140:
        fat(67, 71);
        break;
    case 7: case 135:
        facts.holds = BootSectorFacts::Holds::Ntfs;
        facts.fileSystemFlags = kNtfsVolumeFlags;
        if (loadLe<std::uint32_t>(boot.data() + 76) != 0) facts.serial = loadLe<std::uint64_t>(boot.data() + 72);
        facts.sectors = loadLe<std::uint64_t>(boot.data() + 40);
        break;
    default:
        break;
    }
    return facts;
}

std::uint64_t ReadBootSectors(VolumeDevice& device, std::uint64_t volumeBytes, std::span<std::uint8_t, 1024> sectors,
                              const std::function<std::string()>& volumeName)
{
    std::uint64_t read = device.ReadSectors(sectors, 0, 2);
    // A bad second sector fails the double read, so the first is tried alone; the returned size
    // tells the caller how much of the buffer is filled.
    if (read == 0) read = device.ReadSectors(sectors.first(kSectorSize), 0, 1);
    if (read != 0) return read;
    LogCurrentError(GetTranslatedString(kBootSectorNotReadId), volumeName());
    // NTFS keeps a copy of its boot sector in the volume's last sector.
    const auto first = sectors.first(kSectorSize);
    // With fewer than two sectors the last would be the first again. The file system's name and
    // the 0x55 0xAA mark are both required, as the last sector of a volume that is not NTFS may
    // hold anything.
    if (volumeBytes / kSectorSize >= 2 && device.ReadSectors(first, volumeBytes / kSectorSize - 1, 1) == kSectorSize &&
        std::memcmp(first.data() + 3, "NTFS    ", 8) == 0 && first[510] == 0x55 && first[511] == 0xAA) {
        LogCurrent("The boot sector could not be read; its copy in the volume's last sector was used", LogLevel::Error);
        return kSectorSize;
    }
    return 0;
}

std::optional<std::uint64_t> FsInfoFreeBytes(VolumeDevice& device, std::span<const std::uint8_t> boot,
                                             std::int32_t type, std::uint64_t volumeBytes)
{
    const auto fatKind = FatKindOf(type);
    if (fatKind != FatKind::Fat32) return std::nullopt;
    std::string error;
    const auto fat = FatLayout::Read(boot.first(kSectorSize), *fatKind, volumeBytes, error);
    if (!fat || fat->fsInfoOffset == 0) return std::nullopt;
    std::array<std::uint8_t, kSectorSize> sector{};
    // The layout gives a byte offset, while the device counts in units of kSectorSize, which may
    // be smaller than the volume's own sectors.
    if (device.ReadSectors(sector, fat->fsInfoOffset / kSectorSize, 1) != kSectorSize) return std::nullopt;
    const auto free = fat->FsInfoFreeClusters(sector);
    if (!free) return std::nullopt;
    // Widened before multiplying, as the free bytes of a large volume do not fit in 32 bits.
    return std::uint64_t{*free} * fat->bytesPerCluster;
}

}  // namespace recovery
