/*
 * Holds the main, drive and computer menus as constant tables and turns them into Qt menus.
 * BuildPopup makes one popup and AddPopups adds several to a menu bar or menu; both leave the
 * entries to fill(), which attaches the command number to each action. RunContextMenu reads that
 * number back from the chosen action. SharedPopup prefers the application's shared menu and falls
 * back to a popup built from the main table.
 */
#include "recovery/ui/explore/ExploreMenus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>

#include <array>

#include "recovery/ui/app/App.h"
#include "recovery/ui/app/Languages.h"

namespace recovery::ui {
namespace {

constexpr std::array kDiskItems = {
    MenuItem{kCmdStartAnalyzing, "Start Analyzing"},
    MenuItem{kCmdStopAnalyzing, "Stop Analyzing"},
    MenuItem{},
    MenuItem{kCmdCreateDriveImage, "Create Drive Image..."},
    MenuItem{kCmdLoadDriveImage, "Load Drive Image..."},
    MenuItem{},
    MenuItem{kCmdRescanDrives, "Rescan Drives", "F5"},
    MenuItem{kCmdSearchLostDrives, "Search Lost Drives"},
    MenuItem{},
    MenuItem{kCmdExit, "&Exit"},
};

constexpr std::array kFileItems = {
    MenuItem{kCmdRecover, "Recover... ", "Ctrl+R"},
    MenuItem{kCmdTryToOpen, "Try To Open..."},
    MenuItem{},
    MenuItem{kCmdResetSize, "R&eset Size"},
    MenuItem{kCmdSetNewSize, "Set &New Size..."},
    MenuItem{},
    MenuItem{kCmdInformation, "&Information...", "Ctrl+I"},
};

constexpr std::array kDriveItems = {
    MenuItem{kCmdSelect, "Select"},
    MenuItem{kCmdCreateDriveImage, "Create Drive Image..."},
    MenuItem{kCmdLoadDriveImage, "Load Drive Image..."},
    MenuItem{kCmdRescanDrives, "Rescan Drives", "F5"},
    MenuItem{kCmdProperties, "Properties"},
};

// The computer's own menu (its item and the tree's empty area): what needs
// no drive chosen first.
constexpr std::array kComputerItems = {
    MenuItem{kCmdLoadDriveImage, "Load Drive Image..."},
    MenuItem{kCmdRescanDrives, "Rescan Drives", "F5"},
};

// SharedPopup picks from this table by position, 0 for Disk and 1 for File, and uses the same
// index in the shared menu, so both need the same order.
constexpr std::array kMainPopups = {
    MenuPopup{"&Disk", kDiskItems},
    MenuPopup{"&File", kFileItems},
};

constexpr std::array kDrivePopups = {
    MenuPopup{"Drive", kDriveItems},
};

constexpr std::array kComputerPopups = {
    MenuPopup{"Computer", kComputerItems},
};

void fill(QMenu& menu, const MenuPopup& popup)
{
    for (const MenuItem& item : popup.items) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.caption));
        SetCommandId(action, item.command);
        // An item without a shortcut has to hold an empty string, not null, since the first
        // character is read.
        if (*item.shortcut) {
            action->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
            // Qt may otherwise hide shortcuts in context menus, depending on the platform.
            action->setShortcutVisibleInContextMenu(true);
        }
    }
}

}  // namespace

std::span<const MenuPopup> MainMenuPopups()
{
    return kMainPopups;
}

std::span<const MenuPopup> DriveMenuPopups()
{
    return kDrivePopups;
}

std::span<const MenuPopup> ComputerMenuPopups()
{
    return kComputerPopups;
}

// With a parent the popup has two owners, so the returned pointer has to go before the parent
// deletes its children; a member of the parent's own class does.
std::unique_ptr<QMenu> BuildPopup(const MenuPopup& popup, QWidget* parent)
{
    auto menu = std::make_unique<QMenu>(QString::fromUtf8(popup.caption), parent);
    fill(*menu, popup);
    return menu;
}

void AddPopups(QWidget& menu, std::span<const MenuPopup> popups)
{
    for (const MenuPopup& popup : popups) {
        QMenu* sub = nullptr;
        if (auto* bar = qobject_cast<QMenuBar*>(&menu)) sub = bar->addMenu(QString::fromUtf8(popup.caption));
        else if (auto* parent = qobject_cast<QMenu*>(&menu)) sub = parent->addMenu(QString::fromUtf8(popup.caption));
        if (sub) fill(*sub, popup);
    }
}

QMenu* SubMenu(const QMenu& menu, int index)
{
    int seen = 0;
    for (QAction* action : menu.actions()) {
        // Separators and plain commands are not counted, so index 1 is the second submenu wherever
        // it stands.
        if (!action->menu()) continue;
        if (seen++ == index) return action->menu();
    }
    return nullptr;
}

int RunContextMenu(QMenu& menu, const QPoint& globalPos, const MenuRunner& runner)
{
    QAction* chosen = runner ? runner(menu, globalPos) : menu.exec(globalPos);
    // 0 means that the menu closed without a choice; fill() gives no action that number, so the
    // two cannot be confused.
    return chosen ? CommandId(chosen) : 0;
}

QMenu* SharedPopup(int index, std::unique_ptr<QMenu>& own, QWidget* parent)
{
    CApp* app = CApp::Current();
    if (QMenu* shared = app ? app->SharedMenu() : nullptr)
        if (QMenu* popup = SubMenu(*shared, index)) return popup;
    // Built at the first need and kept in own for later calls. The result belongs to own or to the
    // shared menu, so the caller must not delete it.
    if (!own) own = BuildPopup(MainMenuPopups()[static_cast<std::size_t>(index)], parent);
    return own.get();
}

bool InWizardMode()
{
    CApp* app = CApp::Current();
    return app && app->SwitchMode(-1) == kModeWizard;
}

}  // namespace recovery::ui
