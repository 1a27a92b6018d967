#pragma once

// Whether the desktop shows tray icons at all. A bare window manager, or a
// desktop without a tray extension, has nowhere to put one: a program that
// would live in the tray keeps its window reachable there instead.

#include <memory>

namespace platform::ui {

class SystemTray {
public:
    virtual ~SystemTray() = default;
    // Asked each time: a panel with a tray may come or go while a program runs.
    virtual bool available() = 0;
};

// A tray that is there or not, as a test says.
class FakeSystemTray : public SystemTray {
public:
    explicit FakeSystemTray(bool present) : present(present) {}
    bool available() override { return present; }
    bool present;
};

// The installed one, else a stand-in that knows of no tray (so no window
// hides where nothing could bring it back).
std::shared_ptr<SystemTray> currentSystemTray();
// Installs an implementation (nothing: the stand-in again); returns the one before.
std::shared_ptr<SystemTray> installSystemTray(std::shared_ptr<SystemTray> tray);

// Shorthand for currentSystemTray()->available().
bool systemTrayAvailable();

}  // namespace platform::ui
