/*
 * Checks which udev events become device arrivals or removals, and that the monitor can be stopped
 * whether or not it could start.
 */
#include <gtest/gtest.h>

#include "platform/devices/BlockDeviceMonitor.h"

namespace platform::devices {
namespace {

TEST(UdevEvents, MapToArrivalsAndRemovals)
{
    // Added and removed disks and partitions map directly. A change counts only for a disk with
    // DISK_MEDIA_CHANGE, and there the last flag decides: true gives an arrival, false a removal.
    // An event of another type or action gives nullopt.
    struct Case {
        UdevEvent event;
        std::optional<DeviceChange> change;
    } cases[] = {
        {{"add", "partition", "sdb1", {}, true}, DeviceChange{kDeviceArrival, "sdb1"}},
        {{"add", "disk", "sdb", {}, false}, DeviceChange{kDeviceArrival, "sdb"}},
        {{"remove", "partition", "sdb1", {}, false}, DeviceChange{kDeviceRemoveComplete, "sdb1"}},
        {{"change", "disk", "sdc", {{"DISK_MEDIA_CHANGE", "1"}}, true}, DeviceChange{kDeviceArrival, "sdc"}},
        {{"change", "disk", "sdc", {{"DISK_MEDIA_CHANGE", "1"}}, false}, DeviceChange{kDeviceRemoveComplete, "sdc"}},
        {{"change", "disk", "sdc", {}, true}, std::nullopt},
        {{"change", "partition", "sdc1", {{"DISK_MEDIA_CHANGE", "1"}}, true}, std::nullopt},
        {{"add", "", "something", {}, true}, std::nullopt},
        {{"bind", "disk", "sdb", {}, true}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mapUdevEvent(c.event), c.change) << c.event.action << " " << c.event.name;
}

TEST(BlockDeviceMonitor, StartsAndStopsWhereUdevCanBeWatched)
{
    BlockDeviceMonitor monitor;
    // Containers often have no udev socket: then start reports it and nothing runs.
    if (monitor.start([](const DeviceChange&) {})) monitor.stop();
    // Runs after a stop, or after a start that failed, so stop has to cope with a monitor that is
    // not running.
    monitor.stop();
    SUCCEED();
}

}  // namespace
}  // namespace platform::devices
