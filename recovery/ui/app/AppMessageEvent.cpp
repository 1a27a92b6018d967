/*
 * Carries application messages through Qt's event system, with the message number as the event
 * type. PostAppMessage queues an event, SendAppMessage delivers it within the call, and the
 * receiver gets the message back through messageOf. QtMessageTarget is a handle to one window: For
 * creates it once, keeps it in a child object of the window and finds it there on later calls.
 * Once the window is destroyed the target forgets it, and Post then does nothing.
 */
#include "recovery/ui/app/AppMessageEvent.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

namespace recovery::ui {
namespace {

constexpr const char* kTargetHolderName = "fw_message_target";

// Holds a window's target as a child object, so the target is released when
// the window's children go.
class TargetHolder final : public QObject {
public:
    TargetHolder(QObject* window, std::shared_ptr<QtMessageTarget> target)
        : QObject(window), target_(std::move(target))
    {
        setObjectName(kTargetHolderName);
    }
    const std::shared_ptr<QtMessageTarget>& target() const { return target_; }

private:
    std::shared_ptr<QtMessageTarget> target_;
};

}  // namespace

AppMessageEvent::AppMessageEvent(AppMessage message)
    : QEvent(static_cast<QEvent::Type>(message.id)), message_(std::move(message))
{
}

const AppMessage* AppMessageEvent::messageOf(const QEvent* event)
{
    const auto* own = dynamic_cast<const AppMessageEvent*>(event);
    return own ? &own->message_ : nullptr;
}

void PostAppMessage(QObject* receiver, AppMessage message)
{
    // postEvent takes ownership and deletes the event after delivery, so it must come from new;
    // sendEvent does not, so SendAppMessage can use a local object.
    if (receiver) QCoreApplication::postEvent(receiver, new AppMessageEvent(std::move(message)));
}

bool SendAppMessage(QObject* receiver, AppMessage message)
{
    if (!receiver) return false;
    AppMessageEvent event(std::move(message));
    return QCoreApplication::sendEvent(receiver, &event);
}

QtMessageTarget::QtMessageTarget(QObject* window) : window_(window) {}

std::shared_ptr<QtMessageTarget> QtMessageTarget::For(QObject* window)
{
    if (!window) return nullptr;
    for (QObject* child : window->children()) {
        if (auto* holder = dynamic_cast<TargetHolder*>(child)) return holder->target();
    }
    auto target = std::make_shared<QtMessageTarget>(window);
    // Emitted before the window's posted events are removed, so nothing
    // posted after this can reach a dead window.
    QObject::connect(window, &QObject::destroyed, window,
                     [weak = std::weak_ptr<QtMessageTarget>(target)] {
                         // The weak pointer keeps the connection from owning the target. Other
                         // holders may keep the target longer than the window lives, which is why
                         // the pointer inside it has to be cleared.
                         if (auto alive = weak.lock()) alive->detach();
                     },
                     Qt::DirectConnection);
    new TargetHolder(window, target);
    return target;
}

void QtMessageTarget::Post(AppMessage message)
{
    // The lock is held during the post as well, so detach cannot run between reading window_ and
    // queuing the event.
    std::lock_guard lock(mutex_);
    PostAppMessage(window_, std::move(message));
}

QObject* QtMessageTarget::Window() const
{
    std::lock_guard lock(mutex_);
    return window_;
}

void QtMessageTarget::detach()
{
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

}  // namespace recovery::ui
