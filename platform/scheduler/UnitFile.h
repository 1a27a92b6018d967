#pragma once

// Reading and writing the small systemd unit files of a work item. Values
// written here are quoted and escaped so that systemd reads back exactly the
// text given: a task name adds no line, no "%" specifier and no "$"
// variable, and a path with blanks stays one argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scheduler/WorkItem.h"

namespace platform::scheduler {

// One assignment of a unit file, with the section it stands in.
struct UnitLine {
    std::string section;  // without the brackets
    std::string key;
    std::string value;  // as written, blanks around it removed
};

// The assignments in file order. Comments and blank lines are skipped, a
// line ending in "\" goes on in the next, as systemd reads them.
std::vector<UnitLine> parseUnitFile(std::string_view text);

// "%" doubled, so systemd expands no specifier.
std::string escapeSpecifiers(std::string_view text);
// "%%" back to "%".
std::string unescapeSpecifiers(std::string_view text);
// A free text as one line: control characters become blanks, "%" doubled.
std::string lineValue(std::string_view text);

bool hasControlCharacter(std::string_view text);

// The ExecStart= value: the program and each argument in double quotes.
// Nothing when systemd would refuse the command: a program path that is not
// absolute or holds a control character, a quote or a backslash (systemd
// takes no such executable name), or an argument with a control character.
std::optional<std::string> execStartValue(const std::string& program, const std::vector<std::string>& arguments);
// The WorkingDirectory= value; nothing for a folder that is not absolute or
// holds a control character.
std::optional<std::string> workingDirectoryValue(const std::string& folder);

std::string serviceUnitText(const std::string& description, const std::string& execStart,
                            const std::string& workingDirectory);
std::string timerUnitText(const std::string& description, const std::vector<std::string>& otherTimerLines,
                          const std::vector<TimerTrigger>& triggers);

// The timer's triggers as systemd takes them: the non-empty trigger lines of
// [Timer] in file order, where an empty assignment of any trigger key drops
// every trigger before it. `otherLines` receives the section's other lines
// ("Key=value").
std::vector<TimerTrigger> timerTriggers(const std::vector<UnitLine>& lines, std::vector<std::string>* otherLines = nullptr);

}  // namespace platform::scheduler
