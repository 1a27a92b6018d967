#pragma once

// Rules of the group tree, the task list and the status bar, apart from the
// widgets that show them.

#include <map>
#include <string>
#include <string_view>

class TTask;

// The shown texts of two rows: ASCII letters compared without case, every
// other byte as an unsigned byte; negated when descending. Equal texts
// compare equal, so a stable sort keeps task-list order.
int CompareTaskTexts(std::string_view a, std::string_view b, bool ascending);

// Which tasks a tree node lists: the root every task (also those of a
// deleted group and those without one), a group node the tasks whose group
// is exactly its name; no selected node lists none.
enum class TTreeNodeKind { None, Root, Group };
bool NodeListsTask(TTreeNodeKind kind, const std::string& groupName, const TTask& task);

// Status panel texts.
std::string TotalTasksText(int count);
std::string RunningTasksText(int count);
// "\"<name>\" <task progress>: <operation>: <percent>%", or with "..." after the
// operation when no percentage is known. The translated words are put in
// as plain text, so a "%" in a translation stays a "%".
std::string TaskProgressText(const std::string& taskName, const std::string& operation, const std::string& percent);

// ---- Command states ----

struct TCommandStateInputs {
    bool hasCurrentTask = false;
    bool running = false;    // the current task's Running
    bool suspended = false;  // its thread is suspended
    bool hasSelectedNode = false;
    bool nodeIsRoot = false;
    int groupTaskCount = 0;  // TMainData queries of the selected node's text
    bool groupHasIdleTasks = false;
    bool groupRunning = false;
    bool suspend = false;           // Global Suspend
    bool disableScheduler = false;  // Disable Scheduler
    bool toolbarShown = false, groupsShown = false, logShown = false, tipsShown = false, statusBarShown = false;
    int viewStyle = 3;
    int sortColumn = 0;
    bool sortOrderAZ = true;
    bool hasLastSearchText = false;
};

struct TCommandState {
    bool enabled = true;
    bool checked = false;
    bool operator==(const TCommandState&) const = default;
};

// Enabled and checked per action name. Actions without an enabling rule
// here are absent (their state is not changed).
std::map<std::string, TCommandState> ComputeCommandStates(const TCommandStateInputs& in);
