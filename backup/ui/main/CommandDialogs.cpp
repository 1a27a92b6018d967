/*
 * Decides which dialogs the main window's commands open: an installed set if there is one,
 * otherwise built-in adapters that forward to the program's real dialogs. Each kind has one shared
 * slot, read at every request and swapped by its install function.
 */
#include "backup/ui/main/CommandDialogs.h"

#include "backup/model/TaskTypes.h"
#include "backup/ui/dialogs/GroupProperties.h"
#include "backup/ui/dialogs/GroupsOrder.h"
#include "backup/ui/taskprop/ObjectPassword.h"
#include "backup/ui/taskprop/TaskProp.h"

namespace {

// The task properties dialog and the installed password prompt.
class TaskPropertiesDialogs : public TaskDialogs {
public:
    void ResetRememberedPage() override { ResetRememberedTaskPropPage(); }
    // The leading :: is needed: without it the name would find this member itself instead of the
    // free function.
    bool EditTaskProperties(TTask& task, QWidget*) override { return ::EditTaskProperties(task); }
    bool AskObjectPassword(TTask& task, QWidget*) override { return ::AskObjectPassword(&task); }
};

// The group name and group order dialogs.
class GroupFormDialogs : public GroupDialogs {
public:
    bool EditGroupName(std::string& name, QWidget* owner) override { return ::EditGroupName(name, owner); }
    bool EditGroupsOrder(std::string& lines, QWidget* owner) override { return ::EditGroupsOrder(lines, owner); }
};

std::shared_ptr<TaskDialogs>& taskDialogs()
{
    static std::shared_ptr<TaskDialogs> dialogs;
    return dialogs;
}

std::shared_ptr<GroupDialogs>& groupDialogs()
{
    static std::shared_ptr<GroupDialogs> dialogs;
    return dialogs;
}

}  // namespace

TaskDialogs& CurrentTaskDialogs()
{
    static TaskPropertiesDialogs dialogs;
    // The slot owns the installed object, so the reference lasts only while that object stays
    // installed or somebody else holds it.
    return taskDialogs() ? *taskDialogs() : dialogs;
}

std::shared_ptr<TaskDialogs> InstallTaskDialogs(std::shared_ptr<TaskDialogs> dialogs)
{
    // Handing back the former pointer lets a caller reinstall it later.
    return std::exchange(taskDialogs(), std::move(dialogs));
}

GroupDialogs& CurrentGroupDialogs()
{
    static GroupFormDialogs dialogs;
    return groupDialogs() ? *groupDialogs() : dialogs;
}

std::shared_ptr<GroupDialogs> InstallGroupDialogs(std::shared_ptr<GroupDialogs> dialogs)
{
    return std::exchange(groupDialogs(), std::move(dialogs));
}
