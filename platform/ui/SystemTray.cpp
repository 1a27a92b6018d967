#include "platform/ui/SystemTray.h"

#include "platform/core/ServiceSlot.h"

namespace platform::ui {
namespace {

class NoSystemTray : public SystemTray, public StandInService {
public:
    bool available() override { return false; }
};

ServiceSlot<SystemTray>& traySlot()
{
    // Built on the first call, so code that runs during static initialization can already use it.
    static ServiceSlot<SystemTray> slot([] { return std::shared_ptr<SystemTray>(std::make_shared<NoSystemTray>()); });
    return slot;
}

}  // namespace

std::shared_ptr<SystemTray> currentSystemTray()
{
    return traySlot().current();
}

std::shared_ptr<SystemTray> installSystemTray(std::shared_ptr<SystemTray> tray)
{
    return traySlot().install(std::move(tray));
}

bool systemTrayAvailable()
{
    return currentSystemTray()->available();
}

}  // namespace platform::ui
