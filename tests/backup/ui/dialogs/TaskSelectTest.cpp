// The task selection dialog: its list, the OK button that follows the
// selection, and what SelectTask answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Exercises the task selection at three levels: the form built directly, the form run by
// SelectTask with an action queued for it, and SelectTask with an installed selection in place of
// the dialog. The lists are filled through addTask, which returns the task as the list holds it.
// Answers are compared by address, so SelectTask must return the list's own task and not an equal
// copy.
TTask& addTask(TTasksList& tasks, const std::string& name, const std::string& group)
{
    auto task = std::make_unique<TTask>();
    task->Name = name;
    task->BelongToGroup = group;
    return tasks.Add(std::move(task));
}

// Runs SelectTask with `act` working on the open dialog.
TTask* selectWith(const TTasksList& tasks, const std::function<void(TTaskSelectForm&)>& act)
{
    // Queued before SelectTask, which blocks until the dialog closes, so `act` must close the form
    // itself. The cast to TTaskSelectForm below is unchecked and relies on SelectTask opening no
    // other dialog.
    QTimer::singleShot(0, [act] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        act(static_cast<TTaskSelectForm&>(*form));
    });
    return SelectTask(tasks, nullptr);
}

TEST(TaskSelect, ListsEveryTaskWithItsGroup)
{
    fwtest::ScopedRegistry registry;
    TTasksList tasks;
    addTask(tasks, "Documents", "Daily");
    addTask(tasks, "Mail", "");
    TTaskSelectForm form(tasks, nullptr);
    EXPECT_EQ(form.objectName(), "TaskSelectForm");
    EXPECT_EQ(form.windowTitle(), "Select a Task");
    QTreeWidget* list = form.ListView();
    EXPECT_EQ(list->headerItem()->text(0), "Task");
    EXPECT_EQ(list->headerItem()->text(1), "Group");
    EXPECT_EQ(list->columnWidth(0), 250);
    EXPECT_EQ(list->columnWidth(1), 110);
    EXPECT_FALSE(list->header()->sectionsClickable());
    EXPECT_FALSE(list->rootIsDecorated());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Documents");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Daily");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Mail");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "");
    EXPECT_TRUE(form.ButtonOK()->isDefault());

    // OK follows the selection, whatever changes it.
    EXPECT_FALSE(form.ButtonOK()->isEnabled());
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_TRUE(form.ButtonOK()->isEnabled());
    // Rows keep the order of the list, so row 1 stands for tasks[1].
    EXPECT_EQ(form.SelectedTask(), &tasks[1]);
    // In Qt this leaves the current item in place, so the form has to go by the selection and not
    // by the current item.
    list->clearSelection();
    EXPECT_FALSE(form.ButtonOK()->isEnabled());
    EXPECT_EQ(form.SelectedTask(), nullptr);
}

TEST(TaskSelect, AnswersTheTaskChosenWithOk)
{
    fwtest::ScopedRegistry registry;
    TTasksList tasks;
    addTask(tasks, "Documents", "Daily");
    addTask(tasks, "Photos", "Weekly");
    // Makes an action that selects one row. The row is captured by value, as the action runs
    // later; a negative row would select nothing.
    const auto select = [&](int row) {
        return [row](TTaskSelectForm& form) {
            if (row >= 0) form.ListView()->setCurrentItem(form.ListView()->topLevelItem(row));
        };
    };
    struct Case {
        const char* what;
        std::function<void(TTaskSelectForm&)> act;
        TTask* expected;
    };
    // The last row calls accept() directly, which gets past the disabled OK button: an accepted
    // form without a selection must still answer null.
    const Case cases[] = {
        {"select then OK", [&](TTaskSelectForm& f) { select(1)(f); f.ButtonOK()->click(); }, &tasks[1]},
        {"select then Cancel", [&](TTaskSelectForm& f) { select(0)(f); f.ButtonCancel()->click(); }, nullptr},
        {"select then the close box", [&](TTaskSelectForm& f) { select(0)(f); f.reject(); }, nullptr},
        {"nothing selected, Enter", [&](TTaskSelectForm& f) { f.accept(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(selectWith(tasks, c.act), c.expected);
    }

    // Without tasks OK never comes on.
    TTasksList none;
    EXPECT_EQ(selectWith(none,
                         [](TTaskSelectForm& f) {
                             EXPECT_EQ(f.ListView()->topLevelItemCount(), 0);
                             EXPECT_FALSE(f.ButtonOK()->isEnabled());
                             f.ButtonCancel()->click();
                         }),
              nullptr);
}

TEST(TaskSelect, AnInstalledSelectionStandsForTheDialog)
{
    TTasksList tasks;
    TTask& task = addTask(tasks, "Documents", "");
    // No dialog opens here, so nothing is queued. The earlier selection is kept and put back, as
    // this one would otherwise go on answering for later tests.
    TaskSelection previous = InstallTaskSelection([&](const TTasksList& list, QWidget*) { return &list[0]; });
    EXPECT_EQ(SelectTask(tasks, nullptr), &task);
    InstallTaskSelection(previous);
}

}  // namespace
