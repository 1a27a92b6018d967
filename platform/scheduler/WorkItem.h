#pragma once

// One scheduled work item as the programs see it: a description, the
// command it runs and the triggers that start it. On Linux a work item is a
// pair of systemd user units (a oneshot service and the timer that starts
// it); the triggers are the timer's trigger lines.

#include <string>
#include <vector>

namespace platform::scheduler {

// One trigger line of the timer, as it stands in the file.
struct TimerTrigger {
    std::string key;    // "OnCalendar", "OnStartupSec", ...
    std::string value;  // the text after "="

    bool operator==(const TimerTrigger&) const = default;
};

// The keys that start a timer, in the order systemd documents them.
bool isTriggerKey(const std::string& key);

// What the property list shows for a trigger.
std::string describeTrigger(const TimerTrigger& trigger);

struct WorkItem {
    std::string name;         // the unit name without ".service" or ".timer"
    std::string description;  // plain text; the store makes it safe for the unit files
    std::vector<TimerTrigger> triggers;

    // The command, as the property dialog shows it (read-only there).
    std::string commandText;
    // Set through setCommand; an item read back from its files keeps the
    // command it has and these stay empty.
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
    bool commandChanged = false;

    // The store's own state: not saved yet, and lines of the timer's
    // [Timer] section that are no triggers (kept as they are).
    bool isNew = false;
    std::vector<std::string> otherTimerLines;

    void setCommand(std::string programFile, std::vector<std::string> programArguments, std::string folder);
};

}  // namespace platform::scheduler
