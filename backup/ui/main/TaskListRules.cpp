/*
 * Turns plain values into decisions and texts for the window: row order, which tasks a node lists,
 * status texts and command states. Nothing is remembered between calls, so a caller passes the
 * present state in and applies the result itself. Command states come back in one map keyed by
 * action name.
 */
#include "backup/ui/main/TaskListRules.h"

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"

namespace {

// Works on bytes without a locale, so the order is the same on every system; the unsigned type
// puts bytes from 128 up after all ASCII.
unsigned char folded(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

// The first differing byte decides, and if there is none the shorter text comes first: "Task"
// sorts before "task 2", while "Task" and "TASK" give 0. The result is brought to -1, 0 or 1.
int CompareTaskTexts(std::string_view a, std::string_view b, bool ascending)
{
    int result = 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common && result == 0; ++i) result = int(folded(a[i])) - int(folded(b[i]));
    if (result == 0) result = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    if (result != 0) result = result < 0 ? -1 : 1;
    return ascending ? result : -result;
}

// The group name is compared with case and matters only for a group node.
bool NodeListsTask(TTreeNodeKind kind, const std::string& groupName, const TTask& task)
{
    switch (kind) {
    case TTreeNodeKind::Root: return true;
    case TTreeNodeKind::Group: return task.BelongToGroup == groupName;
    case TTreeNodeKind::None: return false;
    }
    return false;
}

std::string TotalTasksText(int count)
{
    return FormatLangText("%d Task(s)", "strMainStatusTotalTasks", {std::to_string(count)});
}

std::string RunningTasksText(int count)
{
    return FormatLangText("%d Task(s) Running", "strMainStatusRunningTasks", {std::to_string(count)});
}

// With untranslated words, "Docs", "Copying" and "42" give "Docs" in quotes, then task progress:
// Copying: 42%. Only an empty percent means unknown; "0" is shown as 0%.
std::string TaskProgressText(const std::string& taskName, const std::string& operation, const std::string& percent)
{
    const std::string words = GetLangString("task progress", "strMainStatusTaskProgress");
    std::string text = "\"" + taskName + "\" " + words + ": " + operation;
    if (percent.empty()) return text + "...";
    return text + ": " + percent + "%";
}

std::map<std::string, TCommandState> ComputeCommandStates(const TCommandStateInputs& in)
{
    std::map<std::string, TCommandState> states;
    const auto set = [&states](const char* name, bool enabled, bool checked = false) {
        states[name] = {enabled, checked};
    };
    const bool task = in.hasCurrentTask;
    set("actTaskNew", true);
    // These commands need a current task but stay enabled while it runs.
    for (const char* name : {"actTaskProperties", "actTaskDelete", "actTaskDuplicate", "actTaskViewSource",
                             "actTaskViewDestination", "actTaskViewDestinationVersions",
                             "actTaskViewDestinationDeleted", "actToolsCreateShortcut"})
        set(name, task);
    set("actTaskStart", task && !in.running);
    set("actTaskPause", task && in.running, task && in.running && in.suspended);
    set("actTaskStop", task && in.running);

    // Group start needs an idle task, while pause and stop need a running one, so in a partly
    // running group all three are enabled. The root can be started like a group but not renamed or
    // deleted.
    const bool node = in.hasSelectedNode;
    set("actTaskGroupStart", node && in.groupTaskCount > 0 && in.groupHasIdleTasks);
    set("actTaskGroupPause", node && in.groupRunning);
    set("actTaskGroupStop", node && in.groupRunning);
    set("actTaskGroupNew", node);
    set("actTaskGroupRename", node && !in.nodeIsRoot);
    set("actTaskGroupDelete", node && !in.nodeIsRoot);
    set("actTaskGroupReorder", node);

    // Marks only: these keep their enabled state.
    const auto mark = [&states](const char* name, bool checked) { states[name] = {true, checked}; };
    mark("actOtherTrayPauseAllTasks", in.suspend);
    mark("actToolsGlobalSuspend", in.suspend);
    mark("actToolsDisableScheduler", in.disableScheduler);
    mark("actViewToolBar", in.toolbarShown);
    mark("actViewTaskGroups", in.groupsShown);
    mark("actViewLog", in.logShown);
    mark("actViewTips", in.tipsShown);
    mark("actViewStatusBar", in.statusBarShown);
    // The position in the array is the viewStyle number; a value outside 0 to 3 leaves all four
    // unchecked.
    const char* const styles[] = {"actViewLargeIcons", "actViewSmallIcons", "actViewList", "actViewReport"};
    for (int i = 0; i < 4; ++i) mark(styles[i], in.viewStyle == i);
    // The same order as the task list's columns, since sortColumn is compared with the position.
    const char* const columns[] = {"actViewArrangeIconsByName",    "actViewArrangeIconsByType",
                                   "actViewArrangeIconsByLastRun", "actViewArrangeIconsByNextRun",
                                   "actViewArrangeIconsBySource",  "actViewArrangeIconsByDestination"};
    for (int i = 0; i < 6; ++i) mark(columns[i], in.sortColumn == i);
    mark("actViewArrangeIconsByAZ", in.sortOrderAZ);
    mark("actViewArrangeIconsByZA", !in.sortOrderAZ);
    set("actOtherLogSearchAgain", in.hasLastSearchText);
    return states;
}
