#pragma once

// The task properties dialog. EditTaskProperties opens it modally on a task:
// the task is written to a registry snapshot first, the pages work on the
// task itself, OK stores the controls into it and Cancel reloads it from
// the snapshot.
//
// Seams for the pages: page classes (TaskPropPages.h) hold the controls and
// the load and store steps; the step tables (TaskPropLoadSteps and
// TaskPropStoreSteps) fix their order; Control() finds any control by name;
// ShowPageAndFocus() shows a page with a control focused; CheckState() runs
// the enabling rules (TaskPropStateRules.h); RunHandler() keeps exceptions
// out of the modal loop.

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ui/taskprop/TaskPropPage.h"

class QPushButton;
class QTimer;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TSafeRegistry;
class TTask;

class TTaskPropertiesForm : public QDialog {
public:
    TTaskPropertiesForm(TTask& task, QWidget* parent);
    ~TTaskPropertiesForm() override;

    TTask& Task() const { return task_; }

    template <class Page>
    Page& GetPage() const
    {
        return static_cast<Page&>(*pages_[Page::kIndex]);
    }
    TTaskPropPage& PageAt(int index) const { return *pages_.at(static_cast<std::size_t>(index)); }

    // The control of that name on any page, also a number box under its
    // up-down's name; null when the dialog has no such control (yet).
    QWidget* Control(std::string_view name) const;
    template <class W>
    W* ControlAs(std::string_view name) const
    {
        return qobject_cast<W*>(Control(name));
    }

    // ---- Handlers ----
    void FormCreate();
    void FormActivate();
    void OkButtonClick();
    void HelpButtonClick();
    void NavigatorTreeChange(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void CheckState();
    // The caption with the task name.
    void UpdateCaption(const std::string& taskName);
    // Every 300 ms: path boxes into the task, their expansions under them.
    void ExpandVariablesTimerTimer();

    // Selects the node of the page (which shows it) and focuses the control.
    void ShowPageAndFocus(int page, std::string_view controlName);
    // The absolute index of the selected node, -1 for none.
    int SelectedPageIndex() const;
    void SelectPage(int page);

    // Runs a handler so that no exception reaches the modal loop: one that
    // escapes is shown in an error box.
    void RunHandler(const std::function<void()>& handler);

    // ---- Seams the OK checks and the rules call ----
    void EventsComboBoxChange();
    void StoreSourceFolders();
    void StoreDestinationKind();
    void GeneralTabSheetExit();
    void CryptComboBoxChange();
    void EmailSMTPAuthCheckBoxClick();
    void UpdateSourceButtons();

    QTreeWidget* NavigatorTree() const { return navigator_; }
    QStackedWidget* PageControl() const { return pageControl_; }
    QPushButton* OkButton() const { return okButton_; }
    QTimer* ExpandVariablesTimer() const { return expandTimer_; }

    // Where the navigator's pictures are read ("<prefix><n>", n from 0); for
    // tests of a missing resource.
    static void SetNavigatorImagesPrefix(std::string prefix);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildNavigator();
    void connectCheckState();
    bool loadNavigatorImages();

    TTask& task_;
    QTreeWidget* navigator_ = nullptr;
    QStackedWidget* pageControl_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QTimer* expandTimer_ = nullptr;
    std::array<TTaskPropPage*, kTaskPropPageCount> pages_{};
    std::vector<QTreeWidgetItem*> nodes_;  // depth-first: node i shows page i
    int shownPage_ = 0;
    bool activated_ = false;
};

// ---- Load and store steps ----

struct TTaskPropStep {
    std::string_view name;
    void (*run)(TTaskPropertiesForm& form, TTask& task);
};
// Copy into the controls, the handlers after it, the scheduler link last.
const std::vector<TTaskPropStep>& TaskPropLoadSteps();
// Copy from the controls into the task on OK.
const std::vector<TTaskPropStep>& TaskPropStoreSteps();

// ---- Opening ----

// Writes the task to "\Temp\EditTask" (the key deleted first, so nothing of
// an earlier task's snapshot survives); false when any write failed.
bool TakeEditSnapshot(TTask& task);
// Deletes the snapshot key, then lets `save` write it; false when the
// deletion, `save` or the database failed.
bool ReplaceSnapshotKey(std::string_view key, const std::function<bool(TSafeRegistry&)>& save);

// Opens the dialog modally on the task. True when OK stored the controls into
// the task; false when the dialog was refused (running task, protection
// password, snapshot not written) or closed any other way, in which case the
// task is as it was before.
bool EditTaskProperties(TTask& task);

// The page the next opening starts on: the one OK last closed the dialog on.
int RememberedTaskPropPage();
// Back to General, for a new task.
void ResetRememberedTaskPropPage();
