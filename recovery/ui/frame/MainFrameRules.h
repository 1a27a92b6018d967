#pragma once

// The main frame's decisions without widgets: which commands are enabled,
// what the progress bar shows, the grey pictures of disabled buttons, the
// menus and the toolbar as tables, and the folder tree's check marks.

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ui/widgets/UpdateUI.h"
#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/explore/ExploreSeams.h"

namespace recovery {
struct FoundObject;
}

namespace recovery::ui {

// Commands of the frame beyond the explorer's (ExploreCommand).
namespace frame_commands {
inline constexpr int kSearch = 32791;
inline constexpr int kFilters = 32803;
inline constexpr int kLegend = 32794;
inline constexpr int kToolBar = 59392;
inline constexpr int kStatusBar = 59393;
inline constexpr int kSettings = 32798;
inline constexpr int kCommonSettings = 32802;
inline constexpr int kConfirmations = 32799;
inline constexpr int kTemporaryFolder = 32810;
inline constexpr int kDriveAccess = 32800;
inline constexpr int kInterfaceLanguage = 32801;
inline constexpr int kLogging = 32811;
inline constexpr int kFileTypes = 32829;
inline constexpr int kHelpContents = 57670;
inline constexpr int kRecoveryGuide = 32817;
inline constexpr int kSearchHelp = 32818;
inline constexpr int kWebSite = 32789;
inline constexpr int kAbout = 57664;
inline constexpr int kHelpOther1 = 32795;
inline constexpr int kHelpOther2 = 32838;
inline constexpr int kCreateVirtualDrive = 32784;
inline constexpr int kLogButton = 134;
inline constexpr int kAppHelp = 57330;
}  // namespace frame_commands

// The mode whose bottom pane is the legend (the data viewer's are 32841 and 32842).
inline constexpr int kModeExplorer = 32839;

// Status-bar panes by identifier.
inline constexpr int kStatusPaneText = 133;
inline constexpr int kStatusPaneProgress = 159;
inline constexpr int kStatusTextWidth = 250;
inline constexpr int kProgressWidth = 200;

// The commands whose states the frame keeps: in menus and toolbar, then in menus only.
std::span<const int> FrameStateCommands();

struct CommandInputs {
    bool volumeSelected = false;  // the computer has a selected volume
    bool currentObject = false;   // the explore view has a current folder or file
    bool running = false;         // an analysis or search runs
    bool findShown = false;       // the explore view shows its find pane
};

// Sets the frame's command states for the inputs. The five file commands
// keep their states when there is neither a selected volume nor a current object.
void UpdateCommandStates(const CommandInputs& inputs, platform::ui::CUpdateUI& states);

struct ProgressInputs {
    bool running = false;
    std::int32_t fileSystemKind = 0;  // 0 FAT, 1 NTFS, 2 other
    std::uint64_t currentUnit = 0;
    std::uint64_t totalUnits = 0;
};

struct ProgressStep {
    bool showBar = false;
    // The bar's new position (0..100), when it moves.
    std::optional<int> position;
};

// What one progress update does: the bar shows exactly while running; FAT
// analyses and totals below 100 units leave the position alone.
ProgressStep DecideProgress(const ProgressInputs& inputs);

// A grey copy: every pixel that is not black gets the level
// trunc(0.299 R + 0.587 G + 0.114 B); black stays black; alpha is kept.
// A null image gives a null image.
QImage MakeGrayIcon(const QImage& icon);

// The popups menu 128 adds to the explorer's Disk and File: View, Options, Help.
// `webSiteCaption` is the caption of the maker's web-site item.
std::vector<MenuPopup> FrameMenuPopups();
const char* WebSiteCaption();

struct ToolButton {
    int command = 0;  // 0: a separator
    int icon = 0;
    const char* text = nullptr;  // shown beside the icon; null: the icon alone
};
std::span<const ToolButton> MainToolBarButtons();
// The 16-pixel menu picture of a command, or 0.
int MenuIconOf(int command);

// The folder tree's check marks. Item state images: 1 unchecked, 2 checked,
// 3 partly checked.
inline constexpr int kStateUnchecked = 1;
inline constexpr int kStateChecked = 2;
inline constexpr int kStatePartly = 3;

class CheckableTree {
public:
    virtual ~CheckableTree() = default;
    virtual FoundObject* ObjectOf(TreeItem item) const = 0;
    virtual TreeItem ParentOf(TreeItem item) const = 0;
    virtual std::vector<TreeItem> ChildrenOf(TreeItem item) const = 0;
    virtual void SetStateImage(TreeItem item, int image) = 0;
};

// A click on an item's check box: marks and counters of the item, its
// ancestors and its children change. The caller holds the objects' store
// lock, exclusive. A null item, or one without an object, does nothing.
void ToggleTreeCheck(CheckableTree& tree, TreeItem item);

// The state image an item inserted later shows for its object.
int StateImageOf(const FoundObject& object);

}  // namespace recovery::ui
