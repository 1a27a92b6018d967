#pragma once

// The dialogs the main window's commands open, behind small interfaces: the
// program installs the real windows, tests install scripted ones. Until a
// window is installed a stand-in answers (see each interface).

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
    // Edits the task in place; true when accepted. The stand-in opens
    // nothing and answers false.
    virtual bool EditTaskProperties(TTask& task, QWidget* owner) = 0;
    // True when the task has no protection password or the user gave it.
    // The stand-in passes unprotected tasks and refuses protected ones.
    virtual bool AskObjectPassword(const TTask& task, QWidget* owner) = 0;
};

// The group name and group order dialogs.
class GroupDialogs {
public:
    virtual ~GroupDialogs() = default;
    // Edits a group name (preset with `name`); true when accepted.
    virtual bool EditGroupName(std::string& name, QWidget* owner) = 0;
    // Edits the group order, one name a line; true when accepted.
    virtual bool EditGroupsOrder(std::string& lines, QWidget* owner) = 0;
};

TaskDialogs& CurrentTaskDialogs();
// Installs dialogs (nothing: the stand-in again); returns the ones before.
std::shared_ptr<TaskDialogs> InstallTaskDialogs(std::shared_ptr<TaskDialogs> dialogs);

// Without an installed one: Qt's input dialogs (one line, and multi-line text).
GroupDialogs& CurrentGroupDialogs();
std::shared_ptr<GroupDialogs> InstallGroupDialogs(std::shared_ptr<GroupDialogs> dialogs);
