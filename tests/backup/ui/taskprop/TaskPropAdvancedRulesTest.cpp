// The window-free rules of the Advanced pages: the dial list, the hardware
// rows and a chosen program as one command-line parameter.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backup/model/UtilsCommandLine.h"
#include "backup/ui/taskprop/TaskPropAdvancedRules.h"

namespace {

using Entries = std::vector<std::string>;

// An entry's index counts the none text as row 0, so "Home", second in the phonebook, is chosen as
// 2. A stored entry that is missing or differs only in case falls back to row 0.
TEST(TaskPropAdvancedRules, DialChoices)
{
    struct Case {
        const char* what;
        // No value and an empty list are different cases. An empty phonebook drops the stored
        // "Office", while a failed listing adds it as row 1, so that a listing error doesn't lose
        // the user's choice.
        std::optional<Entries> phonebook;  // nothing: the listing failed
        std::string entry;
        Entries entries;
        int chosen;
    };
    const Case cases[] = {
        {"listed, exact match", Entries{"Office", "Home"}, "Home", {"[none]", "Office", "Home"}, 2},
        {"listed, match only in other case", Entries{"Office"}, "office", {"[none]", "Office"}, 0},
        {"listed, entry gone", Entries{"Office"}, "Gone", {"[none]", "Office"}, 0},
        {"listed, empty phonebook", Entries{}, "Office", {"[none]"}, 0},
        {"listed, the none text stored", Entries{"Office"}, "[none]", {"[none]", "Office"}, 0},
        {"listed, an entry named twice: the first", Entries{"Office", "Office"}, "Office", {"[none]", "Office", "Office"}, 1},
        {"failed listing keeps the entry", std::nullopt, "Office", {"[none]", "Office"}, 1},
        {"failed listing, none stored", std::nullopt, "[none]", {"[none]"}, 0},
        {"failed listing, nothing stored", std::nullopt, "", {"[none]"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TDialChoices choices = MakeDialChoices(c.phonebook, c.entry, "[none]");
        EXPECT_EQ(choices.entries, c.entries);
        EXPECT_EQ(choices.chosen, c.chosen);
    }
}

// The first argument lists the computer's profiles and makes the rows; the second is the stored
// list and only sets ticks. A name with a space needs quotes in both.
TEST(TaskPropAdvancedRules, HardwareRowsTickKnownNamesWhateverTheirCase)
{
    const std::vector<THardwareRow> rows =
        HardwareProfileRows(R"(Docked,"Home Office",Travel)", R"(docked,"HOME OFFICE",Gone)");
    EXPECT_EQ(rows, (std::vector<THardwareRow>{{"Docked", true}, {"Home Office", true}, {"Travel", false}}));
    // The stored list holds the computer's spelling, in row order; the
    // unknown name is gone.
    EXPECT_EQ(HardwareSkipList(rows), R"(Docked,"Home Office")");
    // With no row ticked the stored form is an empty string, and with no profiles on the computer
    // a stored name makes no row of its own.
    EXPECT_EQ(HardwareSkipList({{"Docked", false}}), "");
    EXPECT_TRUE(HardwareProfileRows("", "Docked").empty());
}

// Under Exact matching "docked" no longer ticks "Docked", so that name also drops out of the list
// built from the rows.
TEST(TaskPropAdvancedRules, HardwareRowsOfTheDefaultsTickOnlyExactNames)
{
    const std::vector<THardwareRow> rows =
        HardwareProfileRows(R"(Docked,"Home Office",Travel)", R"(docked,"Home Office")", TNameMatch::Exact);
    EXPECT_EQ(rows, (std::vector<THardwareRow>{{"Docked", false}, {"Home Office", true}, {"Travel", false}}));
    EXPECT_EQ(HardwareSkipList(rows), R"("Home Office")");
}

TEST(TaskPropAdvancedRules, ChosenProgramReadsBackAsOneParameter)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/rsync", "/usr/bin/rsync"},
        {"/opt/my tools/run.sh", "\"/opt/my tools/run.sh\""},
        {"/opt/tab\there", "\"/opt/tab\there\""},
    };
    for (const auto& [path, quoted] : cases) {
        SCOPED_TRACE(path);
        const std::string parameter = QuoteProgramPath(path);
        EXPECT_EQ(parameter, quoted);
        // The added " -x" proves that reading stops at the end of the path: the space inside the
        // quotes belongs to the parameter, the one after them ends it.
        std::string back;
        CmdLineNextParam(parameter + " -x", 0, back);
        EXPECT_EQ(back, path);
    }
}

// Only capital "A" and "S" are recognised. Anything else loads as choice 0, which is written back
// as "C".
TEST(TaskPropAdvancedRules, BatteryModes)
{
    const std::pair<const char*, int> loads[] = {{"A", 2}, {"S", 1}, {"C", 0}, {"a", 0}, {"", 0}, {"X", 0}};
    for (const auto& [mode, choice] : loads) EXPECT_EQ(BatteryModeChoice(mode), choice) << mode;
    EXPECT_EQ(BatteryModeText(2), "A");
    EXPECT_EQ(BatteryModeText(1), "S");
    EXPECT_EQ(BatteryModeText(0), "C");
    EXPECT_EQ(BatteryModeText(-1), "C");
}

}  // namespace
