#pragma once

// Drives are mounted file systems keyed by their mount point. Kind, label and
// serial come from the mount table, sysfs and /dev/disk/by-* (libblkid when
// udev keeps no links); later triggers match arriving volumes by them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/MountTable.h"

namespace platform::files {

// The Windows drive type numbers, which the settings and texts keep.
enum class DriveKind : int { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Network = 4, CdRom = 5, Ram = 6 };

struct DriveInfo {
    std::filesystem::path root;  // the mount point
    std::string device;          // the mount's source
    std::string fsType;
    DriveKind kind = DriveKind::Unknown;
    bool readOnly = false;  // the mount's own flag
    std::string label;
    std::uint32_t serial = 0;
};

// Where device facts are read from; tests point these at a fake tree.
struct DeviceSources {
    std::filesystem::path sysBlock = "/sys/class/block";
    std::filesystem::path devDisk = "/dev/disk";
    // Whole-system roots for block-device enumeration ("/sys/block",
    // "/sys/dev/block") and device nodes.
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    // The mount table to use; empty means MountTable::current().
    std::function<MountTable()> mountTable;
    // The device number (major, minor) of the file system holding a path;
    // empty means stat's st_dev.
    std::function<std::optional<std::pair<unsigned, unsigned>>(const std::filesystem::path&)> deviceOfPath;
    bool probeWithBlkid = true;
    // Mount points that are files (a container's bind-mounted /etc/hosts) are
    // no drives; empty means the real file-system check.
    std::function<bool(const std::filesystem::path&)> isFolder;
};

bool isNetworkMount(const MountEntry& entry);
// Block devices and network shares; proc, sysfs, cgroup, tmpfs and the like are not.
bool isDriveEntry(const MountEntry& entry);
DriveKind driveKind(const MountEntry& entry, const DeviceSources& sources = {});

// "ABCD-1234" (FAT) gives 0xABCD1234; 16 hex digits (NTFS) give their low 32
// bits; any other UUID its first 32 bits; fewer than 8 hex digits give 0.
std::uint32_t serialFromUuid(std::string_view uuid);

DriveInfo describeDrive(const MountEntry& entry, const DeviceSources& sources = {});
// One drive per mount point (the mount on top), in mount-point order.
std::vector<DriveInfo> listDrives(const MountTable& table, const DeviceSources& sources = {});
// The drive holding the path, of any kind (tmpfs included); the path need not exist.
std::optional<DriveInfo> driveOf(const MountTable& table, const std::filesystem::path& path,
                                 const DeviceSources& sources = {});

struct VolumeStatus {
    std::int64_t total = 0;
    std::int64_t available = 0;  // free bytes this user may use
    bool readOnly = false;
};

// The volume of the folder or, when it does not exist yet, of its nearest
// existing parent.
std::optional<VolumeStatus> volumeStatus(const std::filesystem::path& path, std::error_code* error = nullptr);

}  // namespace platform::files
