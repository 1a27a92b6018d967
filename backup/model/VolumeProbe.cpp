/*
 * Builds a probe whose callbacks ask the running system about the drive holding a folder. Each
 * answer is worked out when its callback is called, not when the probe is built.
 */
#include "backup/model/VolumeProbe.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "backup/model/FileUtils.h"
#include "platform/files/MountTable.h"

namespace files = platform::files;

TVolumeProbe TVolumeProbe::system()
{
    TVolumeProbe probe;
    probe.freeSpace = [](const std::string& folder) { return GetFreeDiskSpace(folder); };
    probe.driveKind = [](const std::string& folder) {
        const auto drive = files::driveOf(files::MountTable::current(), folder);
        return drive ? drive->kind : files::DriveKind::Unknown;
    };
    probe.driveRoot = [](const std::string& folder) {
        const auto drive = files::driveOf(files::MountTable::current(), folder);
        // A folder on no known drive stands as its own root.
        return drive ? drive->root.string() : folder;
    };
    probe.clusterSize = [](const std::string& folder) -> std::int64_t {
        struct statvfs vfs {};
        // A failed query, as for a folder that does not exist, counts as unknown.
        if (::statvfs(folder.c_str(), &vfs) != 0) return 0;
        return static_cast<std::int64_t>(vfs.f_bsize);
    };
    return probe;
}
