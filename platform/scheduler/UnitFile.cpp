/*
 * Parses systemd unit text into section, key and value lines, and builds the text of service and
 * timer units. Parsed values stay in their escaped file form. The value functions escape plain
 * text exactly once, and the two unit text functions join the finished pieces. timerTriggers
 * splits a parsed [Timer] section into triggers and other lines, which timerUnitText can write
 * back unchanged; escaping them again on that path would double every "%".
 */
#include "platform/scheduler/UnitFile.h"

#include <algorithm>
#include <array>

namespace platform::scheduler {
namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into the given text, valid only as long as that text; all blanks give an
// empty view.
std::string_view trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
// control characters.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Inside double quotes systemd undoes C escapes, and in arguments it expands
// "$NAME" and specifiers.
std::string quotedArgument(std::string_view text)
{
    // The quotes are added even around an empty argument, which keeps its place as "". As an
    // example, 50% $x becomes "50%% $$x".
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::vector<UnitLine> parseUnitFile(std::string_view text)
{
    std::vector<UnitLine> lines;
    std::string section;
    std::string pending;  // a line continued with "\"
    // Handles one complete logical line. A header changes the section for all lines after it; a
    // line without "=" is dropped.
    const auto take = [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            const std::size_t end = line.find(']');
            section = std::string(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
            return;
        }
        // Only the first "=" separates, so "Environment=A=b" has the value "A=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return;
        lines.push_back({section, std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1)))});
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = trim(line);
        // Comments inside a continued line are skipped, as systemd does.
        if (!pending.empty() && !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';')) continue;
        if (!trimmed.empty() && trimmed.back() == '\\') {
            // The backslash gives way to a blank, so the words on both sides of the break stay
            // apart.
            pending += std::string(trimmed.substr(0, trimmed.size() - 1));
            pending += ' ';
            continue;
        }
        if (!pending.empty()) {
            // The joined string is a temporary; take copies what it keeps before that string is
            // gone. A blank line also lands here and ends the continuation.
            take(pending + std::string(line));
            pending.clear();
        } else {
            take(line);
        }
    }
    // The text ended on a continued line; what was gathered still counts.
    if (!pending.empty()) take(pending);
    return lines;
}

std::string escapeSpecifiers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Pairs are taken from the left: "%%h" gives "%h", "%%%" gives "%%", and a single "%" stays.
std::string unescapeSpecifiers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// A line break in the text would otherwise start a new line in the unit file: "a", newline, "5%"
// becomes "a 5%%".
std::string lineValue(std::string_view text)
{
    std::string plain(text);
    std::replace_if(plain.begin(), plain.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); }, ' ');
    return escapeSpecifiers(plain);
}

// One refused argument refuses the whole command; no partial value is returned.
std::optional<std::string> execStartValue(const std::string& program, const std::vector<std::string>& arguments)
{
    if (program.empty() || program.front() != '/' || hasControlCharacter(program)) return std::nullopt;
    if (program.find_first_of("\"'\\") != std::string::npos) return std::nullopt;
    // The executable name is not variable-expanded, so "$" stays as it is.
    std::string value = "\"" + escapeSpecifiers(program) + "\"";
    for (const std::string& argument : arguments) {
        if (hasControlCharacter(argument)) return std::nullopt;
        value += ' ';
        value += quotedArgument(argument);
    }
    return value;
}

std::optional<std::string> workingDirectoryValue(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/' || hasControlCharacter(folder)) return std::nullopt;
    // Taken as it stands apart from specifiers; a trailing "/" keeps a
    // trailing blank of the folder name from being trimmed away.
    std::string value = escapeSpecifiers(folder);
    // "/" stays as it is, while "/data/x " becomes "/data/x /".
    if (value.back() != '/') value += '/';
    return value;
}

// Only the description is escaped here. The other two go in verbatim and must come from
// execStartValue and workingDirectoryValue.
std::string serviceUnitText(const std::string& description, const std::string& execStart,
                            const std::string& workingDirectory)
{
    return "[Unit]\nDescription=" + lineValue(description) +
           "\n\n[Service]\nType=oneshot\nWorkingDirectory=" + workingDirectory + "\nExecStart=" + execStart + "\n";
}

// The other lines and the triggers are written verbatim and in the given order, so they must
// already be in file form, one line each.
std::string timerUnitText(const std::string& description, const std::vector<std::string>& otherTimerLines,
                          const std::vector<TimerTrigger>& triggers)
{
    std::string text = "[Unit]\nDescription=" + lineValue(description) + "\n\n[Timer]\n";
    for (const std::string& line : otherTimerLines) text += line + "\n";
    for (const TimerTrigger& trigger : triggers) text += trigger.key + "=" + trigger.value + "\n";
    text += "\n[Install]\nWantedBy=timers.target\n";
    return text;
}

// otherLines may be null; otherwise lines are appended without clearing what it holds.
std::vector<TimerTrigger> timerTriggers(const std::vector<UnitLine>& lines, std::vector<std::string>* otherLines)
{
    std::vector<TimerTrigger> triggers;
    for (const UnitLine& line : lines) {
        if (line.section != "Timer") continue;
        if (!isTriggerKey(line.key)) {
            if (otherLines) otherLines->push_back(line.key + "=" + line.value);
            continue;
        }
        // The reset crosses keys: after "OnCalendar=daily", "OnBootSec=" and "OnCalendar=weekly",
        // only the weekly trigger remains.
        if (line.value.empty())
            triggers.clear();
        else
            triggers.push_back({line.key, line.value});
    }
    return triggers;
}

}  // namespace platform::scheduler
