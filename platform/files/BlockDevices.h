#pragma once

// The block devices of the machine as sysfs lists them: disks with their
// partitions, device mappers and software RAIDs, loop devices with their
// backing files. Everything is read below the roots of DeviceSources, so
// tests use fake trees (image files standing in for device nodes).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/Drives.h"

namespace platform::files {

enum class BlockDeviceKind { Disk, Partition, Mapper };

struct BlockDevice {
    std::string name;              // kernel name: "sdb", "sdb1", "dm-0", "md127", "loop0"
    BlockDeviceKind kind = BlockDeviceKind::Disk;
    std::string disk;              // a partition's disk; the device itself otherwise
    int partitionNumber = 0;
    unsigned major = 0, minor = 0;
    std::uint64_t startSector = 0; // 512-byte sectors within the disk (partitions)
    std::uint64_t sizeSectors = 0; // 512-byte sectors
    bool removable = false;
    std::string vendor, model;
    std::vector<std::string> slaves;         // members of a mapper or RAID
    std::optional<std::filesystem::path> loopBackingFile;
    std::uint64_t loopOffset = 0;            // bytes into the backing file

    std::filesystem::path node(const DeviceSources& sources) const { return sources.devRoot / name; }
};

// Natural order: runs of digits compare as numbers ("sdb2" < "sdb10").
bool naturalLess(const std::string& a, const std::string& b);

// A device by kernel name, or nothing when sysfs does not list it.
std::optional<BlockDevice> blockDevice(const std::string& name, const DeviceSources& sources = {});
// The device with that (major, minor) number, through /sys/dev/block.
std::optional<BlockDevice> blockDeviceByNumber(unsigned major, unsigned minor, const DeviceSources& sources = {});
// Every entry of /sys/block in natural order, each disk followed by nothing
// else; partitions come from partitionsOf.
std::vector<BlockDevice> listWholeDevices(const DeviceSources& sources = {});
std::vector<BlockDevice> partitionsOf(const BlockDevice& disk, const DeviceSources& sources = {});

MountTable mountTableOf(const DeviceSources& sources);
// The mount whose source is the device (the last one), or null.
const MountEntry* mountOfDevice(const MountTable& table, const std::string& name, const DeviceSources& sources);

// Where bytes written to a device or a file really go: a byte range of a
// physical disk or of an image file.
struct StorageExtent {
    std::string disk;                          // kernel name of a whole disk, or empty
    std::optional<std::filesystem::path> file; // an image file, or nothing
    std::uint64_t start = 0;                   // bytes
    std::uint64_t length = UINT64_MAX;

    bool overlaps(const StorageExtent& other) const;
};

// The storage of a block device: its disk range, each member of a mapper or
// RAID, a loop device's backing file (and the storage that file lies on).
// Nothing when sysfs does not know the device.
std::optional<std::vector<StorageExtent>> storageOfDevice(const std::string& name, const DeviceSources& sources = {});

// What a folder's files are written onto, from its nearest existing ancestor.
struct FolderStorage {
    // A block device whose storage could not be traced.
    bool untraceable = false;
    std::vector<StorageExtent> extents;  // empty for tmpfs and network file systems
};
FolderStorage storageOfFolder(const std::filesystem::path& folder, const DeviceSources& sources = {});

// Would writing into the folder write onto this storage? An untraceable
// device clashes.
bool writesOnto(const FolderStorage& folder, const std::vector<StorageExtent>& storage);

}  // namespace platform::files
