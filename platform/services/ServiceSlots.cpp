#include "platform/services/ServiceSlots.h"

#include <algorithm>
#include <array>

#include "platform/core/ServiceSlot.h"
#include "platform/help/HelpService.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/scheduler/WorkItemDialog.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemTray.h"

namespace platform::services {
namespace {

constexpr std::array kSlots = {
    ServiceSlotInfo{"message boxes", [] { return isStandIn(ui::currentMessageBoxes()); }, true},
    ServiceSlotInfo{"file chooser", [] { return isStandIn(ui::currentFileChooser()); }, true},
    ServiceSlotInfo{"help service", [] { return isStandIn(help::currentHelpService()); }, true},
    ServiceSlotInfo{"file types", [] { return isStandIn(mime::currentFileTypeInfo()); }},
    ServiceSlotInfo{"system tray", [] { return isStandIn(ui::currentSystemTray()); }, true},
    ServiceSlotInfo{"work item dialog", [] { return isStandIn(scheduler::currentWorkItemDialog()); }, true},
};

}  // namespace

std::span<const ServiceSlotInfo> serviceSlots()
{
    return kSlots;
}

std::vector<std::string> slotsHoldingStandIns(bool display, std::span<const std::string_view> unused)
{
    std::vector<std::string> names;
    // Unknown names come first in the result: with unused {"tray"} it starts with "unknown: tray",
    // and "system tray" is still checked below.
    for (const std::string_view name : unused)
        if (std::ranges::none_of(kSlots, [&](const ServiceSlotInfo& slot) { return slot.name == name; }))
            names.push_back("unknown: " + std::string(name));
    for (const ServiceSlotInfo& slot : kSlots) {
        if (std::ranges::find(unused, slot.name) != unused.end()) continue;
        // "file types" leaves needsDisplay false, so it is checked even without a display.
        if (slot.needsDisplay && !display) continue;
        if (slot.holdsStandIn()) names.emplace_back(slot.name);
    }
    return names;
}

}  // namespace platform::services
