/*
 * Checks the rules behind the task list as plain functions, without a window: how two shown texts
 * compare, which tasks a tree node lists, how the status texts read and which commands are enabled
 * or marked. Most tests run a table of inputs against expected results, so a changed rule shows up
 * as a changed row. Only the status text test touches state outside itself, a language file that
 * it writes, loads, frees and deletes again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/ui/main/TaskListRules.h"
#include "tests/support/TestEnvironment.h"

TEST(TaskListRules, ComparisonOfShownTexts)
{
    struct Case {
        const char *a, *b;
        int ascending;
    };
    // ASCII letters compare as lower case: "_" (5F) comes before "a" (61), though it would follow
    // "A" (41). Other bytes compare by unsigned value, so C3 ranks above "z" (7A) and C3 89 below
    // C3 A9. The date row is decided by "1" against "9".
    const Case cases[] = {
        {"apple", "Banana", -1},      {"APPLE", "apple", 0},      {"abc", "abcd", -1},
        {"Z", "a", 1},                {"_", "a", -1},             {"\xC3\xA9", "z", 1},  // non-ASCII above ASCII
        {"\xC3\x89", "\xC3\xA9", -1},  // no case folding outside ASCII
        {"12.03.2024", "9.01.2024", -1},  // dates sort as text
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTaskTexts(c.a, c.b, true), c.ascending) << c.a << " vs " << c.b;
        // The descending result is the negated ascending one, so equal texts give 0 both ways.
        EXPECT_EQ(CompareTaskTexts(c.a, c.b, false), -c.ascending) << c.a << " vs " << c.b;
    }

    // Equal texts keep task-list order in a stable sort, either direction.
    std::vector<std::pair<std::string, int>> rows = {{"b", 0}, {"A", 1}, {"a", 2}, {"B", 3}};
    for (bool ascending : {true, false}) {
        auto sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& x, const auto& y) {
            return CompareTaskTexts(x.first, y.first, ascending) < 0;
        });
        std::vector<int> order;
        for (const auto& row : sorted) order.push_back(row.second);
        // Ascending, the two a rows (1, 2) come before the two b rows (0, 3); descending swaps the
        // pairs but not the rows within them. Reversing the ascending list would give 3, 0, 2, 1
        // instead.
        EXPECT_EQ(order, ascending ? (std::vector<int>{1, 2, 0, 3}) : (std::vector<int>{0, 3, 1, 2}));
    }
}

TEST(TaskListRules, WhichTasksANodeLists)
{
    TTask inGroup, noGroup, deletedGroup;
    inGroup.BelongToGroup = "Daily";
    deletedGroup.BelongToGroup = "Gone";
    for (const TTask* task : {&inGroup, &noGroup, &deletedGroup}) {
        EXPECT_TRUE(NodeListsTask(TTreeNodeKind::Root, "", *task));
        EXPECT_FALSE(NodeListsTask(TTreeNodeKind::None, "", *task));
    }
    EXPECT_TRUE(NodeListsTask(TTreeNodeKind::Group, "Daily", inGroup));
    // Group names must match in case, unlike the texts compared for sorting.
    EXPECT_FALSE(NodeListsTask(TTreeNodeKind::Group, "daily", inGroup));
    EXPECT_FALSE(NodeListsTask(TTreeNodeKind::Group, "Daily", noGroup));
}

TEST(TaskListRules, StatusTexts)
{
    EXPECT_EQ(TotalTasksText(3), "3 Task(s)");
    EXPECT_EQ(RunningTasksText(0), "0 Task(s) Running");
    EXPECT_EQ(TaskProgressText("Docs", "Copying a.txt", "42"), "\"Docs\" task progress: Copying a.txt: 42%");
    // Without a percentage the text ends in dots instead of a colon and a number.
    EXPECT_EQ(TaskProgressText("Docs", "Scanning", ""), "\"Docs\" task progress: Scanning...");

    // A "%" in the translation stays text and takes no argument's place.
    const auto file = std::filesystem::path(GetProgramFolder()) / "PercentTest.lng";
    // The file goes into the program folder because LoadLanguageFile is given a bare file name.
    fwtest::writeFile(file, "[Misc]\nstrMainStatusTaskProgress=100%s Fortschritt\n");
    ASSERT_TRUE(LoadLanguageFile("PercentTest.lng"));
    EXPECT_EQ(TaskProgressText("Docs", "Copying", "7"), "\"Docs\" 100%s Fortschritt: Copying: 7%");
    // The loaded language applies to the whole process, so it is freed before other tests compare
    // texts.
    FreeLanguageFile();
    std::filesystem::remove(file);
}

TEST(TaskListRules, CommandStates)
{
    struct Case {
        const char* name;
        TCommandStateInputs in;
        // start, pause enabled, pause marked, stop, properties, group start, group stop, rename
        std::vector<bool> expected;
    };
    TCommandStateInputs none;
    TCommandStateInputs idle;
    idle.hasCurrentTask = true;
    // Each input set starts as a copy of an earlier one and changes little, so a differing row can
    // be traced to the changed fields.
    TCommandStateInputs running = idle;
    running.running = true;
    TCommandStateInputs suspended = running;
    suspended.suspended = true;
    TCommandStateInputs idleGroup;
    idleGroup.hasSelectedNode = true;
    idleGroup.groupTaskCount = 2;
    idleGroup.groupHasIdleTasks = true;
    TCommandStateInputs runningGroup = idleGroup;
    runningGroup.groupHasIdleTasks = false;
    runningGroup.groupRunning = true;
    // Differs from the idle group only in being the root, which costs it the rename but not the
    // group start.
    TCommandStateInputs root = idleGroup;
    root.nodeIsRoot = true;
    TCommandStateInputs emptyGroup;
    emptyGroup.hasSelectedNode = true;
    // The task count stays at its default although idle tasks are claimed. Group start must still
    // be off, so the count has to be part of the rule.
    emptyGroup.groupHasIdleTasks = true;

    const std::vector<Case> cases = {
        {"no task, no node", none, {false, false, false, false, false, false, false, false}},
        {"idle task", idle, {true, false, false, false, true, false, false, false}},
        {"running task", running, {false, true, false, true, true, false, false, false}},
        {"suspended task", suspended, {false, true, true, true, true, false, false, false}},
        {"idle group", idleGroup, {false, false, false, false, false, true, false, true}},
        {"running group", runningGroup, {false, false, false, false, false, false, true, true}},
        {"the root", root, {false, false, false, false, false, true, false, false}},
        {"a group without tasks", emptyGroup, {false, false, false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        const auto s = ComputeCommandStates(c.in);
        // The order must follow the one given at Case::expected, since the two vectors are
        // compared by position.
        const std::vector<bool> got = {s.at("actTaskStart").enabled,       s.at("actTaskPause").enabled,
                                       s.at("actTaskPause").checked,       s.at("actTaskStop").enabled,
                                       s.at("actTaskProperties").enabled,  s.at("actTaskGroupStart").enabled,
                                       s.at("actTaskGroupStop").enabled,   s.at("actTaskGroupRename").enabled};
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(s.at("actTaskNew").enabled);
        // A new group needs a selected node, so the task rows, which have none, expect it
        // disabled.
        EXPECT_EQ(s.at("actTaskGroupNew").enabled, c.in.hasSelectedNode) << c.name;
    }

    // One set of inputs covers the marks that exclude each other: style 1 marks small icons and
    // not the report, column 4 marks the source and not the name, and a false sortOrderAZ marks
    // ZA. The suspend flag marks two actions, one under tools and one in the tray menu.
    TCommandStateInputs marks;
    marks.suspend = true;
    marks.logShown = true;
    marks.viewStyle = 1;
    marks.sortColumn = 4;
    marks.sortOrderAZ = false;
    marks.hasLastSearchText = true;
    const auto s = ComputeCommandStates(marks);
    EXPECT_TRUE(s.at("actToolsGlobalSuspend").checked);
    EXPECT_TRUE(s.at("actOtherTrayPauseAllTasks").checked);
    EXPECT_FALSE(s.at("actToolsDisableScheduler").checked);
    EXPECT_TRUE(s.at("actViewLog").checked);
    EXPECT_FALSE(s.at("actViewTips").checked);
    EXPECT_TRUE(s.at("actViewSmallIcons").checked);
    EXPECT_FALSE(s.at("actViewReport").checked);
    EXPECT_TRUE(s.at("actViewArrangeIconsBySource").checked);
    EXPECT_FALSE(s.at("actViewArrangeIconsByName").checked);
    EXPECT_TRUE(s.at("actViewArrangeIconsByZA").checked);
    EXPECT_FALSE(s.at("actViewArrangeIconsByAZ").checked);
    EXPECT_TRUE(s.at("actOtherLogSearchAgain").enabled);
    // With default inputs the command is off, so it was the remembered search text that enabled it
    // above.
    EXPECT_FALSE(ComputeCommandStates({}).at("actOtherLogSearchAgain").enabled);
}
