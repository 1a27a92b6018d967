/*
 * Compares successive lists of mount points to tell which volumes are new. The constructor stores
 * the first list and sets a notifier on the mount table file; each signal runs check(), which
 * lists again, replaces the stored set and calls the handlers. The file's content is not read
 * here: it serves as a signal, and the lister supplies the data.
 */
#include "platform/files/VolumeArrivalWatch.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files/Drives.h"

namespace platform::files {

VolumeArrivalWatch::VolumeArrivalWatch(Lister lister, Handler onArrival, const std::string& mountInfo)
    : lister_(std::move(lister)), onArrival_(std::move(onArrival))
{
    for (std::string& point : lister_()) known_.insert(std::move(point));
    fd_ = ::open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    // Without a descriptor there is no notifier, but check() can still be called directly.
    if (fd_ < 0) return;
    // A change of the table shows as an exceptional condition (POLLPRI).
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { check(); });
}

VolumeArrivalWatch::~VolumeArrivalWatch()
{
    // The notifier must go before the descriptor it watches is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void VolumeArrivalWatch::check()
{
    std::set<std::string> now;
    for (std::string& point : lister_()) now.insert(std::move(point));
    std::vector<std::string> arrived;
    for (const std::string& point : now)
        if (!known_.count(point)) arrived.push_back(point);  // sorted: the set's order
    // Removed mount points are forgotten, so a volume mounted there again arrives again.
    const bool changed = now != known_;
    // Updated before the handlers run, so a handler that calls check() does not get the same
    // arrivals again.
    known_ = std::move(now);
    for (const std::string& point : arrived)
        if (onArrival_) onArrival_(point);
    if (changed && onChange_) onChange_();
}

std::vector<std::string> VolumeArrivalWatch::systemVolumes()
{
    std::vector<std::string> points;
    for (const DriveInfo& drive : listDrives(MountTable::current())) points.push_back(drive.root.string());
    return points;
}

}  // namespace platform::files
