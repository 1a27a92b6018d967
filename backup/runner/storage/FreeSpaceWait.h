#pragma once

// Waits until the destination has room for the next file: asks the drive
// once per folder (again only once what was written since would pass what
// it had free), and when it is full asks for a new removable disk or
// retries as the task says.

#include <cstdint>
#include <functional>
#include <string>

#include "backup/model/TaskTypes.h"
#include "backup/model/VolumeProbe.h"
#include "backup/runner/log/RunContext.h"

class TFreeSpaceWait {
public:
    // What the storage lets go of on a full drive: `freeRoom` gives up room
    // held elsewhere (true when it did, and the drive is asked again);
    // `forgetOpened` drops what is opened on the old disk.
    struct Hooks {
        std::function<bool()> freeRoom;
        std::function<void()> forgetOpened;
    };

    TFreeSpaceWait(const TTask& task, TRunContext& run, Hooks hooks);

    void SetVolumeProbe(TVolumeProbe probe) { volumes_ = std::move(probe); }
    // `sourceSize` is the size for the first look; later looks ask `from` again.
    void Wait(const std::string& from, const std::string& to, std::int64_t sourceSize);

private:
    const TTask& task_;
    TRunContext& run_;
    Hooks hooks_;
    TVolumeProbe volumes_;
    std::string spaceFolder_;  // the folder whose free space was last asked
    std::int64_t spaceFree_ = 0;
    std::int64_t spaceUsed_ = 0;  // bytes stored into it since
};
