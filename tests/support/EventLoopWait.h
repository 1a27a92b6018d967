#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

#include "tests/support/Waits.h"

namespace fwtest {

// Runs the event loop until the condition holds; false after the limit.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = kLostEventMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace fwtest
