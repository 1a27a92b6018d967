// The property dialog offscreen: triggers are added through the trigger
// dialog, which is answered once it is on screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

#include <functional>

#include "platform/scheduler/widgets/QtWorkItemDialog.h"
#include "platform/scheduler/widgets/TriggerEditDialog.h"
#include "platform/scheduler/widgets/WorkItemPropertiesDialog.h"

using namespace platform::scheduler;

namespace {

// Runs `act` on the modal dialog of type T once it is shown.
template <class T>
void whenShown(std::function<void(T*)> act)
{
    // The modal dialog blocks its caller, so the action has to be queued before the call that
    // opens it and then runs from the dialog's own event loop. If the active modal widget is not
    // yet a T, the function queues itself again, so a slow start only costs another 10 ms.
    QTimer::singleShot(10, [act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(dialog);
        else
            whenShown<T>(act);
    });
}

// The two triggers differ on purpose: the dialog cannot edit "hourly", but it can edit the log-on
// delay of "5min". Tests rely on this order, with row 0 foreign and row 1 editable.
WorkItem sampleItem()
{
    WorkItem item;
    item.name = "vellumkeep-1A";
    item.description = "Vellumkeep (Nightly, ID 1A)";
    item.commandText = R"("/opt/vk/vellumkeep" "/RunTaskById=1A" "/ExitWhenIdle")";
    item.triggers = {{"OnCalendar", "hourly"}, {"OnStartupSec", "5min"}};
    return item;
}

// Texts in row order, so they can be held against the order of the triggers.
QStringList listed(const WorkItemPropertiesDialog& dialog)
{
    QStringList texts;
    for (int i = 0; i < dialog.triggerList()->count(); ++i) texts << dialog.triggerList()->item(i)->text();
    return texts;
}

}  // namespace

TEST(WorkItemPropertiesDialog, WeeklyTriggerOnMondayAndFridayAtNine)
{
    WorkItemPropertiesDialog dialog(sampleItem());
    whenShown<TriggerEditDialog>([](TriggerEditDialog* editor) {
        editor->kindBox()->setCurrentIndex(editor->kindBox()->findText("Weekly"));
        auto* ok = editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_FALSE(ok->isEnabled());  // no day yet
        // The day index counts so that 1 is Monday and 5 is Friday, as "Mon,Fri" in the result
        // shows.
        editor->dayBox(1)->setChecked(true);
        editor->dayBox(5)->setChecked(true);
        editor->timeEdit()->setTime(QTime(9, 0));
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    // click() comes back only after the editor has closed, so the new trigger can be checked right
    // away.
    dialog.addButton()->click();
    // Two sample triggers plus the new one, which goes to the end of the list.
    ASSERT_EQ(dialog.triggers().size(), 3u);
    EXPECT_EQ(dialog.triggers().back(), (TimerTrigger{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}));
    EXPECT_EQ(listed(dialog).back(), "At Mon,Fri *-*-* 09:00:00");
}

TEST(WorkItemPropertiesDialog, ForeignLinesAreListedAsTheyStandAndKeptUnlessRemoved)
{
    WorkItemPropertiesDialog dialog(sampleItem());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("CommandEdit")->text().toStdString(), sampleItem().commandText);
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("CommandEdit")->isReadOnly());
    // The foreign line shows as raw key=value, while the delay gets a readable wording.
    EXPECT_EQ(listed(dialog), (QStringList{"OnCalendar=hourly", "5min after log-on"}));

    dialog.triggerList()->setCurrentRow(0);
    // Editing is off for a line the trigger dialog could not show faithfully; removing it needs no
    // such understanding.
    EXPECT_FALSE(dialog.editButton()->isEnabled());
    EXPECT_TRUE(dialog.removeButton()->isEnabled());

    // The log-on delay is the dialog's own: it edits in place.
    dialog.triggerList()->setCurrentRow(1);
    ASSERT_TRUE(dialog.editButton()->isEnabled());
    // The editor must open with the stored values, "5min" read back as kind "At log-on" and delay
    // 5, before the new delay is set.
    whenShown<TriggerEditDialog>([](TriggerEditDialog* editor) {
        EXPECT_EQ(editor->kindBox()->currentText(), "At log-on");
        EXPECT_EQ(editor->delaySpin()->value(), 5);
        editor->delaySpin()->setValue(12);
        editor->accept();
    });
    dialog.editButton()->click();
    // The edited trigger keeps its place and the foreign one before it is untouched.
    EXPECT_EQ(dialog.triggers(),
              (std::vector<TimerTrigger>{{"OnCalendar", "hourly"}, {"OnStartupSec", "12min"}}));

    dialog.triggerList()->setCurrentRow(0);
    dialog.removeButton()->click();
    // This builds on the edit above: what remains is the changed "12min", not the sample's "5min".
    EXPECT_EQ(dialog.triggers(), (std::vector<TimerTrigger>{{"OnStartupSec", "12min"}}));
}

TEST(WorkItemPropertiesDialog, CancelChangesNothingAndOkTakesTheList)
{
    QtWorkItemDialog qtDialog;
    WorkItem item = sampleItem();
    // A row is removed before the dialog is rejected, so there is a change that could leak into
    // the item.
    whenShown<WorkItemPropertiesDialog>([](WorkItemPropertiesDialog* dialog) {
        dialog->triggerList()->setCurrentRow(0);
        dialog->removeButton()->click();
        dialog->reject();
    });
    // Both the false result and the unchanged triggers matter: the dialog's edits must reach the
    // item only on accept.
    EXPECT_FALSE(qtDialog.edit(item, nullptr));
    EXPECT_EQ(item.triggers, sampleItem().triggers);

    whenShown<WorkItemPropertiesDialog>([](WorkItemPropertiesDialog* dialog) {
        dialog->triggerList()->setCurrentRow(0);
        dialog->removeButton()->click();
        dialog->accept();
    });
    // The same removal, now accepted: edit() returns true and writes the shortened list into the
    // item.
    EXPECT_TRUE(qtDialog.edit(item, nullptr));
    EXPECT_EQ(item.triggers, (std::vector<TimerTrigger>{{"OnStartupSec", "5min"}}));
}
