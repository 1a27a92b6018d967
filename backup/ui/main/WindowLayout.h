#pragma once

// The main window's stored layout (the values under "\Main") and the rules
// the window applies to panels, splitters and columns, apart from widgets.

#include <cstdint>
#include <optional>
#include <vector>

#include "backup/model/SaveResult.h"

// The window placement as it is stored: show command, flags and the
// minimised, maximised and restored positions.
struct TWindowPlacement {
    std::uint32_t Flags = 0;
    std::uint32_t ShowCmd = 1;  // SW_SHOWNORMAL
    std::int32_t MinX = 0, MinY = 0;
    std::int32_t MaxX = 0, MaxY = 0;
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // restored rectangle; right = left + width

    bool operator==(const TWindowPlacement&) const = default;
};

struct TMainLayout {
    TWindowPlacement Placement;
    std::int32_t GroupsPanelWidth = 0;
    bool GroupsPanelVisible = false;
    std::int32_t LogPanelHeight = 0;
    bool ToolbarVisible = false;
    bool LogPanelVisible = false;
    bool TipsPanelVisible = false;
    bool StatusBarVisible = false;

    bool operator==(const TMainLayout&) const = default;
};

// Show commands of the placement.
inline constexpr std::uint32_t SW_HIDE = 0;
inline constexpr std::uint32_t SW_SHOWNORMAL = 1;
inline constexpr std::uint32_t SW_SHOWMINIMIZED = 2;
inline constexpr std::uint32_t SW_SHOWMAXIMIZED = 3;
inline constexpr std::uint32_t SW_MINIMIZE = 6;
inline constexpr std::uint32_t SW_SHOWMINNOACTIVE = 7;
inline constexpr std::uint32_t SW_RESTORE = 9;

enum class TWindowShowState { Normal, Minimized, Maximized, Hidden };
TWindowShowState ShowStateOf(std::uint32_t showCmd);
std::uint32_t ShowCmdOf(TWindowShowState state);

// Reads "\Main" over `current` (the window's own values): nothing when the
// key does not exist; the flags and show command stay when missing, the
// positions are 0 when missing, the rest false or 0.
bool LoadMainLayout(TMainLayout& layout);
// Writes every value, making the key when missing; what it could not write,
// a database error included, is in the result.
SaveResult SaveMainLayout(const TMainLayout& layout);

// CentralBottomPanel: 78 with the tips, else 17, plus 22 with the status bar.
int CentralBottomPanelHeight(bool tipsShown, bool statusBarShown);
// The stored log panel height, at most the window height less the top bars,
// the bottom panel and 100, and never below the 10-pixel floor.
int LimitLogPanelHeight(int stored, int windowHeight, int topBarsHeight, int bottomPanelHeight);
inline constexpr int kLogPanelFloor = 10;
// A splitter takes a new size only above 3 pixels.
bool SplitterAccepts(int newSize);
// The log panel's height after the window's height changed, to the nearest
// pixel and at least the floor.
int ScaleLogPanelHeight(int height, int oldWindowHeight, int newWindowHeight);

// What a stored column width becomes: itself from -2 up (-1 fit the
// contents, -2 fit the header), else the designed width.
int ColumnWidthFromSetting(int stored, int designedWidth);
inline constexpr int kFitContents = -1;
inline constexpr int kFitHeader = -2;
// A column left at its designed width grows to `fitted`, the width its usual
// text needs in the present font; any other stored width is the user's own.
int DefaultColumnWidth(int stored, int designedWidth, int fitted);

// Column widths that fit `room` where they can: the columns not `kept`
// give up width, the widest first, down to one common width (never below
// `least`), so that each keeps a part in view.
std::vector<int> FitColumnWidths(std::vector<int> widths, const std::vector<bool>& kept, int room, int least);
inline constexpr int kLeastFittedColumnWidth = 40;

struct TWindowSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TWindowSize&) const = default;
};
// The window's first size: the designed one, widened to what its columns
// need, and never larger than the screen's available area (0: unknown).
TWindowSize FirstWindowSize(TWindowSize designed, int neededWidth, TWindowSize available);

struct TWindowRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TWindowRect&) const = default;
};
// What the window manager's frame adds on each side of the window.
struct TFrameMargins {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};
// A stored restored rectangle on the free area of the screen it opens on:
// no larger than the area less the frame, and moved so that the frame (its
// title bar and close button included) lies inside the area.
TWindowRect FitToScreenArea(TWindowRect window, TFrameMargins frame, TWindowRect area);

// Whether an activation of the main window comes from the program itself
// (its first showing, or back from one of its own windows) rather than from
// another program.
bool IsOwnActivation(bool firstShowing, bool previousWindowWasOurs);
