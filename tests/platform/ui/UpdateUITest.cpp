/*
 * Checks how enabled and checked states, kept in a table by command number, reach the menu actions
 * that carry the number as a property. After AttachTo they are applied when the menu is about to
 * show, submenus included; Apply does it at once for a list of actions.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "platform/ui/widgets/UpdateUI.h"

namespace platform::ui {
namespace {

// An action without the property, such as the one that opens the submenu, gives 0, which is not in
// the table.
int idOf(const QAction* action)
{
    return action->property("commandId").toInt();
}

QAction* commandAction(QMenu& menu, int id, bool checkable = false)
{
    QAction* action = menu.addAction(QString::number(id));
    action->setProperty("commandId", id);
    action->setCheckable(checkable);
    return action;
}

TEST(UpdateUI, MenusTakeTheTableStatesWhenTheyAreAboutToShow)
{
    CUpdateUI table;
    table.AddCommand(10);
    table.AddCommand(20);
    EXPECT_EQ(table.Get(10), (CUpdateUI::State{true, false}));
    EXPECT_EQ(table.Get(99), (CUpdateUI::State{true, false}));

    QMenu menu;
    QAction* start = commandAction(menu, 10);
    QAction* search = commandAction(menu, 20, true);
    QMenu* sub = menu.addMenu("more");
    QAction* nested = commandAction(*sub, 10);
    QAction* other = commandAction(menu, 30);
    other->setEnabled(false);
    table.AttachTo(&menu, idOf);

    table.UIEnable(10, false);
    table.UISetCheck(20, true);
    EXPECT_TRUE(start->isEnabled());  // nothing changes until the menu shows
    // Emitting the signal stands in for opening the menu.
    emit menu.aboutToShow();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(nested->isEnabled());
    EXPECT_TRUE(search->isChecked());
    EXPECT_FALSE(other->isEnabled());  // not in the table: left alone

    table.UIEnable(10, true);
    table.UISetCheck(20, false);
    table.Apply(menu.actions(), idOf);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(search->isChecked());
}

TEST(UpdateUI, AMenuOutlivingTheTablesOwnerIsLeftAsItIs)
{
    QMenu menu;
    QAction* start = commandAction(menu, 10);
    {
        QObject owner;
        CUpdateUI table;
        table.UIEnable(10, false);
        // The owner ends with the table and takes the connection along. Command 10 is disabled in
        // the table, so an action still enabled shows that nothing was applied.
        table.AttachTo(&menu, idOf, &owner);
    }
    emit menu.aboutToShow();
    EXPECT_TRUE(start->isEnabled());
}

}  // namespace
}  // namespace platform::ui
