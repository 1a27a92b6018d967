#include "backup/ui/main/CommandDialogs.h"

#include <QInputDialog>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/ui/taskprop/ObjectPassword.h"
#include "backup/ui/taskprop/TaskProp.h"

namespace {

// The task properties dialog and the installed password prompt.
class TaskPropertiesDialogs : public TaskDialogs {
public:
    void ResetRememberedPage() override { ResetRememberedTaskPropPage(); }
    bool EditTaskProperties(TTask& task, QWidget*) override { return ::EditTaskProperties(task); }
    bool AskObjectPassword(TTask& task, QWidget*) override { return ::AskObjectPassword(&task); }
};

class QtGroupDialogs : public GroupDialogs {
public:
    bool EditGroupName(std::string& name, QWidget* owner) override
    {
        bool ok = false;
        const QString text = QInputDialog::getText(owner, QString::fromStdString(GetLangString("Group", "strGroup")),
                                                   QString::fromStdString(GetLangString("Name:", "strGroupName")),
                                                   QLineEdit::Normal, QString::fromStdString(name), &ok);
        if (ok) name = text.toStdString();
        return ok;
    }
    bool EditGroupsOrder(std::string& lines, QWidget* owner) override
    {
        bool ok = false;
        const QString text = QInputDialog::getMultiLineText(
            owner, QString::fromStdString(GetLangString("Groups Order", "strGroupsOrder")),
            QString::fromStdString(GetLangString("One group a line:", "strGroupsOrderLines")),
            QString::fromStdString(lines), &ok);
        if (ok) lines = text.toStdString();
        return ok;
    }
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
    return taskDialogs() ? *taskDialogs() : dialogs;
}

std::shared_ptr<TaskDialogs> InstallTaskDialogs(std::shared_ptr<TaskDialogs> dialogs)
{
    return std::exchange(taskDialogs(), std::move(dialogs));
}

GroupDialogs& CurrentGroupDialogs()
{
    static QtGroupDialogs standIn;
    return groupDialogs() ? *groupDialogs() : standIn;
}

std::shared_ptr<GroupDialogs> InstallGroupDialogs(std::shared_ptr<GroupDialogs> dialogs)
{
    return std::exchange(groupDialogs(), std::move(dialogs));
}
