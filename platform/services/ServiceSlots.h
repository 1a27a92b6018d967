#pragma once

// Every service slot of the platform layer, in one table, so that a program's
// composition can be checked for a slot it left on its stand-in: a slot
// added here is checked in both programs at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::services {

struct ServiceSlotInfo {
    std::string_view name;
    bool (*holdsStandIn)();
    // Only a program with a display needs the real one: a start without one
    // (a timer's run) shows no window, and console message boxes serve it.
    bool needsDisplay = false;
};

std::span<const ServiceSlotInfo> serviceSlots();

// The names of the slots that still hold their stand-in, except those the
// program does not use (by name; a name the table does not know is listed
// as "unknown: <name>", so a renamed slot cannot hide).
std::vector<std::string> slotsHoldingStandIns(bool display, std::span<const std::string_view> unused = {});

}  // namespace platform::services
