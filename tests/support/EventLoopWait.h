#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace fwtest {

// How long a test waits for something that must happen before calling it
// lost. Only a lost event reaches it: a sanitised build beside a full
// machine took minutes for what takes a second alone, so it is generous.
inline constexpr int kLostEventMs = 300000;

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
