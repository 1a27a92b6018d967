#pragma once

#include "platform/ui/SystemTray.h"

namespace platform::ui {

// The tray as Qt finds it: a StatusNotifierItem host on the session bus, or
// an X11 system tray selection owner.
class QtSystemTray : public SystemTray {
public:
    bool available() override;
};

}  // namespace platform::ui
