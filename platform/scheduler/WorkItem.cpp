/*
 * Holds the small rules of a work item: which timer keys count as triggers, how a trigger reads in
 * a list, and how a new command is stored.
 */
#include "platform/scheduler/WorkItem.h"

#include <array>
#include <string_view>

#include "platform/scheduler/UnitFile.h"

namespace platform::scheduler {

// The comparison is exact, including case. timerTriggers relies on it to tell triggers from other
// lines.
bool isTriggerKey(const std::string& key)
{
    static constexpr std::array<std::string_view, 6> kKeys = {"OnCalendar",  "OnStartupSec",    "OnBootSec",
                                                              "OnActiveSec", "OnUnitActiveSec", "OnUnitInactiveSec"};
    for (const std::string_view known : kKeys)
        if (key == known) return true;
    return false;
}

std::string describeTrigger(const TimerTrigger& trigger)
{
    if (trigger.key == "OnCalendar") return "At " + trigger.value;
    if (trigger.key == "OnStartupSec") return trigger.value + " after log-on";
    if (trigger.key == "OnBootSec") return trigger.value + " after system start";
    return trigger.key + "=" + trigger.value;
}

void WorkItem::setCommand(std::string programFile, std::vector<std::string> programArguments, std::string folder)
{
    program = std::move(programFile);
    arguments = std::move(programArguments);
    workingFolder = std::move(folder);
    commandChanged = true;
    // Built from the members, since the parameters have been moved from. A command that
    // execStartValue refuses, such as a relative path, shows the bare program.
    commandText = execStartValue(program, arguments).value_or(program);
}

}  // namespace platform::scheduler
