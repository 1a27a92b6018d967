#pragma once

// The drive list: the machine's drives and their partitions, enumerated
// anew on a rescan or a device's arrival or removal, with the images the
// user opened kept after them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/Drives.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {

class CLocalComputer;

// Device-change events as the main window passes them on.
inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

class CVolumesList {
public:
    explicit CVolumesList(CLocalComputer& computer);
    ~CVolumesList();
    CVolumesList(const CVolumesList&) = delete;
    CVolumesList& operator=(const CVolumesList&) = delete;

    std::size_t GetCount() const;
    // Null (and an error line) for a bad index.
    std::shared_ptr<CVolume> GetAt(std::size_t index) const;
    std::size_t Add(std::shared_ptr<CVolume> volume);
    // A copy of the list, for walking it while others change it.
    std::vector<std::shared_ptr<CVolume>> Volumes() const;

    // Lists the drives again on the calling thread; the new count. Images
    // (and partitions) stay, last; everything else is enumerated anew.
    std::size_t Rescan();
    // The same on a thread of its own.
    void RescanInThread();
    // Starts a rescan and waits up to 15000 ms for it; the caller shows the
    // wait cursor.
    void RescanAndWait();
    // An arrival (0x8000) or removal (0x8004) of a device, by kernel name.
    void OnDeviceChange(std::uint32_t event, const std::string& deviceName);

    void SetSources(platform::files::DeviceSources sources);
    platform::files::DeviceSources Sources() const;

private:
    void joinFinishedThreads();

    CLocalComputer& computer_;
    mutable std::mutex mutex_;  // list and sources
    std::vector<std::shared_ptr<CVolume>> volumes_;
    platform::files::DeviceSources sources_;
    std::mutex rescanMutex_;    // one rescan at a time
    std::mutex threadsMutex_;
    std::vector<std::thread> queryThreads_;
    std::thread rescanThread_;
};

}  // namespace recovery
