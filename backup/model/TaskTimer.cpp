#include "backup/model/TaskTimer.h"

#include <QTimer>

TTaskTimer::TTaskTimer() : timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(1000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (handler_) handler_();
    });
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
