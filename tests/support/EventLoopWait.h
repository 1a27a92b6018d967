#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace fwtest {

// Runs the event loop until the condition holds; false after a generous
// limit, which only a lost event reaches.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace fwtest
