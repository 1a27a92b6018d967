/*
 * Checks the arithmetic that sizes and places the main window, and how its layout is kept in the
 * registry. The first five tests call functions that take plain numbers and return a result, so
 * they need no window and no registry. The last three put a ScopedRegistry in place before they
 * touch a key. There a TMainLayout goes out through SaveMainLayout and comes back through
 * LoadMainLayout, which fills the caller's object and tells by its result whether a layout was
 * found.
 */
#include <gtest/gtest.h>

#include "backup/model/SafeRegistry.h"
#include "backup/model/SettingsKeys.h"
#include "backup/ui/main/WindowLayout.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/TestEnvironment.h"

TEST(WindowLayout, PanelHeightsAndSplitters)
{
    // The four heights are sums of a base of 17, 61 more for the first flag and 22 more for the
    // second, so 17 + 61 + 22 gives 100 and the flags don't influence each other.
    EXPECT_EQ(CentralBottomPanelHeight(true, true), 100);
    EXPECT_EQ(CentralBottomPanelHeight(true, false), 78);
    EXPECT_EQ(CentralBottomPanelHeight(false, true), 39);
    EXPECT_EQ(CentralBottomPanelHeight(false, false), 17);

    struct Limit {
        int stored, window, top, bottom, result;
    };
    // The second case shows the upper limit: 600 - 60 - 100 leaves 440, and the result stays 100
    // below that, at 340. In the last case the same sum is negative, and the floor of 10 wins over
    // the upper limit.
    for (const Limit& c : {Limit{150, 600, 60, 100, 150}, Limit{500, 600, 60, 100, 340}, Limit{0, 600, 60, 100, 10},
                           Limit{200, 200, 60, 100, 10}})
        EXPECT_EQ(LimitLogPanelHeight(c.stored, c.window, c.top, c.bottom), c.result) << c.stored;

    EXPECT_FALSE(SplitterAccepts(3));
    EXPECT_TRUE(SplitterAccepts(4));
    // The height grows with the window: 100 * 900 / 600 is 150.
    EXPECT_EQ(ScaleLogPanelHeight(100, 600, 900), 150);
    EXPECT_EQ(ScaleLogPanelHeight(101, 600, 300), 51);  // 50.5 rounds away
    // 15 * 300 / 600 would be 7.5, less than the least height of 10.
    EXPECT_EQ(ScaleLogPanelHeight(15, 600, 300), 10);   // the floor
    // An old window height of 0 gives no ratio to scale by, so the height comes back unchanged.
    EXPECT_EQ(ScaleLogPanelHeight(100, 0, 300), 100);
}

TEST(WindowLayout, TheFirstSizeFitsTheColumnsWithinTheScreen)
{
    struct Case {
        int needed;
        TWindowSize screen, result;
    };
    const TWindowSize designed{800, 560};
    // The width is the larger of the designed and the needed one, cut to the screen: 1150 on a
    // 1024 wide screen gives 1024. The height starts from the designed 560 and shrinks only on the
    // 456 high screen. A screen of 0 by 0 sets no limit at all.
    for (const Case& c : {Case{1150, {1920, 1050}, {1150, 560}}, Case{700, {1920, 1050}, {800, 560}},
                          Case{1150, {1024, 740}, {1024, 560}}, Case{1150, {640, 456}, {640, 456}},
                          Case{1150, {0, 0}, {1150, 560}}})
        EXPECT_EQ(FirstWindowSize(designed, c.needed, c.screen), c.result) << c.needed << " on " << c.screen.Width;
}

TEST(WindowLayout, AStoredPlaceIsFittedToTheScreenWithItsFrame)
{
    struct Case {
        const char* what;
        TWindowRect stored;
        TFrameMargins frame;
        TWindowRect area, fitted;
    };
    const TFrameMargins none{};
    // Left, top, right and bottom, in that order. The fitted rectangle leaves the frame out, so on
    // the small screen it starts at 4, 28 and is at most 1024 - 4 - 4 = 1016 wide and 768 - 28 - 4
    // = 736 high.
    const TFrameMargins decorated{4, 28, 4, 4};
    const TWindowRect small{0, 0, 1024, 768};
    // Rectangles are left, top, width and height. A window that is small enough is moved and keeps
    // its size: past the right edge, 1024 - 600 gives a left of 424. Under an area that starts at
    // 24, the 28 of the title bar puts the top at 52.
    const Case cases[] = {
        {"fits: unchanged", {100, 50, 800, 600}, none, small, {100, 50, 800, 600}},
        {"saved on a larger screen", {0, 0, 1280, 1024}, none, small, {0, 0, 1024, 768}},
        {"with its frame inside", {0, 0, 1280, 1024}, decorated, small, {4, 28, 1016, 736}},
        {"past the right and bottom edges", {900, 700, 600, 400}, none, small, {424, 368, 600, 400}},
        {"title bar above the area", {50, 0, 600, 400}, decorated, {0, 24, 1024, 744}, {50, 52, 600, 400}},
        {"left of a second screen's area", {1000, 100, 600, 400}, none, {1280, 0, 1024, 768}, {1280, 100, 600, 400}},
    };
    for (const Case& c : cases) EXPECT_EQ(FitToScreenArea(c.stored, c.frame, c.area), c.fitted) << c.what;
}

TEST(WindowLayout, ColumnsGiveWayWidestFirstDownToACommonWidth)
{
    struct Case {
        const char* what;
        std::vector<int> widths;
        std::vector<bool> kept;
        int room;
        std::vector<int> fitted;
    };
    // Kept columns are taken off the room first, and the others are then cut to one common width.
    // With 600 of room, 600 - 90 - 130 leaves 380, or 190 for each of the two widest. With 450,
    // that width would fall below 130, so three columns share 360 at 120 each. In the fifth case
    // the least width of 40 wins, and the columns together exceed the room.
    const Case cases[] = {
        {"room enough: unchanged", {130, 90, 250, 250}, {false, true, false, false}, 720, {130, 90, 250, 250}},
        {"the widest give way to one width", {130, 90, 250, 250}, {false, true, false, false}, 600,
         {130, 90, 190, 190}},
        {"then the next widest too", {130, 90, 250, 250}, {false, true, false, false}, 450, {120, 90, 120, 120}},
        {"kept columns stay", {130, 400, 250, 250}, {false, true, false, false}, 700, {100, 400, 100, 100}},
        {"never below the least width", {130, 90, 250, 250}, {false, true, false, false}, 100, {40, 90, 40, 40}},
        {"nothing to give", {130, 90}, {true, true}, 100, {130, 90}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitColumnWidths(c.widths, c.kept, c.room, 40), c.fitted) << c.what;
}

TEST(WindowLayout, ShowStatesColumnWidthsAndActivations)
{
    EXPECT_EQ(ShowStateOf(SW_SHOWNORMAL), TWindowShowState::Normal);
    EXPECT_EQ(ShowStateOf(SW_RESTORE), TWindowShowState::Normal);
    EXPECT_EQ(ShowStateOf(SW_SHOWMINIMIZED), TWindowShowState::Minimized);
    EXPECT_EQ(ShowStateOf(SW_SHOWMINNOACTIVE), TWindowShowState::Minimized);
    EXPECT_EQ(ShowStateOf(SW_SHOWMAXIMIZED), TWindowShowState::Maximized);
    EXPECT_EQ(ShowStateOf(SW_HIDE), TWindowShowState::Hidden);
    // The way back is checked by state and not by command, because several commands share one
    // state: SW_RESTORE and SW_SHOWNORMAL both read as Normal.
    for (auto state : {TWindowShowState::Normal, TWindowShowState::Minimized, TWindowShowState::Maximized,
                       TWindowShowState::Hidden})
        EXPECT_EQ(ShowStateOf(ShowCmdOf(state)), state);

    // Zero is a real width and is kept. Of the negative settings, -1 and -2 have a meaning of
    // their own, and -3 falls back to the designed 130.
    EXPECT_EQ(ColumnWidthFromSetting(200, 130), 200);
    EXPECT_EQ(ColumnWidthFromSetting(0, 130), 0);
    EXPECT_EQ(ColumnWidthFromSetting(-1, 130), kFitContents);
    EXPECT_EQ(ColumnWidthFromSetting(-2, 130), kFitHeader);
    EXPECT_EQ(ColumnWidthFromSetting(-3, 130), 130);

    // A column at its designed width grows to fit its usual text; what the
    // user set stays, narrower or wider.
    EXPECT_EQ(DefaultColumnWidth(80, 80, 97), 97);
    // -3 has no meaning as a width, so it counts as the designed width and grows to 97 like it.
    EXPECT_EQ(DefaultColumnWidth(-3, 80, 97), 97);
    EXPECT_EQ(DefaultColumnWidth(80, 80, 60), 80);
    EXPECT_EQ(DefaultColumnWidth(70, 80, 97), 70);
    EXPECT_EQ(DefaultColumnWidth(140, 80, 97), 140);
    EXPECT_EQ(DefaultColumnWidth(kFitContents, 80, 97), kFitContents);

    // Either of the two flags is enough.
    EXPECT_TRUE(IsOwnActivation(true, false));
    EXPECT_TRUE(IsOwnActivation(false, true));
    EXPECT_FALSE(IsOwnActivation(false, false));
}

TEST(WindowLayout, StoredValuesRoundTripAndKeepTheirForm)
{
    fwtest::ScopedRegistry registry;
    TMainLayout layout;
    layout.Placement.Flags = 7;  // kept as written
    layout.Placement.ShowCmd = SW_SHOWMAXIMIZED;
    EXPECT_FALSE(LoadMainLayout(layout));  // no key: nothing at all
    EXPECT_EQ(layout.Placement.Flags, 7u);

    // The last four numbers are left, top, right and bottom, while the stored text below lists
    // right before top. The negative positions test the sign: -32000 must be written as FFFF8300
    // and read back as -32000.
    layout.Placement = {2, SW_SHOWMAXIMIZED, -32000, -32000, -4, -4, 10, 20, 810, 620};
    layout.GroupsPanelWidth = 180;
    layout.GroupsPanelVisible = true;
    layout.LogPanelHeight = 120;
    layout.ToolbarVisible = true;
    layout.LogPanelVisible = false;
    layout.TipsPanelVisible = true;
    layout.StatusBarVisible = true;
    EXPECT_TRUE(SaveMainLayout(layout).ok());

    const std::string exported = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                                   platform::registry::Hive::CurrentUser,
                                                                   "Software\\Fern Wright\\Vellumkeep\\1.0\\Main")
                                     .value_or("");
    // The whole text is compared, so value names, order and types all count. Flags and show
    // command are four binary bytes, lowest first, and the other values are dwords.
    EXPECT_EQ(exported,
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Main]\r\n"
              "\"WindowFlags\"=hex:02,00,00,00\r\n\"WindowShowCmd\"=hex:03,00,00,00\r\n"
              "\"WindowMinPositionX\"=dword:FFFF8300\r\n\"WindowMinPositionY\"=dword:FFFF8300\r\n"
              "\"WindowMaxPositionX\"=dword:FFFFFFFC\r\n\"WindowMaxPositionY\"=dword:FFFFFFFC\r\n"
              "\"WindowNormalPositionLeft\"=dword:0000000A\r\n\"WindowNormalPositionRight\"=dword:0000032A\r\n"
              "\"WindowNormalPositionTop\"=dword:00000014\r\n\"WindowNormalPositionBottom\"=dword:0000026C\r\n"
              "\"GroupsPanelWidth\"=dword:000000B4\r\n\"GroupsPanelVisible\"=dword:00000001\r\n"
              "\"LogPanelHeight\"=dword:00000078\r\n\"ToolbarVisible\"=dword:00000001\r\n"
              "\"LogPanelVisible\"=dword:00000000\r\n\"TipsPanelVisible\"=dword:00000001\r\n"
              "\"StatusBarVisible\"=dword:00000001\r\n");

    TMainLayout read;
    ASSERT_TRUE(LoadMainLayout(read));
    EXPECT_EQ(read, layout);

    // Missing values: flags and show command keep the window's, the rest 0 or false.
    TSafeRegistry reg;
    // The key is there from the save above, so it is opened without being created.
    ASSERT_TRUE(reg.openKey(kSectionMain, false));
    reg.deleteValue("WindowFlags");
    reg.deleteValue("WindowMinPositionX");
    reg.deleteValue("StatusBarVisible");
    TMainLayout partial;
    partial.Placement.Flags = 9;
    // Set to true beforehand, so that the false expected below can only come from the load.
    partial.StatusBarVisible = true;
    ASSERT_TRUE(LoadMainLayout(partial));
    EXPECT_EQ(partial.Placement.Flags, 9u);
    EXPECT_EQ(partial.Placement.MinX, 0);
    EXPECT_FALSE(partial.StatusBarVisible);
}

TEST(WindowLayout, AKeyWithSettingsAloneHoldsNoLayout)
{
    fwtest::ScopedRegistry registry;
    {
        TSafeRegistry reg;
        ASSERT_TRUE(reg.openKey(kSectionMain, true));
        reg.WriteIntegerSafe("ViewStyle", 3);  // a program setting saved under the same key
    }
    TMainLayout layout;
    layout.ToolbarVisible = true;
    layout.StatusBarVisible = true;
    // The key exists but holds none of the layout's values, so the load reports no layout and
    // leaves both ticks as the caller set them.
    EXPECT_FALSE(LoadMainLayout(layout));
    EXPECT_TRUE(layout.ToolbarVisible);
    EXPECT_TRUE(layout.StatusBarVisible);
}

// A database that fails is the save's failure, not the program's end, and
// nothing is written over it.
TEST(WindowLayout, ADamagedDatabaseFailsTheSaveWithoutThrowingOrWriting)
{
    fwtest::ScopedRegistry registry;
    // The default database is dropped before the file is damaged, so that the save meets the
    // damaged file and not a database opened earlier.
    platform::registry::Database::resetDefault();
    fwtest::makeDamagedDatabase(registry.databasePath(), fwtest::Damage::ZeroedPages);
    // Taken after the damage was done and over the whole folder, so that a file newly made beside
    // the database would show up as well.
    const auto before = fwtest::folderContents(registry.databasePath().parent_path());
    SaveResult saved;
    EXPECT_NO_THROW(saved = SaveMainLayout(TMainLayout{}));
    EXPECT_NE(saved.failure.find("malformed"), std::string::npos) << saved.failure;
    EXPECT_EQ(fwtest::folderContents(registry.databasePath().parent_path()), before);
}
