#pragma once

// The rules of the Advanced pages that need no window: the entries of the
// dial-up list and the one it opens on, the rows of the hardware profile
// list, and a chosen program path as a command-line parameter. The task
// defaults page of the preferences uses them as well.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TDialChoices {
    std::vector<std::string> entries;  // "[none]" first
    int chosen = 0;                    // index into entries
};

// The dial list for a stored entry: the "[none]" text, then the phonebook's
// entries; the first exact match is chosen, else "[none]". `phonebook` is
// nothing when the phonebook could not be listed: the stored entry (unless
// it is empty or the "[none]" text) is then offered and chosen, so that
// storing the list keeps it.
TDialChoices MakeDialChoices(const std::optional<std::vector<std::string>>& phonebook, const std::string& entry,
                             const std::string& noneText);

struct THardwareRow {
    std::string name;
    bool ticked = false;

    bool operator==(const THardwareRow&) const = default;
};

enum class TNameMatch { IgnoreCase, Exact };

// One row per profile of the comma text `profileNames`, in its order,
// ticked when the name is in the comma text `skipList` (letter case aside,
// unless the match must be exact).
std::vector<THardwareRow> HardwareProfileRows(std::string_view profileNames, std::string_view skipList,
                                              TNameMatch match = TNameMatch::IgnoreCase);
// The comma text of the ticked names, in row order.
std::string HardwareSkipList(const std::vector<THardwareRow>& rows);

// The path as one command-line parameter: in double quotes when it holds a
// blank or another character below 33, so that CmdLineNextParam reads it
// back whole.
std::string QuoteProgramPath(std::string_view path);

// The battery choices in page order: 0 continue ("C"), 1 suspend ("S"),
// 2 abort ("A"); any other text continues.
int BatteryModeChoice(std::string_view mode);
std::string BatteryModeText(int choice);
