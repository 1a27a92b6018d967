/*
 * Turns the mount table and the device sources into volume identities, with kind and size added by
 * ForEachDetails. Every query calls the table function again, so the provider keeps no mount state
 * between calls. VolumeAt searches what Volumes returns, and both sides of its comparison have
 * gone through NormalMountPoint. The provider in use sits in one shared slot.
 */
#include "backup/model/TaskTypesVolumes.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "platform/core/ServiceSlot.h"

namespace {

platform::ServiceSlot<const TVolumesProvider>& slot()
{
    static platform::ServiceSlot<const TVolumesProvider> s([] { return std::make_shared<const TVolumesProvider>(); });
    return s;
}

TVolumeIdentity identityOf(const platform::files::DriveInfo& drive)
{
    return {NormalMountPoint(drive.root.string()), drive.label, VolumeSerialText(drive.serial)};
}

// The reading of the drive parameters: a file system answers when statvfs does.
std::optional<std::int64_t> systemVolumeSize(const std::string& mountPoint)
{
    struct statvfs vfs {};
    if (::statvfs(mountPoint.c_str(), &vfs) != 0) return std::nullopt;
    // f_blocks counts units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Both are widened
    // before the product.
    return static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace

TVolumesProvider::TVolumesProvider() : TVolumesProvider([] { return platform::files::MountTable::current(); }, {}) {}

TVolumesProvider::TVolumesProvider(std::function<platform::files::MountTable()> table,
                                   platform::files::DeviceSources sources, TVolumeSizeReader sizes)
    : table_(std::move(table)), sources_(std::move(sources)), sizes_(sizes ? std::move(sizes) : systemVolumeSize)
{
}

void TVolumesProvider::ForEachDetails(const std::function<bool(const TVolumeDetails&)>& each) const
{
    for (const platform::files::DriveInfo& drive : platform::files::listDrives(table_(), sources_)) {
        TVolumeDetails details;
        details.Identity = identityOf(drive);
        details.DriveType = static_cast<int>(drive.kind);
        // A volume whose size cannot be read is still handed on, with Ready false and TotalSize 0.
        if (const std::optional<std::int64_t> size = sizes_(details.Identity.DriveLetter)) {
            details.Ready = true;
            details.TotalSize = *size;
        }
        if (!each(details)) return;
    }
}

std::vector<TVolumeIdentity> TVolumesProvider::Volumes() const
{
    std::vector<TVolumeIdentity> volumes;
    for (const platform::files::DriveInfo& drive : platform::files::listDrives(table_(), sources_))
        volumes.push_back(identityOf(drive));
    return volumes;
}

TVolumeIdentity TVolumesProvider::VolumeAt(const std::string& mountPoint) const
{
    const std::string wanted = NormalMountPoint(mountPoint);
    for (TVolumeIdentity& volume : Volumes())
        if (volume.DriveLetter == wanted) return volume;
    return {wanted, {}, {}};
}

std::string VolumeSerialText(std::uint32_t serial)
{
    // A 32-bit value needs at most 8 digits, which with the end mark fill the 9 bytes exactly.
    if (serial == 0) return {};
    char text[9];
    std::snprintf(text, sizeof text, "%08X", serial);
    return text;
}

// "/mnt/usb//" gives "/mnt/usb", and an empty path stays empty.
std::string NormalMountPoint(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::shared_ptr<const TVolumesProvider> CurrentVolumesProvider()
{
    return slot().current();
}

std::shared_ptr<const TVolumesProvider> InstallVolumesProvider(std::shared_ptr<const TVolumesProvider> provider)
{
    return slot().install(std::move(provider));
}
