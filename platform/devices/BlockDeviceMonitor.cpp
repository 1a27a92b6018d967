/*
 * Turns udev's block events into device changes on a thread of its own. start() puts a udev
 * monitor and an eventfd into a State; the thread polls both, copies each event into a UdevEvent,
 * maps it and calls the handler. stop() wakes the thread through the eventfd, joins it and only
 * then frees the State, which the thread reaches through a plain pointer.
 */
#include "platform/devices/BlockDeviceMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::devices {

struct BlockDeviceMonitor::State {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int wake = -1;  // eventfd that ends the thread's poll
    Handler handler;

    // start() can give up halfway, so each member is checked before it is let go.
    ~State()
    {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
        if (wake >= 0) ::close(wake);
    }
};

std::optional<DeviceChange> mapUdevEvent(const UdevEvent& event)
{
    if (event.devType != "disk" && event.devType != "partition") return std::nullopt;
    if (event.action == "add") return DeviceChange{kDeviceArrival, event.name};
    if (event.action == "remove") return DeviceChange{kDeviceRemoveComplete, event.name};
    if (event.action == "change" && event.devType == "disk") {
        // A disk's change counts only with DISK_MEDIA_CHANGE=1, and the size then gives the
        // direction: a disc put in is kDeviceArrival, a drive now empty kDeviceRemoveComplete.
        const auto media = event.properties.find("DISK_MEDIA_CHANGE");
        if (media == event.properties.end() || media->second != "1") return std::nullopt;
        return DeviceChange{event.mediumPresent ? kDeviceArrival : kDeviceRemoveComplete, event.name};
    }
    return std::nullopt;
}

BlockDeviceMonitor::BlockDeviceMonitor() = default;

BlockDeviceMonitor::~BlockDeviceMonitor()
{
    stop();
}

bool BlockDeviceMonitor::start(Handler handler)
{
    stop();
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    state->context = udev_new();
    if (!state->context) return false;
    state->monitor = udev_monitor_new_from_netlink(state->context, "udev");
    if (!state->monitor || udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(state->monitor) < 0)
        return false;
    state->wake = ::eventfd(0, EFD_CLOEXEC);
    if (state->wake < 0) return false;

    // Moving the unique_ptr leaves the State at its address, so this pointer holds until stop()
    // resets state_.
    State* s = state.get();
    state_ = std::move(state);
    thread_ = std::thread([s] {
        pollfd fds[2] = {{udev_monitor_get_fd(s->monitor), POLLIN, 0}, {s->wake, POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            udev_device* device = udev_monitor_receive_device(s->monitor);
            if (!device) continue;
            UdevEvent event;
            // udev answers null for a value it lacks, and a std::string must not be built from
            // null.
            auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
            event.action = text(udev_device_get_action(device));
            event.devType = text(udev_device_get_devtype(device));
            event.name = text(udev_device_get_sysname(device));
            for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e; e = udev_list_entry_get_next(e))
                event.properties[text(udev_list_entry_get_name(e))] = text(udev_list_entry_get_value(e));
            const std::string size = text(udev_device_get_sysattr_value(device, "size"));
            event.mediumPresent = !size.empty() && size != "0";
            // The strings udev returned belong to the device, so it is let go only after all of
            // them are copied.
            udev_device_unref(device);
            if (auto change = mapUdevEvent(event)) s->handler(*change);
        }
    });
    return true;
}

void BlockDeviceMonitor::stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Raises the eventfd's counter, which makes it readable and ends a poll that has no
        // timeout.
        [[maybe_unused]] const auto written = ::write(state_->wake, &one, sizeof one);
        thread_.join();
    }
    state_.reset();
}

}  // namespace platform::devices
