#pragma once

// Arrival and removal of block devices and media, from udev's monitor of
// the "block" subsystem. Each event becomes at most one device change with
// the numbers of the Windows device broadcast the recovery program expects.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform::devices {

inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

struct UdevEvent {
    std::string action;   // "add", "remove", "change"
    std::string devType;  // "disk", "partition"
    std::string name;     // kernel name
    std::map<std::string, std::string> properties;
    bool mediumPresent = false;  // the device's size is not 0
};

struct DeviceChange {
    std::uint32_t event = 0;
    std::string name;
    bool operator==(const DeviceChange&) const = default;
};

// A partition or disk added or a medium inserted: arrival; one removed or a
// medium gone: removal; anything else: nothing.
std::optional<DeviceChange> mapUdevEvent(const UdevEvent& event);

class BlockDeviceMonitor {
public:
    using Handler = std::function<void(const DeviceChange&)>;

    BlockDeviceMonitor();
    ~BlockDeviceMonitor();  // stops
    BlockDeviceMonitor(const BlockDeviceMonitor&) = delete;
    BlockDeviceMonitor& operator=(const BlockDeviceMonitor&) = delete;

    // Calls the handler on the monitor's own thread for every change; false
    // when udev cannot be watched (no udev in a container, for example).
    bool start(Handler handler);
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform::devices
