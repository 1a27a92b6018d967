#include "backup/model/TaskTimer.h"

#include <QTimer>
#include <algorithm>
#include <limits>

TTaskTimer::TTaskTimer() : timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(1000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Fire(); });
}

TTaskTimer::~TTaskTimer() = default;

bool TTaskTimer::Enabled() const
{
    return timer_->isActive();
}

void TTaskTimer::SetEnabled(bool enabled)
{
    if (enabled)
        timer_->start();
    else
        timer_->stop();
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
    if (seconds > kMax / 1000) return static_cast<int>(kMax);
    return static_cast<int>(seconds * 1000);
}
