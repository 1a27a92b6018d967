/*
 * Turns plain input values into what the main frame displays, keeping no state between calls apart
 * from constant tables and one cached caption. Command states and progress steps are computed from
 * input structs, so the caller gathers the facts first and then applies the result. The menu and
 * toolbar tables are handed out as data for the caller to build widgets from. Only the check-mark
 * code changes program data: it edits flags and counters of the found objects and updates the
 * tree's state images through an abstract tree as it goes.
 */
#include "recovery/ui/frame/MainFrameRules.h"

#include <array>
#include <cmath>

#include "recovery/engine/common/FoundObject.h"
#include "recovery/ui/app/App.h"

namespace recovery::ui {
namespace {

// The size is written out, so it has to change together with the list: removing an entry alone
// would still compile and leave a trailing command 0.
constexpr std::array<int, 18> kStateCommands = {
    kCmdStopAnalyzing, kCmdStartAnalyzing, kCmdCreateDriveImage, kCmdLoadDriveImage, kCmdSearchLostDrives,
    kCmdRescanDrives,  kCmdInformation,    kCmdTryToOpen,        kCmdResetSize,      kCmdSetNewSize,
    kCmdRecover,       frame_commands::kSearch,        frame_commands::kCreateVirtualDrive, 32785,           frame_commands::kAppHelp,
    frame_commands::kToolBar,      frame_commands::kStatusBar,     frame_commands::kLegend,
};

// Commands switched as a group in UpdateCommandStates: a selected volume disables all five, while
// a current object enables them, with kCmdRecover also waiting for a running job to end.
constexpr std::array<int, 5> kFileCommands = {kCmdRecover, kCmdTryToOpen, kCmdResetSize, kCmdSetNewSize, kCmdInformation};

constexpr std::array kViewItems = {
    MenuItem{frame_commands::kSearch, "&Search"},
    MenuItem{},
    MenuItem{frame_commands::kFilters, "Filters..."},
    MenuItem{},
    MenuItem{frame_commands::kLegend, "Legend"},
    MenuItem{frame_commands::kToolBar, "&Tool bar"},
    MenuItem{frame_commands::kStatusBar, "&Status Bar"},
};
constexpr std::array kOptionsItems = {
    MenuItem{frame_commands::kSettings, "Settings...", "Ctrl+P"},
    MenuItem{},
    MenuItem{frame_commands::kCommonSettings, "Common Settings..."},
    MenuItem{frame_commands::kConfirmations, "Confirmations..."},
    MenuItem{frame_commands::kTemporaryFolder, "Temporary Folder..."},
    MenuItem{frame_commands::kDriveAccess, "Drive Access..."},
    MenuItem{frame_commands::kInterfaceLanguage, "Interface Language..."},
    MenuItem{frame_commands::kLogging, "Logging..."},
    MenuItem{frame_commands::kFileTypes, "File Types..."},
};

// The icon numbers of the commands that also have a menu picture are repeated in MenuIconOf, so a
// changed picture has to be changed in both places.
constexpr std::array kToolButtons = {
    ToolButton{kCmdStartAnalyzing, 247, "Analyze"},
    ToolButton{kCmdStopAnalyzing, 249, nullptr},
    ToolButton{kCmdRescanDrives, 255, "Rescan Drives"},
    ToolButton{},
    ToolButton{kCmdRecover, 248, "Recover"},
    ToolButton{frame_commands::kSearch, 250, "Find"},
    ToolButton{},
    ToolButton{frame_commands::kSettings, 251, nullptr},
    ToolButton{},
    ToolButton{frame_commands::kWebSite, 253, nullptr},
    ToolButton{frame_commands::kHelpContents, 254, nullptr},
    ToolButton{frame_commands::kAbout, 252, nullptr},
};

}  // namespace

std::span<const int> FrameStateCommands()
{
    return kStateCommands;
}

// Later calls override earlier ones for the same command, so the order of the statements is part
// of the result.
void UpdateCommandStates(const CommandInputs& in, platform::ui::CUpdateUI& states)
{
    states.UIEnable(kCmdRescanDrives, !in.running);
    states.UISetCheck(frame_commands::kSearch, in.findShown);
    if (in.volumeSelected) {
        states.UIEnable(kCmdStartAnalyzing, true);
        for (int id : kFileCommands) states.UIEnable(id, false);
    } else if (in.currentObject) {
        // Only kCmdRecover is held back while a job runs; the other four file commands stay
        // available for the current object.
        for (int id : kFileCommands) states.UIEnable(id, id != kCmdRecover || !in.running);
    }
    // Start and stop get a first value here that the lines below replace: start also needs that
    // nothing is running, and stop depends on running alone. Moving this loop to the end would
    // lose both rules.
    for (int id : {kCmdStartAnalyzing, kCmdStopAnalyzing, kCmdCreateDriveImage, kCmdSearchLostDrives})
        states.UIEnable(id, in.volumeSelected);
    states.UIEnable(kCmdStartAnalyzing, in.volumeSelected && !in.running);
    states.UIEnable(frame_commands::kSearch, !in.running);
    states.UIEnable(kCmdStopAnalyzing, in.running);
}

// An empty position means the bar stays where it is, which is also the answer when nothing runs or
// the current unit is still 0.
ProgressStep DecideProgress(const ProgressInputs& in)
{
    ProgressStep step;
    step.showBar = in.running;
    if (!in.running) return step;
    // Dividing the total first avoids the overflow that multiplying the current unit by 100 could
    // cause. The price is rounding: with 250 units a hundredth is 2, so unit 249 gives 124, which
    // is why the result is capped at 100. The cap comes before the narrowing to int, so a huge
    // quotient cannot wrap.
    const std::uint64_t hundredth = in.totalUnits / 100;
    if (in.fileSystemKind != 0 && in.currentUnit != 0 && in.totalUnits != 0 && hundredth != 0) {
        const std::uint64_t position = in.currentUnit / hundredth;
        step.position = static_cast<int>(std::min<std::uint64_t>(position, 100));
    }
    return step;
}

QImage MakeGrayIcon(const QImage& icon)
{
    if (icon.isNull()) return {};
    // The 32-bit format lets each scan line be read as an array of QRgb values. The non-const
    // scanLine call detaches the copy, so the caller's icon keeps its pixels.
    QImage grey = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = line[x];
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            if (r == 0 && g == 0 && b == 0) continue;
            // For example, the colour (200, 100, 50) gives 59.8 + 58.7 + 5.7 = 124.2, so the level
            // is 124.
            const int level = static_cast<int>(std::trunc(0.299 * r + 0.587 * g + 0.114 * b));
            line[x] = qRgba(level, level, level, qAlpha(pixel));
        }
    }
    return grey;
}

// The string is built on the first call and lives in a static, so the returned pointer stays valid
// after the call and can be stored in a menu item.
const char* WebSiteCaption()
{
    // The maker's host, as the tracked addresses use it.
    static const std::string host = [] {
        std::string site = CApp::kMakerSite;
        // Drops everything up to and including the three characters of the separator; an address
        // without a scheme is kept whole.
        if (const auto scheme = site.find("://"); scheme != std::string::npos) site.erase(0, scheme + 3);
        return site;
    }();
    return host.c_str();
}

std::vector<MenuPopup> FrameMenuPopups()
{
    // Not constexpr like the other item tables, because the web-site caption is only known at run
    // time.
    static const std::array kHelpItems = {
        MenuItem{frame_commands::kHelpContents, "Contents", "F1"},
        MenuItem{frame_commands::kRecoveryGuide, "Recovery Guide"},
        MenuItem{frame_commands::kSearchHelp, "Search for Help on..."},
        MenuItem{},
        MenuItem{frame_commands::kWebSite, WebSiteCaption()},
        MenuItem{},
        MenuItem{frame_commands::kAbout, "&About..."},
    };
    return {MenuPopup{"&View", kViewItems}, MenuPopup{"Options", kOptionsItems}, MenuPopup{"&Help", kHelpItems}};
}

std::span<const ToolButton> MainToolBarButtons()
{
    return kToolButtons;
}

// A command with a toolbar icon may still have no menu picture: kCmdRescanDrives has button icon
// 255 but gives 0 here.
int MenuIconOf(int command)
{
    switch (command) {
    case kCmdStartAnalyzing: return 247;
    case kCmdStopAnalyzing: return 249;
    case kCmdRecover: return 248;
    case frame_commands::kSearch: return 250;
    case frame_commands::kSettings: return 251;
    case frame_commands::kWebSite: return 253;
    case frame_commands::kHelpContents: return 254;
    case frame_commands::kAbout: return 252;
    default: return 0;
    }
}

// The object's own mark wins over the counter, so a checked object shows as checked whatever
// checkedBelow holds.
int StateImageOf(const FoundObject& object)
{
    if (object.Is(found_flags::kChecked)) return kStateChecked;
    return object.checkedBelow > 0 ? kStatePartly : kStateUnchecked;
}

// Checking adds one to the counter of each ancestor object and marks the direct children.
// Unchecking works upwards from the parent, and a parent that was itself checked must first be
// turned into a partly checked one.
void ToggleTreeCheck(CheckableTree& tree, TreeItem item)
{
    FoundObject* object = item ? tree.ObjectOf(item) : nullptr;
    if (!object) return;
    // Nearest ancestor first, without the starting item itself; empty for a top-level item.
    const auto ancestorsOf = [&](TreeItem from) {
        std::vector<TreeItem> chain;
        for (TreeItem up = tree.ParentOf(from); up; up = tree.ParentOf(up)) chain.push_back(up);
        return chain;
    };
    const auto setMark = [](FoundObject* o, bool on) {
        if (!o) return;
        // The bit operations yield int, hence the cast back to the 16-bit field; the other flags
        // are kept.
        o->flags = static_cast<std::uint16_t>(on ? o->flags | found_flags::kChecked : o->flags & ~found_flags::kChecked);
    };

    if (!object->Is(found_flags::kChecked)) {
        setMark(object, true);
        tree.SetStateImage(item, kStateChecked);
        for (TreeItem up : ancestorsOf(item)) {
            // The image is set even for an ancestor without an object; only the counter needs one.
            tree.SetStateImage(up, kStatePartly);
            if (FoundObject* o = tree.ObjectOf(up)) ++o->checkedBelow;
        }
        for (TreeItem child : tree.ChildrenOf(item)) {
            setMark(tree.ObjectOf(child), true);
            tree.SetStateImage(child, kStateChecked);
        }
        return;
    }

    setMark(object, false);
    tree.SetStateImage(item, kStateUnchecked);
    for (TreeItem child : tree.ChildrenOf(item)) tree.SetStateImage(child, kStateUnchecked);
    const TreeItem parent = tree.ParentOf(item);
    // A top-level item has no counters above it to correct.
    if (!parent) return;
    FoundObject* parentObject = tree.ObjectOf(parent);
    // The plain case: one checked item fewer below the parent and below everything above it.
    std::int32_t delta = -1;
    const std::vector<TreeItem> above = ancestorsOf(parent);
    // A checked parent stood for its whole content and counted as one in each ancestor above it.
    // Its mark and that one are taken away, and the children that are still checked are counted
    // instead. Example: P below R is checked with children A, B and C, so R holds 1 and P holds 0.
    // Unchecking A brings R to 0 and gives a delta of 2, after which P and R both hold 2 and show
    // as partly checked.
    if (parentObject && parentObject->Is(found_flags::kChecked)) {
        setMark(parentObject, false);
        for (TreeItem up : above)
            if (FoundObject* o = tree.ObjectOf(up)) --o->checkedBelow;
        delta = 0;
        // The clicked item is not counted, since its mark was cleared above; clearing it later
        // would make the delta one too high.
        for (TreeItem child : tree.ChildrenOf(parent)) {
            const FoundObject* o = tree.ObjectOf(child);
            if (o && o->Is(found_flags::kChecked)) ++delta;
        }
    }
    // The parent takes the delta as well, although the decrement for its own mark went only to the
    // ancestors above it.
    std::vector<TreeItem> chain{parent};
    chain.insert(chain.end(), above.begin(), above.end());
    for (TreeItem up : chain) {
        FoundObject* o = tree.ObjectOf(up);
        if (!o) continue;
        o->checkedBelow += delta;
        // The counter is kept from going negative, and the image follows it: unchecked at zero,
        // partly checked above.
        if (o->checkedBelow <= 0) {
            o->checkedBelow = 0;
            tree.SetStateImage(up, kStateUnchecked);
        } else {
            tree.SetStateImage(up, kStatePartly);
        }
    }
}

}  // namespace recovery::ui
