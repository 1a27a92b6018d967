/*
 * Turns stored task settings into list rows, choice numbers and command-line text, and back,
 * without touching a widget. The functions keep no state, and the paired ones, for the skip list
 * and the battery mode, must be changed together.
 */
#include "backup/ui/taskprop/TaskPropAdvancedRules.h"

#include <algorithm>

#include "backup/model/UtilsText.h"
#include "platform/core/TextEncoding.h"

TDialChoices MakeDialChoices(const std::optional<std::vector<std::string>>& phonebook, const std::string& entry,
                             const std::string& noneText)
{
    TDialChoices out;
    out.entries.push_back(noneText);
    if (!phonebook) {
        // An unreadable phonebook must not cost the task its entry.
        if (!entry.empty() && entry != noneText) {
            out.entries.push_back(entry);
            out.chosen = 1;
        }
        return out;
    }
    out.entries.insert(out.entries.end(), phonebook->begin(), phonebook->end());
    const auto match = std::find(out.entries.begin(), out.entries.end(), entry);
    // Without a match the choice stays 0, the none text. With entries none, "Home", "Work" and the
    // stored "Work", the index is 2.
    if (match != out.entries.end()) out.chosen = static_cast<int>(match - out.entries.begin());
    return out;
}

std::vector<THardwareRow> HardwareProfileRows(std::string_view profileNames, std::string_view skipList,
                                              TNameMatch match)
{
    auto key = [match](const std::string& name) {
        return match == TNameMatch::Exact ? name : platform::toLowerText(name);
    };
    std::vector<std::string> skipped = SplitDelimitedText(skipList, ',');
    // Both sides of the comparison go through key, so "DOCKED" ticks "Docked" unless the match is
    // exact.
    for (std::string& name : skipped) name = key(name);
    std::vector<THardwareRow> rows;
    for (std::string& name : SplitDelimitedText(profileNames, ',')) {
        const bool ticked = std::find(skipped.begin(), skipped.end(), key(name)) != skipped.end();
        // The name is moved only after the comparison above has used it; the row keeps the
        // profile's own spelling, not the lowered key.
        rows.push_back({std::move(name), ticked});
    }
    return rows;
}

std::string HardwareSkipList(const std::vector<THardwareRow>& rows)
{
    std::vector<std::string> names;
    for (const THardwareRow& row : rows)
        if (row.ticked) names.push_back(row.name);
    return CommaText(names);
}

std::string QuoteProgramPath(std::string_view path)
{
    // The cast matters where char is signed: bytes of non-ASCII letters would be negative there,
    // count as below 33 and cause needless quotes.
    const bool split = std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 33; });
    return split ? "\"" + std::string(path) + "\"" : std::string(path);
}

int BatteryModeChoice(std::string_view mode)
{
    if (mode == "A") return 2;
    if (mode == "S") return 1;
    return 0;
}

std::string BatteryModeText(int choice)
{
    switch (choice) {
    case 2: return "A";
    case 1: return "S";
    default: return "C";
    }
}
