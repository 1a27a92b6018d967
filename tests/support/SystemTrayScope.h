#pragma once

#include <memory>

#include "platform/ui/SystemTray.h"

namespace fwtest {

// A desktop with a tray, or without one, while the scope lasts.
class SystemTrayScope {
public:
    explicit SystemTrayScope(bool present)
        : previous_(platform::ui::installSystemTray(std::make_shared<platform::ui::FakeSystemTray>(present)))
    {
    }
    ~SystemTrayScope() { platform::ui::installSystemTray(previous_); }
    SystemTrayScope(const SystemTrayScope&) = delete;
    SystemTrayScope& operator=(const SystemTrayScope&) = delete;

private:
    std::shared_ptr<platform::ui::SystemTray> previous_;
};

}  // namespace fwtest
