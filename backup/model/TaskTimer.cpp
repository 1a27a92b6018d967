/*
 * Wraps a repeating QTimer that passes its ticks to one replaceable handler until it is disabled.
 * Arming sets the interval, then the handler, then starts. Before the event loop exists the start
 * is posted to the main thread instead, and a shared flag records whether it is still wanted.
 */
#include "backup/model/TaskTimer.h"

#include <QAbstractEventDispatcher>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "platform/core/MainThread.h"

TTaskTimer::TTaskTimer() : timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(1000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Fire(); });
}

TTaskTimer::~TTaskTimer() = default;

bool TTaskTimer::Enabled() const
{
    return timer_->isActive() || *startPending_;
}

void TTaskTimer::SetEnabled(bool enabled)
{
    *startPending_ = false;
    if (!enabled) {
        timer_->stop();
        return;
    }
    // Armed while the program's event loop is still coming: it starts
    // counting once the loop is there (a timer cannot start without one).
    if (!QAbstractEventDispatcher::instance() && platform::callsReachEventLoop()) {
        *startPending_ = true;
        // The posted call may run after this object is gone or was disabled. The weak pointer then
        // fails to lock or the flag is false, so the raw timer pointer is not used.
        platform::postToMainThread([pending = std::weak_ptr<bool>(startPending_), timer = timer_.get()] {
            const auto flag = pending.lock();
            if (!flag || !*flag) return;
            *flag = false;
            timer->start();
        });
        return;
    }
    timer_->start();
}

int TTaskTimer::Interval() const
{
    return timer_->interval();
}

void TTaskTimer::SetInterval(int milliseconds)
{
    timer_->setInterval(milliseconds);
}

void TTaskTimer::SetOnTimer(std::function<void()> handler)
{
    handler_ = std::move(handler);
}

void TTaskTimer::Arm(std::int64_t seconds, std::function<void()> handler)
{
    ArmMilliseconds(SecondsToInterval(seconds), std::move(handler));
}

void TTaskTimer::ArmMilliseconds(int milliseconds, std::function<void()> handler)
{
    SetInterval(std::max(milliseconds, 0));
    SetOnTimer(std::move(handler));
    SetEnabled(true);
}

void TTaskTimer::Fire()
{
    // A copy: the handler may arm the timer with another one.
    const std::function<void()> handler = handler_;
    if (handler) handler();
}

int TTaskTimer::SecondsToInterval(std::int64_t seconds)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (seconds <= 0) return 0;
    // The limit is 2147483 seconds, giving 2147483000 ms; 2147484 seconds would overflow and is
    // capped at 2147483647.
    if (seconds > kMax / 1000) return static_cast<int>(kMax);
    return static_cast<int>(seconds * 1000);
}
