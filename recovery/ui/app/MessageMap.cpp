/*
 * Finds the handler for a message number in a class's own map first and then along its bases, and
 * marks the event accepted only when a handler took it.
 */
#include "recovery/ui/app/MessageMap.h"

#include <QEvent>

namespace recovery::ui {

MessageMap& MessageMap::On(std::uint32_t id, Handler handler)
{
    // A second registration of the same number replaces the first in this map; a base's handler
    // stays untouched.
    handlers_[id] = std::move(handler);
    return *this;
}

bool MessageMap::Dispatch(QObject& window, const AppMessage& message) const
{
    for (const MessageMap* map = this; map; map = map->base_) {
        const auto it = map->handlers_.find(message.id);
        if (it != map->handlers_.end() && it->second(window, message)) return true;
    }
    return false;
}

bool MessageMap::Handles(std::uint32_t id) const
{
    for (const MessageMap* map = this; map; map = map->base_) {
        // Being registered is enough here, even if the handler would return false in Dispatch.
        if (map->handlers_.contains(id)) return true;
    }
    return false;
}

bool DispatchAppMessage(QObject& window, QEvent* event, const MessageMap& map)
{
    const AppMessage* message = AppMessageEvent::messageOf(event);
    if (!message || !map.Dispatch(window, *message)) return false;
    event->accept();
    return true;
}

}  // namespace recovery::ui
