// The group order and group name dialogs, each driven while it is modal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "backup/ui/dialogs/GroupProperties.h"
#include "backup/ui/dialogs/GroupsOrder.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/dialogs/htmlhelpapi.h"
#include "platform/help/FakeHelpService.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Runs `act` on the modal dialog of type Form once it is open.
template <class Form>
void whenOpen(std::function<void(Form&)> act)
{
    // The dialog call blocks in an event loop of its own, so the work has to be queued before it:
    // the zero timer fires once that loop runs and the form is the active modal widget. It fires
    // once, so each dialog needs its own whenOpen. `act` is copied into the lambda because
    // whenOpen has returned by the time it runs.
    QTimer::singleShot(0, [act] {
        auto* form = dynamic_cast<Form*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        act(*form);
    });
}

QStringList rows(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Gives -1 when nothing is selected, which tells "no row" apart from the top row 0.
int selectedRow(const QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

// Move Up and Move Down enabled.
std::pair<bool, bool> arrows(const TGroupsOrderForm& form)
{
    return {form.MoveUpButton()->isEnabled(), form.MoveDownButton()->isEnabled()};
}

TEST(GroupsOrder, TheLastGroupMovesToTheTopAndStaysSelected)
{
    // Three kinds of line end in one text: "\r\n", "\n" and a lone "\r" each close a group. On OK
    // every group is written back with "\r\n", whatever it had before.
    std::string text = "Daily\r\nWeekly\nMonthly\rYearly\n";
    whenOpen<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        EXPECT_EQ(form.windowTitle(), "Change order of groups in list");
        QListWidget* list = form.GroupsListBox();
        EXPECT_EQ(rows(list), (QStringList{"Daily", "Weekly", "Monthly", "Yearly"}));
        EXPECT_EQ(selectedRow(list), -1);
        EXPECT_EQ(arrows(form), std::make_pair(false, false));
        list->setCurrentRow(3);
        EXPECT_EQ(arrows(form), std::make_pair(true, false));
        // The group starts in row 3, so after the clicks 0, 1 and 2 it must be in rows 2, 1 and 0,
        // which is 2 - click. The selection has to travel with it, or the next click would move
        // another group.
        for (int click = 0; click < 3; ++click) {
            QTest::mouseClick(form.MoveUpButton(), Qt::LeftButton);
            EXPECT_EQ(selectedRow(list), 2 - click);
        }
        EXPECT_EQ(rows(list), (QStringList{"Yearly", "Daily", "Weekly", "Monthly"}));
        EXPECT_EQ(arrows(form), std::make_pair(false, true));
        // One step down and one up cancel out, which leaves "Yearly" on top for the text compared
        // at the end.
        QTest::mouseClick(form.MoveDownButton(), Qt::LeftButton);
        QTest::mouseClick(form.MoveUpButton(), Qt::LeftButton);
        EXPECT_EQ(selectedRow(list), 0);
        // Keys move the selection, and the buttons follow.
        list->setFocus();
        // End takes the selection to the last of four rows, index 3, without moving a group: the
        // final text still begins with "Yearly".
        QTest::keyClick(list, Qt::Key_End);
        EXPECT_EQ(selectedRow(list), 3);
        EXPECT_EQ(arrows(form), std::make_pair(true, false));
        form.OKButton()->click();
    });
    ASSERT_TRUE(EditGroupsOrder(text, nullptr));
    EXPECT_EQ(text, "Yearly\r\nDaily\r\nWeekly\r\nMonthly\r\n");
}

TEST(GroupsOrder, CancelKeepsTheTextAndOddNamesRoundTrip)
{
    std::string text = "a\nb\n";
    whenOpen<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        form.GroupsListBox()->setCurrentRow(1);
        // The order is really changed before Cancel, so the untouched text shows that the edit was
        // dropped. Its plain "\n" line ends stay as well, as nothing is written back.
        form.MoveUpButtonClick();
        form.CancelButton()->click();
    });
    EXPECT_FALSE(EditGroupsOrder(text, nullptr));
    EXPECT_EQ(text, "a\nb\n");

    // One group: no arrow ever comes on. An empty name and one with blanks come back.
    text = "only";
    whenOpen<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        form.GroupsListBox()->setCurrentRow(0);
        // Row 0 is both the first and the last row here, so there is no direction to move in.
        EXPECT_EQ(arrows(form), std::make_pair(false, false));
        form.OKButton()->click();
    });
    ASSERT_TRUE(EditGroupsOrder(text, nullptr));
    EXPECT_EQ(text, "only\r\n");
    // The leading line end makes an empty first group, while the last one only closes "  spaced  "
    // and adds no third row.
    text = "\r\n  spaced  \r\n";
    whenOpen<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        EXPECT_EQ(rows(form.GroupsListBox()), (QStringList{"", "  spaced  "}));
        form.OKButton()->click();
    });
    ASSERT_TRUE(EditGroupsOrder(text, nullptr));
    EXPECT_EQ(text, "\r\n  spaced  \r\n");
}

TEST(GroupName, OkGivesTheTextAsTypedAndCancelNothing)
{
    std::string name = "Daily";
    whenOpen<TGroupPropForm>([](TGroupPropForm& form) {
        EXPECT_EQ(form.windowTitle(), "Group Properties");
        EXPECT_EQ(form.NameEdit()->text(), "Daily");
        EXPECT_TRUE(form.OKButton()->isDefault());
        // The offered name is selected: typing replaces it.
        EXPECT_EQ(form.NameEdit()->selectedText(), "Daily");
        EXPECT_EQ(form.focusWidget(), form.NameEdit());
        // The blanks at both ends are part of the test: the name must come back untrimmed.
        QTest::keyClicks(form.NameEdit(), "  Nightly runs ");
        form.OKButton()->click();
    });
    ASSERT_TRUE(EditGroupName(name, nullptr));
    EXPECT_EQ(name, "  Nightly runs ");

    whenOpen<TGroupPropForm>([](TGroupPropForm& form) {
        // The "x" replaces the selected name in the field, so an unchanged `name` afterwards shows
        // that Cancel does not hand the field over.
        QTest::keyClicks(form.NameEdit(), "x");
        form.CancelButton()->click();
    });
    EXPECT_FALSE(EditGroupName(name, nullptr));
    EXPECT_EQ(name, "  Nightly runs ");
}

TEST(GroupDialogs, HelpShowsTheGroupsTopic)
{
    fwtest::TempDir folder;
    fwtest::writeFile(folder / "index.html", "<title>Help</title>");
    // Help file and fake viewer are in place before the help unit is initialized, and are put back
    // only after it is finalized. That way the closing request still reaches the fake and is
    // counted below.
    SetApplicationHelpFile((folder / "index.html").string());
    auto viewer = std::make_shared<platform::help::FakeHelpService>();
    const auto previous = platform::help::installHelpService(viewer);
    HTMLHelpInterfaceUnitInitialization();

    std::string name = "Daily";
    whenOpen<TGroupPropForm>([](TGroupPropForm& form) {
        form.HelpButton()->click();
        // Lets queued events run while the dialog is still open, before Cancel ends it.
        QCoreApplication::processEvents();
        form.CancelButton()->click();
    });
    EditGroupName(name, nullptr);
    std::string text = "Daily\n";
    whenOpen<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        form.HelpButton()->click();
        QCoreApplication::processEvents();
        form.CancelButton()->click();
    });
    EditGroupsOrder(text, nullptr);

    HTMLHelpInterfaceUnitFinalization();
    platform::help::installHelpService(previous);
    SetApplicationHelpFile(DefaultHelpFile());
    // A topic is the help file's path, "::" and the page inside it. Both dialogs ask for the same
    // page, so one string serves for both.
    const std::string topic = (folder / "index.html").string() + "::/files/taskgroups.html";
    ASSERT_EQ(viewer->requests.size(), 3u);  // both topics, then the closing of the help windows
    EXPECT_EQ(viewer->requests[0].fileText, topic);
    EXPECT_EQ(viewer->requests[1].fileText, topic);
    EXPECT_EQ(viewer->requests[2].command, platform::help::HelpCommand::CloseAll);
}

}  // namespace
