#pragma once

// Application messages as Qt events: the event type is the message number,
// so a window tells them apart as the original windows did by message id.
// The engine's messages and the windows' own (0x806E, 0x812E, 0x8131,
// 0x8138 to 0x8142, 0x81F5) travel the same way.

#include <QEvent>
#include <QPointer>

#include <memory>
#include <mutex>

#include "recovery/engine/common/ApplicationMessages.h"

class QObject;

namespace recovery::ui {

// The windows' own message numbers.
enum WindowMessageId : std::uint32_t {
    kMsgLayoutPanes = 0x806E,
    kMsgKeyAction = 0x812E,
    kMsgTreeCheckToggled = 0x8138,
    kMsgRefreshTitle = 0x8139,
    kMsgChildFocused = 0x813A,
    kMsgStartSearch = 0x813B,
    kMsgCloseSearch = 0x813C,
    kMsgRangeChanged = 0x813E,
    kMsgCentreAndTitle = 0x813F,
    kMsgSideBarLayout = 0x8140,
    kMsgFillFromObject = 0x8141,
    kMsgSelectionChanged = 0x8142,
    // A menu or button command (WM_COMMAND); wParam: the command identifier.
    kMsgCommand = 0x8111,
};

class AppMessageEvent final : public QEvent {
public:
    explicit AppMessageEvent(AppMessage message);
    const AppMessage& message() const { return message_; }
    // The message when the event is one, else null.
    static const AppMessage* messageOf(const QEvent* event);

private:
    AppMessage message_;
};

// Posts the message to the receiver's event queue (from any thread); a
// receiver that is gone gets nothing.
void PostAppMessage(QObject* receiver, AppMessage message);
// Delivers it at once (main thread only), as SendMessage does. True when handled.
bool SendAppMessage(QObject* receiver, AppMessage message);

// The engine's message target of one window: posts every message to it as
// an AppMessageEvent while the window lives and drops it afterwards.
class QtMessageTarget final : public MessageTarget {
public:
    // The window's target; one per window, living as long as the window, so
    // that CApp's weak references expire with it.
    static std::shared_ptr<QtMessageTarget> For(QObject* window);

    void Post(AppMessage message) override;
    QObject* Window() const;

    explicit QtMessageTarget(QObject* window);  // use For

private:
    void detach();

    mutable std::mutex mutex_;
    QObject* window_;  // cleared under the mutex when the window is destroyed
};

}  // namespace recovery::ui
