#pragma once

// What the local storage's free-space wait and the ZIP writer's spanned
// parts ask of the drive holding a folder. Tests script it; the default
// asks the system.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/files/Drives.h"

struct TVolumeProbe {
    std::function<std::int64_t(const std::string& folder)> freeSpace;
    std::function<platform::files::DriveKind(const std::string& folder)> driveKind;
    // The mount point shown to the user for a removable disk.
    std::function<std::string(const std::string& folder)> driveRoot;
    // The file system's block size (the "cluster"); 0 when unknown.
    std::function<std::int64_t(const std::string& folder)> clusterSize;

    static TVolumeProbe system();
};
