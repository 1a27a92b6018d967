#pragma once

// TTaskSelectForm: picks one task of the list, shown with its group.

#include <QDialog>
#include <functional>
#include <vector>

class QPushButton;
class QTreeWidget;
class TTask;
class TTasksList;

class TTaskSelectForm : public QDialog {
public:
    TTaskSelectForm(const TTasksList& tasks, QWidget* owner);

    QTreeWidget* ListView() const { return listView_; }
    QPushButton* ButtonOK() const { return buttonOK_; }
    QPushButton* ButtonCancel() const { return buttonCancel_; }
    QPushButton* ButtonHelp() const { return buttonHelp_; }
    // The task of the selected row; null when none is selected.
    TTask* SelectedTask() const;

    void ListViewSelectItem();
    void ButtonHelpClick();

private:
    void FormCreate(const TTasksList& tasks);

    QTreeWidget* listView_;
    QPushButton* buttonOK_;
    QPushButton* buttonCancel_;
    QPushButton* buttonHelp_;
    std::vector<TTask*> rows_;
};

// The task chosen in the dialog over `owner`, or null when it was cancelled
// or nothing was chosen.
TTask* SelectTask(const TTasksList& tasks, QWidget* owner);

// What SelectTask does instead of the dialog (tests install their answer);
// none: the dialog again. Returns the one installed before.
using TaskSelection = std::function<TTask*(const TTasksList& tasks, QWidget* owner)>;
TaskSelection InstallTaskSelection(TaskSelection selection);
