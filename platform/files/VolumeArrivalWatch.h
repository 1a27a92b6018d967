#pragma once

// Arrivals of volumes, seen in the mount table: a volume is usable only once
// it is mounted, and desktop automounters mount removable media as they
// arrive. The kernel flags /proc/self/mountinfo whenever the table changes;
// the watch then lists the volumes again and reports each new mount point
// once, in mount-point order. Remounts and removals report nothing. Runs on
// the main thread's event loop.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace platform::files {

class VolumeArrivalWatch {
public:
    // The mount points of the volumes there are now, in any order.
    using Lister = std::function<std::vector<std::string>()>;
    using Handler = std::function<void(const std::string& mountPoint)>;

    // Starts watching; the volumes there now are known, not arrivals.
    VolumeArrivalWatch(Lister lister, Handler onArrival, const std::string& mountInfo = "/proc/self/mountinfo");
    ~VolumeArrivalWatch();
    VolumeArrivalWatch(const VolumeArrivalWatch&) = delete;
    VolumeArrivalWatch& operator=(const VolumeArrivalWatch&) = delete;

    // False when the mount table cannot be watched.
    bool isActive() const { return notifier_ != nullptr; }
    // Lists the volumes again and reports the new ones (what a change does).
    void check();
    // Also told, after the arrivals, of every change of the set of volumes,
    // removals included (a drive list that follows the mounts).
    void setChangeHandler(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The mount points of the drives of the system's mount table.
    static std::vector<std::string> systemVolumes();

private:
    Lister lister_;
    Handler onArrival_;
    std::function<void()> onChange_;
    std::set<std::string> known_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::files
