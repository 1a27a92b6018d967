#pragma once

// The explorer's menus as one table: menu 128 (its Disk and File popups;
// the main frame and the wizard add the others on the same table), the
// wizard's drive menu 379 and the computer's menu. Every item becomes a
// QAction that carries its command identifier (CommandId).

#include <QMenu>

#include <functional>
#include <memory>
#include <span>

class QAction;
class QPoint;
class QWidget;

namespace recovery::ui {

enum ExploreCommand : int {
    kCmdStartAnalyzing = 32774,
    kCmdStopAnalyzing = 32775,
    kCmdRescanDrives = 32781,
    kCmdCreateDriveImage = 32782,
    kCmdLoadDriveImage = 32783,
    kCmdRecover = 32787,
    kCmdInformation = 32797,
    kCmdTryToOpen = 32809,
    kCmdSetNewSize = 32831,
    kCmdResetSize = 32845,
    kCmdSearchLostDrives = 32862,
    kCmdSelect = 32871,
    kCmdProperties = 32872,
    kCmdExit = 57665,
};

struct MenuItem {
    int command = 0;            // 0: a separator
    const char* caption = "";
    const char* shortcut = "";  // as QKeySequence reads it; shown after the caption
};

struct MenuPopup {
    const char* caption;
    std::span<const MenuItem> items;
};

// The popups of menu 128 built here, in menu order: Disk, File.
std::span<const MenuPopup> MainMenuPopups();
// Menu 379: one popup, the drive menu of the wizard.
std::span<const MenuPopup> DriveMenuPopups();
// One popup: the menu of the My Computer item and of the tree's empty area.
std::span<const MenuPopup> ComputerMenuPopups();

// The popup as a menu (its caption as title).
std::unique_ptr<QMenu> BuildPopup(const MenuPopup& popup, QWidget* parent = nullptr);
// Adds the popups to a menu bar or menu, each as a submenu.
void AddPopups(QWidget& menu, std::span<const MenuPopup> popups);

// The index-th submenu of a menu (null when it has fewer).
QMenu* SubMenu(const QMenu& menu, int index);

// Shows a context menu at a screen point and returns the chosen action
// (tests replace it; the default runs the menu's own loop).
using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPos)>;
// The command identifier chosen from the menu (0: none).
int RunContextMenu(QMenu& menu, const QPoint& globalPos, const MenuRunner& runner);

// The popup of a context menu: the index-th submenu of the application's
// shared menu, else the one built here from menu 128 (kept in `own`).
QMenu* SharedPopup(int index, std::unique_ptr<QMenu>& own, QWidget* parent);

// True while the application runs the step-by-step wizard (mode 32840).
bool InWizardMode();

}  // namespace recovery::ui
