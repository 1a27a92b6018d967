/*
 * Fills in a CVolume with what the kernel, the mount table and the medium's own sectors say about
 * it. QueryInformation finds the block device by the volume's deviceName, takes size and geometry
 * from its node and then splits: a physical drive gets the four entries of its boot record, a
 * logical drive gets one layout entry for itself plus mount data and boot sector analysis. A
 * partition's type byte comes from its parent disk, whose partition tables are walked for the
 * entry with the same start sector. The volume's state tells the outcome.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/UniqueFd.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/volume/PartitionTable.h"

namespace recovery {
namespace {

namespace files = platform::files;

// The defaults stand wherever the kernel gives no answer: 512-byte sectors and no geometry.
struct DeviceFacts {
    std::uint64_t size = 0;
    std::uint32_t sectorSize = 512;
    std::optional<hd_geometry> geometry;
};

// Size, sector size and geometry of a device node (an image file in tests:
// its size); a node that cannot be opened keeps sysfs' size.
DeviceFacts deviceFacts(const std::filesystem::path& node, std::uint64_t sysfsSectors)
{
    DeviceFacts facts;
    // Sysfs counts in units of 512 bytes whatever the device's own sector size, so 2048 units are
    // 1048576 bytes.
    facts.size = sysfsSectors * 512;
    platform::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return facts;
    struct stat st {};
    // Block device ioctls do not apply to a regular file, so it keeps the default sector size and
    // has no geometry.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        facts.size = static_cast<std::uint64_t>(st.st_size);
        return facts;
    }
    std::uint64_t bytes = 0;
    // Each request stands alone: one that fails leaves the value set before it.
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) == 0) facts.size = bytes;
    int sectorSize = 0;
    if (::ioctl(fd.get(), BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) facts.sectorSize = static_cast<std::uint32_t>(sectorSize);
    hd_geometry geometry{};
    if (::ioctl(fd.get(), HDIO_GETGEO, &geometry) == 0) facts.geometry = geometry;
    return facts;
}

// The MBR or EBR entry that starts at `startSector` of the disk: its type
// byte (0 when none does, as on GPT disks).
std::uint8_t partitionTypeAt(CVolume& disk, std::uint64_t startSector)
{
    // Tables already read. A chain that links back to one of them ends the walk, and the count
    // bounds a long chain, so a damaged disk cannot loop for ever.
    std::vector<std::uint64_t> visited;
    std::uint64_t table = 0;
    std::optional<std::uint64_t> extendedBase;
    while (visited.size() <= static_cast<std::size_t>(kMaxExtendedBootRecords) &&
           std::ranges::find(visited, table) == visited.end()) {
        visited.push_back(table);
        std::array<std::uint8_t, kSectorSize> sector{};
        if (disk.ReadSectors(sector, table, 1) != kSectorSize) return 0;
        const auto entries = ParsePartitionTable(sector);
        if (!entries) return 0;
        std::optional<std::uint64_t> next;
        for (const PartitionEntry& entry : *entries) {
            if (entry.type == 0) continue;
            if (entry.IsExtended()) {
                // Links in the boot record count from sector 0, links in later tables from the
                // first extended partition. With that at 2048, a link of 10000 leads to 12048.
                // Only the first extended entry of a table is followed.
                if (!next) next = extendedBase ? *extendedBase + entry.start : table + entry.start;
                continue;
            }
            // Ordinary entries count from the table that holds them: one with start 2048 in the
            // table at 12048 begins at sector 14096.
            if (table + entry.start == startSector) return entry.type;
        }
        if (!next) return 0;
        if (!extendedBase) extendedBase = next;
        table = *next;
    }
    return 0;
}

void fillGeometry(CVolume& volume, const DeviceFacts& facts, bool removable)
{
    volume.bytesPerSector = facts.sectorSize;
    volume.geometry.bytesPerSector = facts.sectorSize;
    volume.geometry.mediaType = removable ? 11 : 12;
    // Made up for display when the kernel gives none; sizes never come from it.
    volume.geometry.tracksPerCylinder = facts.geometry ? facts.geometry->heads : 255;
    volume.geometry.sectorsPerTrack = facts.geometry ? facts.geometry->sectors : 63;
    // Widened to 64 bits before multiplying. The fallback of 255 by 63 gives 8225280 bytes per
    // cylinder, so a disk of 1000204886016 bytes shows 121601 cylinders. A reported zero for heads
    // or sectors gives 0 cylinders instead of a division by zero.
    const std::uint64_t perCylinder =
        std::uint64_t{volume.geometry.tracksPerCylinder} * volume.geometry.sectorsPerTrack * 512;
    volume.geometry.cylinders = perCylinder ? facts.size / perCylinder : 0;
}

// Needs volume.size set first. A partial sector or cluster at the end is not counted, and the
// cluster count stays 0 while the cluster size is unknown.
void setTotals(CVolume& volume)
{
    volume.totalSectors = volume.size / kSectorSize;
    volume.totalClusters = volume.bytesPerCluster ? volume.size / volume.bytesPerCluster : 0;
}

}  // namespace

// Rescan runs this on a thread per drive. The state says querying until a way out sets ready or
// not available.
void QueryInformation(CVolume& volume, const files::DeviceSources& sources)
{
    volume.state = kStateQuerying;
    const auto device = files::blockDevice(volume.deviceName, sources);
    if (!device) {
        volume.state = kStateNotAvailable;
        return;
    }
    // A partition's disk is looked up by name and may not be found, which is why disk is tested
    // before each use.
    const auto disk = device->kind == files::BlockDeviceKind::Partition ? files::blockDevice(device->disk, sources)
                                                                         : device;
    const DeviceFacts facts = deviceFacts(device->node(sources), device->sizeSectors);
    fillGeometry(volume, facts, device->removable);
    // Built from the disk's numbers, not the partition's, so the partitions of one disk share the
    // value.
    if (disk) volume.deviceNumber.deviceType = static_cast<std::int64_t>(makedev(disk->major, disk->minor));
    volume.deviceNumber.deviceNumber = volume.driveNumber;
    volume.deviceNumber.partitionNumber = device->partitionNumber;

    if (volume.kind == kPhysicalDrive) {
        // Without a model the description the volume already has, such as the drive number from
        // Rescan, stays.
        if (!device->model.empty())
            volume.SetDescription(device->vendor.empty() ? device->model : Format("%s, %s", device->vendor, device->model));
        volume.size = facts.size;
        setTotals(volume);
        // The four entries of the master boot record.
        std::array<std::uint8_t, kSectorSize> sector{};
        // With a size of 0 there is nothing to read, so the read is not tried.
        const auto entries = facts.size > 0 && volume.ReadSectors(sector, 0, 1) == kSectorSize
                                 ? ParsePartitionTable(sector)
                                 : std::nullopt;
        if (entries) {
            volume.layout.signature = loadLe<std::uint32_t>(sector.data() + 440);
            volume.layout.partitionCount = 4;
            for (std::size_t i = 0; i < entries->size(); ++i) {
                const PartitionEntry& entry = (*entries)[i];
                auto& p = volume.layout.partitions[i];
                p.bootIndicator = entry.boot;
                p.partitionType = entry.type;
                // Widened before multiplying, since a start of 8388608 sectors is already
                // 4294967296 bytes, one more than 32 bits can hold.
                p.startingOffset = static_cast<std::int64_t>(entry.start) * 512;
                p.partitionLength = static_cast<std::int64_t>(entry.count) * 512;
                p.partitionNumber = static_cast<std::uint32_t>(i + 1);
            }
        }
        volume.state = facts.size > 0 ? kStateReady : kStateNotAvailable;
        volume.Close();
        return;
    }

    // A logical drive: a partition, a mapper, or an unpartitioned medium.
    volume.layout.partitionCount = 1;
    volume.layout.signature = 0;
    auto& info = volume.layout.partitions[0];
    info.startingOffset = static_cast<std::int64_t>(device->startSector * 512);
    info.partitionLength = static_cast<std::int64_t>(facts.size);
    info.partitionNumber = static_cast<std::uint32_t>(device->partitionNumber);
    if (device->kind == files::BlockDeviceKind::Partition && disk) {
        // The type byte is stored in the disk's tables, outside the partition, so the disk is
        // opened as a volume of its own to read them.
        auto diskVolume = CVolume::FromPath(disk->node(sources), kPhysicalDrive);
        info.partitionType = partitionTypeAt(*diskVolume, device->startSector);
    }
    volume.FileSystem()->SetTypeName(info.partitionType);
    volume.size = facts.size;

    const auto table = files::mountTableOf(sources);
    // Label, serial, free space and the read-only flag are taken here only for a mounted device.
    if (const files::MountEntry* mount = files::mountOfDevice(table, device->name, sources)) {
        const files::DriveInfo drive = files::describeDrive(*mount, sources);
        volume.rootPath = mount->mountPoint.string();
        volume.SetLabel(drive.label);
        volume.serial = drive.serial;
        if (auto status = files::volumeStatus(mount->mountPoint)) volume.SetFreeBytes(static_cast<std::uint64_t>(status->available));
        if (mount->readOnly()) volume.fileSystemFlags |= kReadOnlyVolumeFlag;
    }
    if (volume.size > 0) setTotals(volume);
    volume.AnalyseBootSector();
    TakeNtfsLabel(volume);
    if (volume.size == 0) {
        volume.state = kStateNotAvailable;
    } else {
        // Counted again so that the totals agree with the size and cluster size as they stand
        // after the boot sector analysis.
        setTotals(volume);
        volume.state = kStateReady;
    }
    volume.Close();
}

}  // namespace recovery
