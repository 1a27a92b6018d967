/*
 * Ties the read end of the signal pipe to Qt's event loop through a notifier owned here, so
 * destroying this object ends the listening.
 */
#include "platform/core/EndSignalNotifier.h"

#include <QSocketNotifier>

#include "platform/core/EndSignals.h"

namespace platform {

EndSignalNotifier::EndSignalNotifier(int fd, std::function<void()> ended)
{
    if (fd < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [fd, ended = std::move(ended)] {
                         // Left unread, the bytes would fire the notifier again.
                         drainEndSignals(fd);
                         ended();
                     });
}

EndSignalNotifier::~EndSignalNotifier() = default;

}  // namespace platform
