/*
 * Asks Qt afresh on each call, remembering no earlier answer.
 */
#include "platform/ui/widgets/QtSystemTray.h"

#include <QSystemTrayIcon>

namespace platform::ui {

bool QtSystemTray::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace platform::ui
