#pragma once

// The dialogs the main window's commands open, behind small interfaces, so
// that tests can install scripted ones.

#include <memory>
#include <string>

class QWidget;
class TTask;

// The task properties dialog and the task's password prompt.
class TaskDialogs {
public:
    virtual ~TaskDialogs() = default;
    // Opens the next properties dialog on its first page.
    virtual void ResetRememberedPage() = 0;
    // Edits the task in place; true when accepted.
    virtual bool EditTaskProperties(TTask& task, QWidget* owner) = 0;
    // True when the task has no protection password or the user gave it.
    virtual bool AskObjectPassword(TTask& task, QWidget* owner) = 0;
};

// The group name and group order dialogs.
class GroupDialogs {
public:
    virtual ~GroupDialogs() = default;
    // Edits a group name (preset with `name`); true when accepted.
    virtual bool EditGroupName(std::string& name, QWidget* owner) = 0;
    // Edits the group order, one name a line (CR LF, LF or CR ends a line);
    // true when accepted.
    virtual bool EditGroupsOrder(std::string& lines, QWidget* owner) = 0;
};

// Without an installed one: the task properties dialog and the password prompt.
TaskDialogs& CurrentTaskDialogs();
// Installs dialogs (nothing: the real ones again); returns the ones before.
std::shared_ptr<TaskDialogs> InstallTaskDialogs(std::shared_ptr<TaskDialogs> dialogs);

// Without an installed one: the group name and group order dialogs.
GroupDialogs& CurrentGroupDialogs();
std::shared_ptr<GroupDialogs> InstallGroupDialogs(std::shared_ptr<GroupDialogs> dialogs);
