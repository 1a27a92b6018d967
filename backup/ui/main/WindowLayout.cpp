/*
 * Loads and saves the main window's layout in the settings, and computes the sizes that follow
 * from it. Loading and saving use the same value names, with flags and show command as four raw
 * bytes and the rest as integers or booleans. The size functions touch neither settings nor
 * widgets: they take numbers and return numbers, so the caller must measure first and apply
 * afterwards. Their limits have an order, and where two conflict the later step wins.
 */
#include "backup/ui/main/WindowLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "backup/model/SafeRegistry.h"
#include "backup/model/SettingsKeys.h"

namespace {

// Anything but exactly four bytes leaves the caller's value. The lowest byte comes first: 44, 1,
// 0, 0 reads as 300.
std::uint32_t readU32(const TSafeRegistry& reg, const char* name, std::uint32_t current)
{
    unsigned char bytes[4];
    if (reg.ReadBinaryDataSafe(name, bytes, sizeof bytes) != sizeof bytes) return current;
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
           | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Shifts fix the byte order that readU32 expects, whatever the machine's own order.
void writeU32(TSafeRegistry& reg, const char* name, std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    reg.WriteBinaryDataSafe(name, bytes, sizeof bytes);
}

// The key is shared with program settings, which may be saved before the
// window first saved its layout (then the program ended without its close).
// Such a key holds no layout: the window keeps its own.
bool holdsLayout(const TSafeRegistry& reg)
{
    // Has to name the values SaveMainLayout writes; a value added there belongs here too.
    static constexpr std::string_view kLayoutValues[] = {
        "WindowFlags", "WindowShowCmd", "WindowMinPositionX", "WindowMinPositionY", "WindowMaxPositionX",
        "WindowMaxPositionY", "WindowNormalPositionLeft", "WindowNormalPositionRight", "WindowNormalPositionTop",
        "WindowNormalPositionBottom", "GroupsPanelWidth", "GroupsPanelVisible", "LogPanelHeight", "ToolbarVisible",
        "LogPanelVisible", "TipsPanelVisible", "StatusBarVisible"};
    // One value is enough, so a partly saved layout still counts as one.
    return std::any_of(std::begin(kLayoutValues), std::end(kLayoutValues),
                       [&](std::string_view name) { return reg.valueExists(name); });
}

}  // namespace

// Several commands share a state, so a round trip through ShowCmdOf may change the number:
// SW_MINIMIZE comes back as SW_SHOWMINIMIZED. Unknown commands count as normal.
TWindowShowState ShowStateOf(std::uint32_t showCmd)
{
    switch (showCmd) {
    case SW_HIDE: return TWindowShowState::Hidden;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: return TWindowShowState::Minimized;
    case SW_SHOWMAXIMIZED: return TWindowShowState::Maximized;
    default: return TWindowShowState::Normal;
    }
}

std::uint32_t ShowCmdOf(TWindowShowState state)
{
    switch (state) {
    case TWindowShowState::Hidden: return SW_HIDE;
    case TWindowShowState::Minimized: return SW_SHOWMINIMIZED;
    case TWindowShowState::Maximized: return SW_SHOWMAXIMIZED;
    case TWindowShowState::Normal: return SW_SHOWNORMAL;
    }
    return SW_SHOWNORMAL;
}

// On false the layout is untouched, so the caller's defaults stay. On true a missing value becomes
// 0 or false, except flags and show command, which keep what the caller passed in.
bool LoadMainLayout(TMainLayout& layout)
{
    TSafeRegistry reg;
    if (!reg.keyExists(kSectionMain) || !reg.openKeyReadOnly(kSectionMain) || !holdsLayout(reg)) return false;
    TWindowPlacement& p = layout.Placement;
    p.Flags = readU32(reg, "WindowFlags", p.Flags);
    p.ShowCmd = readU32(reg, "WindowShowCmd", p.ShowCmd);
    p.MinX = reg.ReadIntegerDef("WindowMinPositionX", 0);
    p.MinY = reg.ReadIntegerDef("WindowMinPositionY", 0);
    p.MaxX = reg.ReadIntegerDef("WindowMaxPositionX", 0);
    p.MaxY = reg.ReadIntegerDef("WindowMaxPositionY", 0);
    p.Left = reg.ReadIntegerDef("WindowNormalPositionLeft", 0);
    p.Right = reg.ReadIntegerDef("WindowNormalPositionRight", 0);
    p.Top = reg.ReadIntegerDef("WindowNormalPositionTop", 0);
    p.Bottom = reg.ReadIntegerDef("WindowNormalPositionBottom", 0);
    layout.GroupsPanelWidth = reg.ReadIntegerDef("GroupsPanelWidth", 0);
    layout.GroupsPanelVisible = reg.ReadBoolDef("GroupsPanelVisible", false);
    layout.LogPanelHeight = reg.ReadIntegerDef("LogPanelHeight", 0);
    layout.ToolbarVisible = reg.ReadBoolDef("ToolbarVisible", false);
    layout.LogPanelVisible = reg.ReadBoolDef("LogPanelVisible", false);
    layout.TipsPanelVisible = reg.ReadBoolDef("TipsPanelVisible", false);
    layout.StatusBarVisible = reg.ReadBoolDef("StatusBarVisible", false);
    return true;
}

// A failed write does not stop the others; the count is checked once at the end, so a failure can
// leave new and old values mixed. A database error is returned as a failed result instead of being
// thrown on.
SaveResult SaveMainLayout(const TMainLayout& layout)
{
    const SaveResult notWhole = SaveResult::failed("the window layout was not saved whole");
    try {
        TSafeRegistry reg;
        if (!reg.openKey(kSectionMain, true)) return notWhole;
        const TWindowPlacement& p = layout.Placement;
        writeU32(reg, "WindowFlags", p.Flags);
        writeU32(reg, "WindowShowCmd", p.ShowCmd);
        reg.WriteIntegerSafe("WindowMinPositionX", p.MinX);
        reg.WriteIntegerSafe("WindowMinPositionY", p.MinY);
        reg.WriteIntegerSafe("WindowMaxPositionX", p.MaxX);
        reg.WriteIntegerSafe("WindowMaxPositionY", p.MaxY);
        reg.WriteIntegerSafe("WindowNormalPositionLeft", p.Left);
        reg.WriteIntegerSafe("WindowNormalPositionRight", p.Right);
        reg.WriteIntegerSafe("WindowNormalPositionTop", p.Top);
        reg.WriteIntegerSafe("WindowNormalPositionBottom", p.Bottom);
        reg.WriteIntegerSafe("GroupsPanelWidth", layout.GroupsPanelWidth);
        reg.WriteBoolSafe("GroupsPanelVisible", layout.GroupsPanelVisible);
        reg.WriteIntegerSafe("LogPanelHeight", layout.LogPanelHeight);
        reg.WriteBoolSafe("ToolbarVisible", layout.ToolbarVisible);
        reg.WriteBoolSafe("LogPanelVisible", layout.LogPanelVisible);
        reg.WriteBoolSafe("TipsPanelVisible", layout.TipsPanelVisible);
        reg.WriteBoolSafe("StatusBarVisible", layout.StatusBarVisible);
        return reg.FailedWrites() == 0 ? SaveResult{} : notWhole;
    } catch (const platform::registry::DatabaseError& error) {
        return SaveResult::failed(error.what());
    }
}

// Tips and status bar together take 78 + 22 = 100; with both hidden, 17 remain.
int CentralBottomPanelHeight(bool tipsShown, bool statusBarShown)
{
    return (tipsShown ? 78 : 17) + (statusBarShown ? 22 : 0);
}

// Keeps 100 free above the log. With a window of 600, bars of 60 and a bottom panel of 100, at
// most 340 are left, so a stored 500 becomes 340. The floor is applied last and wins in a very low
// window, even at the cost of that free space.
int LimitLogPanelHeight(int stored, int windowHeight, int topBarsHeight, int bottomPanelHeight)
{
    const int most = windowHeight - topBarsHeight - bottomPanelHeight - 100;
    return std::max(std::min(stored, most), kLogPanelFloor);
}

bool SplitterAccepts(int newSize)
{
    return newSize > 3;
}

// Keeps the log's share of the window: 150 of 600 becomes 225 of 900. Without a former height
// there is no share to keep, and dividing by it must be avoided.
int ScaleLogPanelHeight(int height, int oldWindowHeight, int newWindowHeight)
{
    if (oldWindowHeight <= 0) return std::max(height, kLogPanelFloor);
    const double scaled = static_cast<double>(height) * newWindowHeight / oldWindowHeight;
    return std::max(static_cast<int>(std::lround(scaled)), kLogPanelFloor);
}

// kFitHeader itself still passes as a stored setting; only smaller values give way to the designed
// width.
int ColumnWidthFromSetting(int stored, int designedWidth)
{
    return stored >= kFitHeader ? stored : designedWidth;
}

// Only a column at its designed width grows to the fitted one. With 100 designed and 130 fitted, a
// stored 100 becomes 130, but a stored 120 is kept.
int DefaultColumnWidth(int stored, int designedWidth, int fitted)
{
    const int width = ColumnWidthFromSetting(stored, designedWidth);
    return width == designedWidth ? std::max(width, fitted) : width;
}

// Narrows the widest adjustable columns to a common cap and leaves narrower ones alone. Widths
// 200, 100, 50 in a room of 270 with least 40 are 80 too wide; cap 120 gives up exactly 80, so the
// result is 120, 100, 50. Kept columns count in the total but never shrink, and columns beyond the
// end of `kept` are adjustable. If even `least` gives up too little, the result stays wider than
// the room.
std::vector<int> FitColumnWidths(std::vector<int> widths, const std::vector<bool>& kept, int room, int least)
{
    const auto adjustable = [&](std::size_t c) { return c >= kept.size() || !kept[c]; };
    // The room the adjustable columns give up when none is wider than `cap`.
    const auto givenUp = [&](int cap) {
        long long sum = 0;
        for (std::size_t c = 0; c < widths.size(); ++c)
            if (adjustable(c)) sum += std::max(0, widths[c] - cap);
        return sum;
    };
    long long total = 0;
    // Starting at `least` keeps the search range valid when all columns are narrower or kept.
    int widest = least;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        total += widths[c];
        if (adjustable(c)) widest = std::max(widest, widths[c]);
    }
    const long long excess = total - room;
    if (excess <= 0) return widths;
    // The widest common cap that still gives up enough.
    int low = least;
    int high = widest;
    while (low < high) {
        // Rounded up: with low 5 and high 6, a mid of 5 would set low to 5 again and never end.
        const int mid = low + (high - low + 1) / 2;
        if (givenUp(mid) >= excess)
            low = mid;
        else
            high = mid - 1;
    }
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (adjustable(c)) widths[c] = std::min(widths[c], low);
    return widths;
}

// The screen limit comes after the needed width and wins: 800 designed, 950 needed and 900
// available give 900. An available size of 0 or less sets no limit.
TWindowSize FirstWindowSize(TWindowSize designed, int neededWidth, TWindowSize available)
{
    TWindowSize size{std::max(designed.Width, neededWidth), designed.Height};
    if (available.Width > 0) size.Width = std::min(size.Width, available.Width);
    if (available.Height > 0) size.Height = std::min(size.Height, available.Height);
    return size;
}

// The window rectangle excludes the frame, so the margins are added for the test and taken off
// again. In an area from 0 to 1000 with margins of 8, a window at 900 with length 300 has a frame
// of 316; that moves back to 684, and the window starts at 692.
TWindowRect FitToScreenArea(TWindowRect window, TFrameMargins frame, TWindowRect area)
{
    // One axis: the frame's start and length within the area's.
    const auto fit = [](int& start, int& length, int before, int after, int areaStart, int areaLength) {
        length = std::max(1, std::min(length, areaLength - before - after));
        int frameStart = start - before;
        const int frameLength = length + before + after;
        frameStart = std::min(frameStart, areaStart + areaLength - frameLength);
        // After the far edge, so that a frame still too long for the area overhangs there and its
        // start stays visible.
        frameStart = std::max(frameStart, areaStart);
        start = frameStart + before;
    };
    fit(window.Left, window.Width, frame.Left, frame.Right, area.Left, area.Width);
    fit(window.Top, window.Height, frame.Top, frame.Bottom, area.Top, area.Height);
    return window;
}

// The first showing counts as our own whatever window was active before it.
bool IsOwnActivation(bool firstShowing, bool previousWindowWasOurs)
{
    return firstShowing || previousWindowWasOurs;
}
