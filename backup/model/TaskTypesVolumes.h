#pragma once

// The mounted volumes as SmartDetect sees them: a volume is a mounted file
// system; its "drive letter" is its mount point, its serial 8 upper-case
// hexadecimal digits. A label or serial that cannot be read is empty.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/Drives.h"

struct TVolumeIdentity {
    std::string DriveLetter;  // the mount point
    std::string VolumeLabel;
    std::string SerialNumber;
};

// What the drive list of the task dialog shows of a volume.
struct TVolumeDetails {
    TVolumeIdentity Identity;
    int DriveType = 0;  // platform::files::DriveKind
    // Whether the file system answers (a drive without a medium does not);
    // the total size in bytes is known only then.
    bool Ready = false;
    std::int64_t TotalSize = 0;
};

// The total size of the file system mounted there; nothing when it does
// not answer.
using TVolumeSizeReader = std::function<std::optional<std::int64_t>(const std::string& mountPoint)>;

class TVolumesProvider {
public:
    // The running system's mount table and devices.
    TVolumesProvider();
    // A table and device sources of the caller's (tests); sizes from the
    // system unless `sizes` reads them.
    TVolumesProvider(std::function<platform::files::MountTable()> table, platform::files::DeviceSources sources,
                     TVolumeSizeReader sizes = {});

    // Every volume, in mount-point order.
    std::vector<TVolumeIdentity> Volumes() const;
    // The identity of the volume on that mount point; label and serial
    // empty when no volume is mounted there.
    TVolumeIdentity VolumeAt(const std::string& mountPoint) const;
    // Every volume with its kind and size, in mount-point order, each handed
    // to `each` as soon as it is read; `each` answers false to stop. May wait
    // on a slow device: not for the main thread.
    void ForEachDetails(const std::function<bool(const TVolumeDetails&)>& each) const;

private:
    std::function<platform::files::MountTable()> table_;
    platform::files::DeviceSources sources_;
    TVolumeSizeReader sizes_;
};

// "0000ABCD"; empty for 0, the serial of a volume whose serial cannot be read.
std::string VolumeSerialText(std::uint32_t serial);
// The mount point without a trailing "/" ("/" stays).
std::string NormalMountPoint(std::string_view path);

// The provider the tasks use (the system's until one is installed).
std::shared_ptr<const TVolumesProvider> CurrentVolumesProvider();
// Installs a provider (null: the system's again); returns the one before.
std::shared_ptr<const TVolumesProvider> InstallVolumesProvider(std::shared_ptr<const TVolumesProvider> provider);
