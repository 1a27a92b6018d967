#pragma once

// One message map per window class: handlers by message number, chained to
// the base class's map, which is asked when the class has no handler or its
// handler leaves the message unhandled. A window's event() passes every
// AppMessageEvent to DispatchAppMessage with its own class's map.

#include <cstdint>
#include <functional>
#include <map>

#include "recovery/ui/app/AppMessageEvent.h"

class QEvent;
class QObject;

namespace recovery::ui {

class MessageMap {
public:
    // Returns true when the message was handled.
    using Handler = std::function<bool(QObject& window, const AppMessage& message)>;

    explicit MessageMap(const MessageMap* base = nullptr) : base_(base) {}

    MessageMap& On(std::uint32_t id, Handler handler);
    // A member function of the window class.
    template <class Window>
    MessageMap& On(std::uint32_t id, bool (Window::*handler)(const AppMessage&))
    {
        return On(id, [handler](QObject& window, const AppMessage& message) {
            return (static_cast<Window&>(window).*handler)(message);
        });
    }

    bool Dispatch(QObject& window, const AppMessage& message) const;
    bool Handles(std::uint32_t id) const;

private:
    const MessageMap* base_;
    std::map<std::uint32_t, Handler> handlers_;
};

// For event(): true when the event is an application message that the map
// handled (the event is then accepted).
bool DispatchAppMessage(QObject& window, QEvent* event, const MessageMap& map);

}  // namespace recovery::ui
