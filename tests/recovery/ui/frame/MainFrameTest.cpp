// The main frame over a real computer model, with the prompt, shell, help
// viewer and the settings and About seams recorded.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/shell/FakeShell.h"
#include "platform/shell/Shell.h"
#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/frame/HexViewerPane.h"
#include "recovery/ui/frame/LogView.h"
#include "recovery/ui/frame/MainFrame.h"
#include "recovery/ui/settings/ProgSettings.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/ui/ModeTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui {
namespace {
using platform::ui::MessageAnswer;

using test_support::RecordingHelpDestination;

// Drives a real CMainFrame over a real computer model through commands, clicks, posted messages
// and analysis threads. The fixture replaces what would leave the process or block, such as the
// shell, the prompt, the settings sheet and the About box, with recorders that the tests read
// back. A test calls open, acts, then calls drain for posted messages or waitFor for work on other
// threads, and OnIdle before it looks at command states. Volumes come from fixture images unpacked
// into a temporary folder. Teardown joins the analysis threads before it deletes the frame.
class MainFrameFixture : public ::testing::Test, protected test_support::ProgramFolderSetup {
protected:
    // The language text goes to a base class, whose constructor runs before the members and this
    // body. The program folder is therefore prepared before app_ exists and before its settings
    // are loaded.
    explicit MainFrameFixture(const char* englishLanguageFile = nullptr) : ProgramFolderSetup(englishLanguageFile)
    {
        previousShell_ = platform::shell::installShell(shell_);
        app_.LoadProgramSettings();
        app_.SetPrompt(prompt_);
        app_.SetHelpDestination(help_);
        // Replaced by a function that does nothing, so that a test which ends the program's loop
        // does not take the test process with it.
        app_.SetExitProcess([](int) {});
        // Title and page are joined into one string, for example "Settings 3", so a test can
        // compare a whole call at once.
        app_.SetSettingsSheetFactory([this](CApp&, QWidget*, const std::string& title, int page) {
            settingsCalls_.push_back(title + " " + std::to_string(page));
        });
        app_.SetAboutBoxFactory([this](CApp&, QWidget*) { ++aboutCalls_; });
        computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        computer_.FileTypes().LoadFileTypes();
        // Registered before a frame is opened and cleared again in the destructor, because the
        // registration lies outside this fixture and would carry over into the next test.
        RegisterExplorePanes(computer_);
    }

    ~MainFrameFixture() override
    {
        // The order counts here. The run is marked as over, the threads are joined, and then the
        // frame is deleted, all while app_ and computer_ still exist, since members are destroyed
        // after this body. That also covers a test which stopped at a failed assertion in the
        // middle of an analysis.
        app_.Analysis().running = 0;
        for (const auto& volume : computer_.Volumes().Volumes()) volume->JoinAnalysisThreads();
        for (const auto& volume : images_) volume->JoinAnalysisThreads();
        // If the test has already deleted the frame, the QPointer is null and this does nothing.
        delete frame_;
        RegisteredExplorePaneFactories() = {};
        platform::shell::installShell(previousShell_);
    }

    // The frame as a main-frame mode makes it, shown, its posted layout done.
    CMainFrame& open(int mode = kModeExplorer)
    {
        app_.Settings().Set(SettingsInt::CurrentMode, mode);
        // The fixture keeps the frame in frame_ and deletes it at the end. A test that opens a
        // second frame must delete the first itself, because this assignment overwrites the
        // pointer.
        frame_ = static_cast<CMainFrame*>(CMainFrame::MakeModeWindow(app_, mode).window);
        frame_->show();
        drain();
        return *frame_;
    }

    // Runs the event loop four times, so that messages posted by the handlers of earlier messages
    // arrive too. It does not wait for other threads; waitFor does that.
    static void drain()
    {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }

    // Runs the mode in its loop; `during` runs once the loop waits. True when
    // the loop ended by itself.
    bool runMode(const std::function<void(CMainFrame&)>& during)
    {
        return test_support::RunModeWindow<CMainFrame>(app_, kModeExplorer, &ModeWindowFactories::mainFrame, frame_,
                                                       during);
    }

    // The number of images opened so far makes the file name unique: two calls with "fat16" unpack
    // to fat160.img and fat161.img. An opened volume is also kept in images_, so the destructor
    // can join its threads. The result is null when the image does not open.
    std::shared_ptr<CVolume> openFixture(const std::string& name)
    {
        const auto file = dir_ / (name + std::to_string(images_.size()) + ".img");
        unpackFixture(name, file);
        auto volume = computer_.OpenImageFile(file.string());
        if (volume) images_.push_back(volume);
        return volume;
    }

    // The FAT16 fixture analysed, shown as the frame's volume tree.
    std::shared_ptr<CVolume> analysedInFrame(CMainFrame& frame)
    {
        // Has to follow open(), because creating the frame turns this setting on. With it off, the
        // run ends with the file-system analysis. A timeout gives a null result, which callers
        // check with ASSERT_TRUE.
        app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 0);
        const auto volume = openFixture("fat16");
        if (!volume) return nullptr;
        computer_.StartAnalysis(volume);
        if (!waitFor([&] { return app_.Analysis().running == 0; })) return nullptr;
        volume->JoinAnalysisThreads();
        frame.ExploreView()->ShowVolumeRoot(true);
        drain();
        return volume;
    }

    // The shared lock covers the search and is released on return, so the pointer is good only
    // while the store keeps its objects. The tests call this after the analysis threads have been
    // joined. The first object with exactly this name wins; null means there is none.
    static FoundObject* named(CVolume& volume, const std::string& name)
    {
        auto lock = volume.store.LockShared();
        for (std::size_t i = 0; i < volume.store.CountWhileLocked(); ++i)
            if (FoundObject* o = volume.store.AtWhileLocked(i); o->name == name) return o;
        return nullptr;
    }

    // Until the condition holds, with the frame's idle pass run each time.
    bool waitFor(const std::function<bool()>& condition)
    {
        // The condition is tested before the clock, so one that already holds returns true without
        // processing an event. The deadline turns a lost event into a failed check instead of a
        // hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fwtest::kLostEventMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            // The idle pass is called by hand, since this loop stands in for the program's own.
            // frame_ may be null when no frame is open.
            if (frame_) frame_->OnIdle();
            // A short sleep leaves the processor to the analysis threads between two polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Turns a menu into comparable lines such as "32774 Start Analyzing", with "-" for a
    // separator. The text is taken raw, so ampersands and trailing blanks, as in "Recover... ",
    // take part in the comparison.
    static std::vector<std::string> itemsOf(const QMenu& menu)
    {
        std::vector<std::string> items;
        for (const QAction* action : menu.actions())
            items.push_back(action->isSeparator() ? "-" : std::to_string(CommandId(action)) + " " + action->text().toStdString());
        return items;
    }

    // The order matters: the registry scope opens before app_ is built and closes after it is
    // gone, and computer_, built on app_, is destroyed before it. images_ comes later still, so
    // its volumes are released while the computer model exists.
    fwtest::ScopedRegistry registry_;
    CApp app_;
    CLocalComputer computer_{app_};
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<RecordingHelpDestination> help_ = std::make_shared<RecordingHelpDestination>();
    std::vector<std::shared_ptr<CVolume>> images_;
    std::vector<std::string> settingsCalls_;
    int aboutCalls_ = 0;
    // Becomes null by itself when the frame is deleted, whether by a test or at the end of its
    // mode. The destructor and waitFor rely on that.
    QPointer<CMainFrame> frame_;
};

// Uses the fixture without a language file, so the menus and the toolbar show their built-in
// English texts.
class MainFrame : public MainFrameFixture {};

TEST_F(MainFrame, MenusInOrderWithSeparatorsIdentifiersAndTheSharedMenu)
{
    CMainFrame& frame = open();
    const QList<QAction*> popups = frame.menuBar()->actions();
    // An assertion that stops the test, because the loops below index the popups by position.
    ASSERT_EQ(popups.size(), 5);
    const char* captions[] = {"&Disk", "&File", "&View", "Options", "&Help"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(popups[i]->text().toStdString(), captions[i]);

    using Items = std::vector<std::string>;
    EXPECT_EQ(itemsOf(*popups[0]->menu()),
              (Items{"32774 Start Analyzing", "32775 Stop Analyzing", "-", "32782 Create Drive Image...",
                     "32783 Load Drive Image...", "-", "32781 Rescan Drives", "32862 Search Lost Drives", "-",
                     "57665 &Exit"}));
    EXPECT_EQ(itemsOf(*popups[1]->menu()),
              (Items{"32787 Recover... ", "32809 Try To Open...", "-", "32845 R&eset Size", "32831 Set &New Size...",
                     "-", "32797 &Information..."}));
    EXPECT_EQ(itemsOf(*popups[2]->menu()), (Items{"32791 &Search", "-", "32803 Filters...", "-", "32794 Legend",
                                                  "59392 &Tool bar", "59393 &Status Bar"}));
    EXPECT_EQ(itemsOf(*popups[3]->menu()),
              (Items{"32798 Settings...", "-", "32802 Common Settings...", "32799 Confirmations...",
                     "32810 Temporary Folder...", "32800 Drive Access...", "32801 Interface Language...",
                     "32811 Logging...", "32829 File Types..."}));
    EXPECT_EQ(itemsOf(*popups[4]->menu()),
              (Items{"57670 Contents", "32817 Recovery Guide", "32818 Search for Help on...", "-",
                     "32789 www.fernwright.example", "-", "57664 &About..."}));

    // Shortcuts come from the actions; eight items carry pictures.
    EXPECT_EQ(frame.MenuAction(kCmdRecover)->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(frame.MenuAction(frame_commands::kSettings)->shortcut(), QKeySequence("Ctrl+P"));
    int withIcons = 0;
    for (QAction* popup : popups)
        for (QAction* item : popup->menu()->actions()) withIcons += item->icon().isNull() ? 0 : 1;
    EXPECT_EQ(withIcons, 8);
    EXPECT_FALSE(frame.MenuAction(kCmdStartAnalyzing)->icon().isNull());

    ASSERT_NE(app_.SharedMenu(), nullptr);
    // The shared menu is the frame's own menu and not a copy: position 1 yields the very same
    // popup object as the menu bar.
    EXPECT_EQ(app_.SharedMenu(), frame.MainMenu());
    EXPECT_EQ(SubMenu(*app_.SharedMenu(), 1), popups[1]->menu());
    // Creating the frame switches this setting on. Tests that want the file-system analysis alone
    // must therefore clear it after open(), not before.
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 1);
}

TEST_F(MainFrame, ToolBarButtonsTextsAndPicturesWithGreyDisabledOnes)
{
    CMainFrame& frame = open();
    QToolBar* bar = frame.ToolBar();
    EXPECT_EQ(bar->objectName(), "59392");
    EXPECT_FALSE(bar->isMovable());
    // Buttons are written down as in itemsOf. An entry with nothing after its number, such as
    // "32775 ", is a button without text, which must use the icon-only style.
    std::vector<std::string> buttons;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) {
            buttons.push_back("-");
            continue;
        }
        buttons.push_back(std::to_string(CommandId(action)) + " " + action->text().toStdString());
        EXPECT_FALSE(action->icon().isNull()) << CommandId(action);
        const auto* tool = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->toolButtonStyle(),
                  action->text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        // The disabled picture is a grey one.
        const QImage disabled = action->icon().pixmap(24, QIcon::Disabled).toImage();
        const QImage normal = action->icon().pixmap(24).toImage();
        EXPECT_NE(disabled, normal);
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x) {
                const QRgb p = disabled.pixel(x, y);
                // The grey test looks at fully opaque pixels only; the transparent background and
                // soft edges are passed over.
                if (qAlpha(p) == 255) {
                    ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
                }
            }
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"32774 Analyze", "32775 ", "32781 Rescan Drives", "-", "32787 Recover",
                                                 "32791 Find", "-", "32798 ", "-", "32789 ", "57670 ", "57664 "}));
    EXPECT_EQ(bar->iconSize(), QSize(24, 24));
}

TEST_F(MainFrame, StatusBarPanesAndTheLogButtonWritingTheLog)
{
    CMainFrame& frame = open();
    EXPECT_FALSE(frame.statusBar()->isSizeGripEnabled());
    EXPECT_EQ(frame.StatusText()->text(), "Ready");
    EXPECT_EQ(frame.StatusText()->width(), kStatusTextWidth);
    EXPECT_TRUE(frame.ProgressBar()->isHidden());
    EXPECT_EQ(frame.ProgressBar()->maximum(), 100);
    EXPECT_FALSE(frame.ProgressBar()->isTextVisible());
    EXPECT_EQ(frame.LogButton()->text(), "...");
    EXPECT_EQ(frame.LogButton()->width(), frame.LogButton()->height());
    // QRect::right() is x + width - 1, so a button flush with the edge of an 800 pixel wide parent
    // has 799 here.
    EXPECT_EQ(frame.LogButton()->geometry().right(), frame.LogView()->parentWidget()->width() - 1);
    EXPECT_EQ(app_.LogWindow(), frame.LogView());
    // The frame's first line reached the log view.
    EXPECT_NE(frame.LogView()->currentText().toStdString().find("Program running."), std::string::npos);

    frame.ShowProgress(true);
    EXPECT_EQ(frame.ProgressBar()->width(), kProgressWidth);

    // The click is handled at once, so the request can be read without draining. The test looks
    // for the log's file name within the target, because the folder before it differs from run to
    // run.
    QTest::mouseClick(frame.LogButton(), Qt::LeftButton);
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_NE(shell_->requests[0].target.find("Recovery log file.txt"), std::string::npos);

    // 0x806A shows a status text in the first pane. Delivered at once: the
    // frame's 250 ms progress tick puts "Ready" back when no analysis runs,
    // and may come in any turn of the event loop.
    ASSERT_TRUE(SendAppMessage(&frame, {.id = kMsgStatusText, .wParam = 57112, .lParam = 1}));
    EXPECT_EQ(frame.StatusText()->text(), "Aborting...");
}

TEST_F(MainFrame, ViewTogglesStoreTheirBytesAndShowOrHide)
{
    struct Case {
        int command;
        SettingsInt byte;
        std::function<bool(CMainFrame&)> shown;
    };
    const Case cases[] = {
        {frame_commands::kToolBar, SettingsInt::ToolBarShown, [](CMainFrame& f) { return !f.ToolBar()->isHidden(); }},
        {frame_commands::kStatusBar, SettingsInt::StatusBarShown, [](CMainFrame& f) { return !f.statusBar()->isHidden(); }},
        {frame_commands::kLegend, SettingsInt::MainFrameCommand32794, [](CMainFrame& f) { return !f.LegendPane()->isHidden(); }},
    };
    for (const int stored : {1, 0}) {
        // Stored before the frame is opened, because the bars take their first state from these
        // settings when the frame is created.
        for (const Case& c : cases) app_.Settings().Set(c.byte, stored);
        CMainFrame& frame = open();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.command << " stored " << stored);
            // Each bar shows as its byte says from the start.
            EXPECT_EQ(c.shown(frame), stored != 0);
            // Check marks are brought up to date in the idle pass, so it has to run before each
            // look at isChecked. The stored byte and the bar itself change as soon as the command
            // runs.
            frame.OnIdle();
            EXPECT_EQ(frame.MenuAction(c.command)->isChecked(), stored != 0);
            frame.OnCommand(c.command);
            EXPECT_EQ(app_.Settings().Get(c.byte), stored != 0 ? 0 : 1);
            EXPECT_EQ(c.shown(frame), stored == 0);
            frame.OnIdle();
            EXPECT_EQ(frame.MenuAction(c.command)->isChecked(), stored == 0);
        }
        // The next round needs a frame built from the other stored values. Deleting this one also
        // sets frame_ to null before open() fills it again.
        delete frame_;
    }
}

TEST_F(MainFrame, TheBottomPaneTakesAThirdOrTwoThirdsByMode)
{
    for (const int mode : {kModeExplorer, kModeDataViewer1, kModeDataViewer2}) {
        SCOPED_TRACE(mode);
        CMainFrame& frame = open(mode);
        const bool viewer = mode != kModeExplorer;
        EXPECT_EQ(frame.LegendPane()->isHidden(), viewer);
        EXPECT_EQ(frame.DataViewerPane()->isHidden(), !viewer);
        EXPECT_EQ(frame.LegendPane()->Title(), "Legend");
        EXPECT_EQ(frame.DataViewerPane()->Title(), "Data viewer");
        const QList<int> sizes = frame.OuterSplitter()->sizes();
        const int height = frame.OuterSplitter()->height();
        // The splitter holds the upper part at index 0, the legend at 1 and the data viewer at 2.
        // With a height of 600 the legend gets 600 / 3 = 200, and the data viewer 600 - 200 = 400.
        const int bottom = viewer ? sizes[2] : sizes[1];
        const int wanted = viewer ? height - height / 3 : height / 3;
        EXPECT_NEAR(bottom, wanted, frame.OuterSplitter()->handleWidth() + 2);
        EXPECT_EQ(frame.InnerSplitter()->count(), 1);
        EXPECT_EQ(frame.InnerSplitter()->widget(0), frame.ExploreView());

        // "Legend" hides whatever the bottom pane holds; so does that pane's close button.
        frame.OnCommand(frame_commands::kLegend);
        // Both panes are checked, because the one that does not belong to the mode must stay
        // hidden when the command toggles the other.
        EXPECT_TRUE(frame.LegendPane()->isHidden());
        EXPECT_TRUE(frame.DataViewerPane()->isHidden());
        frame.OnCommand(frame_commands::kLegend);
        platform::ui::CPaneContainer* bottomPane = viewer ? frame.DataViewerPane() : frame.LegendPane();
        EXPECT_FALSE(bottomPane->isHidden());
        ASSERT_NE(bottomPane->CloseButton(), nullptr);
        bottomPane->CloseButton()->click();
        EXPECT_TRUE(bottomPane->isHidden());
        EXPECT_EQ(app_.Settings().Get(SettingsInt::MainFrameCommand32794), 0);
        // The close button has just stored 0. Without this reset the next mode's frame would start
        // with its bottom pane hidden, and the size check would fail.
        app_.Settings().Set(SettingsInt::MainFrameCommand32794, 1);
        delete frame_;
    }
}

TEST_F(MainFrame, OptionsHelpAboutAndTheirAccelerators)
{
    CMainFrame& frame = open();
    // Pairs a command with the page it should open. The general and the common settings commands
    // both lead to page 0.
    const std::pair<int, int> settings[] = {{frame_commands::kSettings, 0},        {frame_commands::kCommonSettings, 0}, {frame_commands::kConfirmations, 1},
                                            {frame_commands::kFileTypes, 2},       {frame_commands::kTemporaryFolder, 3}, {frame_commands::kDriveAccess, 4},
                                            {frame_commands::kLogging, 5},         {frame_commands::kInterfaceLanguage, 6}};
    for (const auto& [command, page] : settings) {
        SCOPED_TRACE(command);
        settingsCalls_.clear();
        frame.OnCommand(command);
        EXPECT_EQ(settingsCalls_, std::vector<std::string>{"Settings " + std::to_string(page)});
    }

    const int help[] = {frame_commands::kHelpContents, frame_commands::kRecoveryGuide, frame_commands::kSearchHelp, frame_commands::kWebSite, frame_commands::kHelpOther1, frame_commands::kHelpOther2};
    for (int command : help) {
        SCOPED_TRACE(command);
        // A help command may end in the help viewer or in the shell. Adding both counts asks for
        // exactly one call without fixing which of the two takes it.
        const std::size_t before = help_->calls.size() + shell_->requests.size();
        frame.OnCommand(command);
        EXPECT_EQ(help_->calls.size() + shell_->requests.size(), before + 1);
    }
    EXPECT_EQ(help_->calls.front(), "contents");
    frame.OnCommand(frame_commands::kAbout);
    EXPECT_EQ(aboutCalls_, 1);

    // Accelerators reach their commands wherever the focus is.
    frame.activateWindow();
    frame.ExploreView()->setFocus();
    settingsCalls_.clear();
    help_->calls.clear();
    QTest::keyClick(&frame, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(&frame, Qt::Key_F1);
    drain();
    EXPECT_EQ(settingsCalls_, std::vector<std::string>{"Settings 0"});
    EXPECT_EQ(help_->calls, std::vector<std::string>{"contents"});

    // A toolbar button posts its command like the menu.
    frame.ToolAction(frame_commands::kAbout)->trigger();
    drain();
    EXPECT_EQ(aboutCalls_, 2);
}

TEST_F(MainFrame, OptionsCommandsOpenTheRealSettingsSheetOnTheirPages)
{
    // Puts the real sheet in place of the fixture's recorder, so settingsCalls_ stays empty in
    // this test.
    app_.SetSettingsSheetFactory(CProgSettings::ShowModal);
    CMainFrame& frame = open();
    const std::pair<int, int> commands[] = {{frame_commands::kSettings, 0},   {frame_commands::kConfirmations, 1}, {frame_commands::kFileTypes, 2},
                                            {frame_commands::kTemporaryFolder, 3}, {frame_commands::kDriveAccess, 4}, {frame_commands::kLogging, 5},
                                            {frame_commands::kInterfaceLanguage, 6}};
    for (const auto& [command, page] : commands) {
        SCOPED_TRACE(command);
        // Stays -1 when no sheet appears, which matches none of the expected pages and so fails
        // the check.
        int shownPage = -1;
        QString title;
        // OnCommand blocks while the sheet is modal. The zero timer is set first and fires inside
        // the sheet's event loop, where it reads the page and title and presses Cancel so that
        // OnCommand can return. The captured locals are still alive then, because this loop pass
        // is waiting in OnCommand.
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<CProgSettings*>(QApplication::activeModalWidget());
            if (!sheet) return;
            shownPage = sheet->GetActiveIndex();
            title = sheet->windowTitle();
            sheet->PressCancel();
        });
        frame.OnCommand(command);
        EXPECT_EQ(shownPage, page);
        EXPECT_FALSE(title.isEmpty());
    }
}

TEST_F(MainFrame, SearchTogglesTheFindPaneAndItsMessagesReachTheView)
{
    CMainFrame& frame = open();
    // The layout changes within the command itself, while the check marks of the menu item and the
    // toolbar button follow in the idle pass. The second command closes the find pane again.
    frame.OnCommand(frame_commands::kSearch);
    EXPECT_EQ(frame.ExploreView()->Rules().CurrentLayout(), explore_layouts::kFind);
    frame.OnIdle();
    EXPECT_TRUE(frame.MenuAction(frame_commands::kSearch)->isChecked());
    EXPECT_TRUE(frame.ToolAction(frame_commands::kSearch)->isChecked());
    frame.OnCommand(frame_commands::kSearch);
    EXPECT_NE(frame.ExploreView()->Rules().CurrentLayout(), explore_layouts::kFind);
    frame.OnIdle();
    EXPECT_FALSE(frame.MenuAction(frame_commands::kSearch)->isChecked());
}

TEST_F(MainFrame, LogLinesFromSeveralThreadsArriveInOrderNewestFirst)
{
    CMainFrame& frame = open();
    // The frame has already logged lines of its own, so the test counts from here: 4 threads with
    // 50 lines each must add exactly 200.
    const int before = frame.LogView()->count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) computer_.Log().Info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    // Joined before draining, so that every line has been written by the time the posted messages
    // are delivered.
    for (auto& thread : threads) thread.join();
    drain();
    CLogView& view = *frame.LogView();
    ASSERT_EQ(view.count(), before + 200);
    EXPECT_EQ(view.currentIndex(), 0);
    // Row 0 is the newest line; the rows read bottom up are the log's order.
    const std::vector<std::string> lines = computer_.Log().Lines();
    // Row 0 is compared with the last line of the log, row 1 with the one before it, and so on;
    // row 199 is the first line the threads wrote.
    for (int row = 0; row < 200; ++row)
        EXPECT_EQ(view.itemText(row).toStdString(), lines[lines.size() - 1 - static_cast<std::size_t>(row)]) << row;
    // Lines of different threads may mix freely, but those of one thread must keep their order.
    // Walking from the oldest row to the newest, next[t] holds the line number expected from
    // thread t.
    std::array<int, 4> next{};
    for (int row = 199; row >= 0; --row) {
        const std::string text = view.itemText(row).toStdString();
        // "thread " is seven characters long, so the digit behind it is the thread's number. One
        // digit is enough for threads 0 to 3.
        const int t = text[text.find("thread ") + 7] - '0';
        EXPECT_NE(text.find("line " + std::to_string(next[static_cast<std::size_t>(t)]++)), std::string::npos) << text;
    }
}

TEST_F(MainFrame, StartAnalyzingShowsTheBarWhileTheAnalysisRunsAndTheQueueFollowsByte160)
{
    for (const int next : {1, 0}) {
        SCOPED_TRACE(next);
        app_.Settings().Set(SettingsInt::AnalyseQueuedVolumes, next);
        CMainFrame& frame = open();
        // The file-system analyses alone (the frame turned the follow-on sector search on).
        app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 0);
        const auto first = openFixture("fat16");
        const auto second = openFixture("fat16");
        ASSERT_TRUE(first && second);
        computer_.SetSelectedVolume(first);
        // The Start command depends on a volume being selected in the tree. The tree is rebuilt to
        // hold the new images, the first one's item is selected, and the idle pass then enables
        // the button.
        frame.ExploreView()->RefreshTree();
        FilesTreePane& tree = frame.ExploreView()->Tree();
        tree.Select(first->root.treeItem);
        drain();
        frame.OnIdle();
        ASSERT_TRUE(frame.ToolAction(kCmdStartAnalyzing)->isEnabled());
        frame.ToolAction(kCmdStartAnalyzing)->trigger();
        // The second waits in the queue behind the first.
        QApplication::processEvents();
        // The button's command was posted, so one turn of the event loop starts the first
        // analysis. The second request comes after it and has to line up behind it.
        computer_.StartAnalysis(second);
        // A small image may be finished before the bar is ever seen, so either a visible bar or a
        // completed run counts.
        EXPECT_TRUE(waitFor([&] { return !frame.ProgressBar()->isHidden() || app_.Analysis().running == 0; }));
        // With byte 160 the stopped message starts the second and the queue empties; without, it keeps the second.
        const std::size_t left = next ? 0 : 1;
        EXPECT_TRUE(waitFor([&] { return app_.Analysis().running == 0 && computer_.AnalysisQueue().size() == left; }));
        drain();
        // The end of the run and the hiding of the bar are separate steps: the counter can be 0
        // while the bar still shows, so the test waits for both.
        EXPECT_TRUE(waitFor([&] { return app_.Analysis().running == 0 && frame.ProgressBar()->isHidden(); }));
        drain();
        frame.OnIdle();
        // Joined before the stores are counted, so that no analysis thread is still adding
        // objects.
        first->JoinAnalysisThreads();
        second->JoinAnalysisThreads();
        EXPECT_GT(first->store.Count(), 0u);
        if (next) {
            EXPECT_GT(second->store.Count(), 0u);
        }
        else EXPECT_EQ(second->store.Count(), 0u);
        EXPECT_TRUE(frame.ProgressBar()->isHidden());
        EXPECT_EQ(frame.StatusText()->text(), "Ready");
        delete frame_;
    }
}

TEST_F(MainFrame, CloseAnsweredNoKeepsTheFrameYesEndsTheLoop)
{
    app_.Settings().Set(SettingsInt::ConfirmExit, 1);
    CMainFrame& frame = open();
    // The answer is queued before close(), because the question is asked during the close itself.
    // With No the frame must stay visible.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    frame.close();
    drain();
    EXPECT_TRUE(frame.isVisible());
    // Opening the frame set this to 1. The attempt to close clears it even though the answer kept
    // the frame.
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 0);
    EXPECT_NE(computer_.Log().Lines().back().find("Operation aborted. Incomplete drive analysis!"), std::string::npos);
    delete frame_;

    // This part lets the mode run its own loop with a new frame, hence the delete above. Yes must
    // end that loop without outside help and leave no frame behind, which the null frame_ shows.
    EXPECT_TRUE(runMode([this](CMainFrame& f) {
        prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
        f.OnCommand(kCmdExit);
    }));
    EXPECT_FALSE(frame_);
}

TEST_F(MainFrame, TreeCheckBoxesMarkAFolderAndItsAncestorsAndSurviveACollapse)
{
    CMainFrame& frame = open();
    const auto volume = analysedInFrame(frame);
    ASSERT_TRUE(volume);
    auto* tree = frame.findChild<CFilesTreeView*>();
    ASSERT_NE(tree, nullptr);
    FilesTreeModel& model = tree->Model();
    ASSERT_TRUE(model.CheckBoxes());
    ASSERT_FALSE(model.Children(kNoItem).empty());
    const TreeItemHandle drive = model.Children(kNoItem).front();
    // The path is opened level by level, from the drive through its top folder to Docs, because
    // the item of a deeper object is looked up once its parent has been expanded.
    tree->Expand(drive);
    const TreeItemHandle top = model.FirstChild(drive);
    tree->Expand(top);
    const TreeItemHandle docs = tree->ItemOf(named(*volume, "Docs"));
    ASSERT_NE(docs, kNoItem);
    tree->Expand(docs);
    drain();
    FoundObject* deepObject = named(*volume, "Deep");
    const TreeItemHandle deep = tree->ItemOf(deepObject);
    ASSERT_NE(deep, kNoItem);
    EXPECT_EQ(model.data(model.IndexOf(deep), Qt::CheckStateRole), QVariant(Qt::Unchecked));

    // Scrolls first, so that the box lies inside the viewport and the click can hit it.
    // ASSERT_FALSE leaves just this lambda when it fails; the test itself goes on.
    const auto click = [&](TreeItemHandle item) {
        tree->scrollTo(model.IndexOf(item));
        const QRect box = tree->CheckBoxRect(item);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(tree->visualRect(model.IndexOf(item)).contains(box.center()));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
        drain();
    };
    const TreeItemHandle selectedBefore = tree->SelectedItem();
    click(deep);
    EXPECT_EQ(tree->SelectedItem(), selectedBefore);  // the click only toggles
    EXPECT_TRUE(deepObject->Is(found_flags::kChecked));
    EXPECT_EQ(model.StateImageOf(deep), kStateChecked);
    // One checked item below makes the whole chain above it partly checked, up to the drive.
    for (TreeItemHandle up : {docs, top, drive}) {
        EXPECT_EQ(model.StateImageOf(up), kStatePartly) << up;
        EXPECT_EQ(model.data(model.IndexOf(up), Qt::CheckStateRole), QVariant(Qt::PartiallyChecked));
    }
    EXPECT_EQ(named(*volume, "Docs")->checkedBelow, 1);

    // Collapsed and expanded again, the new item shows its object's mark.
    tree->CollapseAndReset(docs);
    tree->Expand(docs);
    drain();
    const TreeItemHandle again = tree->ItemOf(deepObject);
    ASSERT_NE(again, kNoItem);
    // Expanding again creates a new item with a new handle. The mark survives because it is kept
    // in the object's flags and the picture is worked out from them.
    EXPECT_NE(again, deep);
    EXPECT_EQ(model.StateImageOf(again), kStateChecked);

    // Deep was the only marked object, so unchecking it takes the counter of Docs from 1 back to 0
    // and clears the partly checked state of its ancestors.
    click(again);
    EXPECT_FALSE(deepObject->Is(found_flags::kChecked));
    for (TreeItemHandle item : {again, docs, top, drive}) EXPECT_EQ(model.StateImageOf(item), kStateUnchecked) << item;
    EXPECT_EQ(named(*volume, "Docs")->checkedBelow, 0);

    // A stale handle does nothing.
    PostAppMessage(&frame, {.id = kMsgTreeCheckToggled, .lParam = static_cast<std::int64_t>(deep)});
    drain();
    EXPECT_FALSE(deepObject->Is(found_flags::kChecked));
}

TEST_F(MainFrame, AFolderOfTheDriveShownListsItsOwnDrivesObjectsAfterAnotherDriveIsAnalysed)
{
    CMainFrame& frame = open();
    // The FAT16 fixture analysed and shown; then a FAT12 image, whose objects
    // have the same identifiers, analysed after it.
    const auto first = analysedInFrame(frame);
    ASSERT_TRUE(first);
    const auto second = openFixture("fat12");
    ASSERT_TRUE(second);
    computer_.StartAnalysis(second);
    ASSERT_TRUE(waitFor([&] { return app_.Analysis().running == 0; }));
    second->JoinAnalysisThreads();
    drain();
    // Sets the scene for the test: the model's explored volume is now the second one, while the
    // tree still has an item for the first drive's root.
    ASSERT_EQ(computer_.ExploredVolume(), second);

    auto* tree = frame.findChild<CFilesTreeView*>();
    ASSERT_NE(tree, nullptr);
    FilesTreeModel& model = tree->Model();
    const TreeItemHandle drive = tree->ItemOf(&first->root);
    ASSERT_NE(drive, kNoItem);
    const TreeItemHandle rootFolder = model.FirstChild(drive);
    ASSERT_NE(rootFolder, kNoItem);
    // Judges by the objects themselves and not by identifiers, which are the same on both volumes.
    // An empty list counts as false, so a folder that lists nothing cannot pass.
    const auto heldByFirst = [&](const std::vector<FoundObject*>& objects) {
        return !objects.empty() && std::ranges::all_of(first->store.Holds(objects), std::identity{});
    };
    // Collapsed and expanded again, then clicked: its folders and its rows are the first drive's.
    tree->CollapseAndReset(rootFolder);
    tree->Expand(rootFolder);
    drain();
    std::vector<FoundObject*> folders;
    for (const TreeItemHandle child : model.Children(rootFolder)) folders.push_back(model.ObjectOf(child));
    EXPECT_TRUE(heldByFirst(folders));
    // Chosen already, as the first folder to arrive is, and listed no more:
    // the click lists it all the same.
    {
        // The folder is made current with the selection signals blocked, so listeners do not hear
        // of it. The blocker ends with this scope, before the click, which then lands on an item
        // that is already current.
        const QSignalBlocker quiet(tree->selectionModel());
        tree->selectionModel()->setCurrentIndex(model.IndexOf(rootFolder), QItemSelectionModel::ClearAndSelect);
    }
    tree->scrollTo(model.IndexOf(rootFolder));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(model.IndexOf(rootFolder)).center());
    drain();
    const FilesListPane& list = frame.ExploreView()->FilesList();
    ASSERT_TRUE(waitFor([&] { return list.Count() > 0; }));
    std::vector<FoundObject*> rows;
    for (std::size_t row = 0; row < list.Count(); ++row) rows.push_back(list.ObjectAt(static_cast<int>(row)));
    EXPECT_TRUE(heldByFirst(rows));
}

class TranslatedMainFrame : public MainFrameFixture {
protected:
    // In the menu section the small keys 0 and 2 are positions in the menu bar, and the larger
    // ones are command numbers; the toolbar section uses command numbers throughout. Command 32774
    // stands in both with different texts, so a mix-up of the sections would show.
    TranslatedMainFrame()
        : MainFrameFixture("[MainMenu]\n0=&Disque\n2=&Affichage\n32774=Analyser le disque\n32798=Reglages...\n"
                           "[MainToolBar]\n32774=Analyser\n32791=Chercher\n")
    {
    }
};

TEST_F(TranslatedMainFrame, MenuAndToolBarTakeTheirSectionsAtCreation)
{
    CMainFrame& frame = open();
    const QList<QAction*> popups = frame.menuBar()->actions();
    EXPECT_EQ(popups[0]->text(), "&Disque");
    EXPECT_EQ(popups[1]->text(), "&File");  // not in the file: kept
    EXPECT_EQ(popups[2]->text(), "&Affichage");
    EXPECT_EQ(frame.MenuAction(kCmdStartAnalyzing)->text(), "Analyser le disque");
    EXPECT_EQ(frame.MenuAction(frame_commands::kSettings)->text(), "Reglages...");
    EXPECT_EQ(frame.ToolAction(kCmdStartAnalyzing)->text(), "Analyser");
    EXPECT_EQ(frame.ToolAction(frame_commands::kSearch)->text(), "Chercher");
    // The toolbar section has no entry for this command, so the button keeps its built-in text.
    EXPECT_EQ(frame.ToolAction(kCmdRecover)->text(), "Recover");
    EXPECT_TRUE(frame.ToolAction(frame_commands::kAbout)->text().isEmpty());  // icon-only buttons stay without text
}

// Adds the real legend and data viewer panes to the fixture. They are registered before a test
// opens its frame, and the destructor empties the list so that later tests start without them.
class MainFramePanes : public MainFrameFixture {
protected:
    MainFramePanes() { RegisterFramePanes(); }
    ~MainFramePanes() override { RegisteredFramePanes() = {}; }

    // The legend page and its pictures beside the program, as the build puts them.
    void showFileOfFixture(CHexViewer_Pane& viewer);
    // A member, not a local of showFileOfFixture, so that the bytes handed to the hex view are
    // still there when the frame is grabbed.
    std::vector<std::uint8_t> shownBytes_;

    // Copies the page and the .png pictures next to it. copy_file reports an error when the target
    // exists, so a test may call this once. It has to come before open(), because the legend pane
    // loads its page when it is built.
    void putLegendPage()
    {
        const std::filesystem::path source(FW_TEST_SOURCE_DIR);
        std::filesystem::create_directories(dir_ / "media" / "legend");
        std::filesystem::copy_file(source / "resources/media/legend.html", dir_ / "media/legend.html");
        for (const auto& entry : std::filesystem::directory_iterator(source / "resources/icons/explore"))
            if (entry.path().extension() == ".png")
                std::filesystem::copy_file(entry.path(), dir_ / "media/legend" / entry.path().filename());
    }
};

TEST_F(MainFramePanes, TheRegisteredPanesStandInTheirModes)
{
    CMainFrame& viewer = open(kModeDataViewer1);
    EXPECT_NE(dynamic_cast<CHexViewer_Pane*>(viewer.DataViewerPane()), nullptr);
    EXPECT_FALSE(viewer.DataViewerPane()->isHidden());
    // The second half needs a frame created in the other mode, because the mode is chosen when the
    // window is made.
    delete frame_;
    frame_ = nullptr;
    CMainFrame& explorer = open(kModeExplorer);
    EXPECT_EQ(explorer.LegendPane()->objectName(), "LegendPane");
    EXPECT_NE(explorer.LegendPane()->findChild<QWidget*>("1133"), nullptr);
    EXPECT_FALSE(explorer.LegendPane()->isHidden());
}

TEST_F(MainFramePanes, Screenshot)
{
    // The pictures are made on request: without this variable in the environment the test is
    // skipped and writes nothing.
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    putLegendPage();
    for (const auto& [mode, name] : {std::pair{kModeDataViewer1, "recovery-data-viewer.png"},
                                     std::pair{kModeExplorer, "recovery-legend.png"}}) {
        CMainFrame& frame = open(mode);
        frame.resize(1024, 720);
        drain();
        // The frame was laid out for its first size. After the resize the panes are arranged
        // again, so that the picture shows their proper shares.
        frame.OnArrangePanes();
        drain();
        if (auto* viewer = dynamic_cast<CHexViewer_Pane*>(frame.DataViewerPane())) {
            viewer->LayoutPanes();
            showFileOfFixture(*viewer);
        }
        drain();
        EXPECT_TRUE(frame.grab().save(QString::fromStdString((std::filesystem::path(folder) / name).string())));
        delete frame_;
        frame_ = nullptr;
    }
}

// The data viewer over a file of the analysed FAT16 fixture: its facts, and
// its first bytes read from the image (the file lies in one run).
void MainFramePanes::showFileOfFixture(CHexViewer_Pane& viewer)
{
    const auto volume = openFixture("fat16");
    ASSERT_NE(volume, nullptr);
    computer_.StartAnalysis(volume);
    // The assertions leave this function when they fail, not the calling test, which then goes on
    // to grab the frame without the file's data.
    ASSERT_TRUE(waitFor([&] { return app_.Analysis().running == 0; }));
    volume->JoinAnalysisThreads();
    FoundObject* report = named(*volume, "Report 2024.txt");
    ASSERT_NE(report, nullptr);
    viewer.InfoView()->SetObject({report, volume->store.Generation(), volume});
    std::ifstream image(volume->GetSystemPath(), std::ios::binary);
    image.seekg(report->offset);
    // Shows 4096 bytes at most: a file of 1500 bytes gives 1500, one of 10000 gives 4096. The
    // object's offset is used directly as a position in the image file.
    shownBytes_.resize(static_cast<std::size_t>(std::min<std::int64_t>(report->size, 4096)));
    image.read(reinterpret_cast<char*>(shownBytes_.data()), static_cast<std::streamsize>(shownBytes_.size()));
    viewer.HexView()->SetMemoryData(shownBytes_);
}

// The frame over an analysed volume, with the panes the program registers.
class AnalysedMainFrame : public MainFramePanes {};

TEST_F(AnalysedMainFrame, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    putLegendPage();
    // The previous provider is kept and put back at the end, because the installation reaches
    // beyond this fixture.
    const auto previous =
        platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    CMainFrame& frame = open();
    const auto volume = analysedInFrame(frame);
    ASSERT_TRUE(volume);
    frame.resize(1024, 720);
    auto* tree = frame.findChild<CFilesTreeView*>();
    ASSERT_NE(tree, nullptr);
    // Messages of the analysis may still rebuild the tree: select until the list shows files.
    waitFor([&] {
        // The condition does the work itself: each pass expands the first drive and selects its
        // first folder again, in case a late message has rebuilt the tree and lost the selection.
        // It ends once the list has rows, or at the deadline. The result is not checked, so a
        // picture is taken either way.
        if (frame.ExploreView()->FilesList().Count() > 0) return true;
        if (const auto roots = tree->Model().Children(kNoItem); !roots.empty()) {
            tree->Expand(roots.front());
            if (const TreeItem rootFolder = tree->FirstChild(roots.front())) tree->Select(rootFolder);
        }
        drain();
        return false;
    });
    frame.OnArrangePanes();
    drain();
    frame.OnIdle();
    const auto file = std::filesystem::path(folder) / "recovery-main-frame.png";
    EXPECT_TRUE(frame.grab().save(QString::fromStdString(file.string())));
    platform::mime::installFileTypeInfo(previous);
}

}  // namespace
}  // namespace recovery::ui
