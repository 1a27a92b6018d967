// The main window offscreen: creation and activation order, the stored
// layout, closing and the end of the desktop session.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QStandardItemModel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QCheckBox>
#include <QHeaderView>
#include <QTreeView>
#include <optional>
#include <thread>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/ui/dialogs/Shutdown.h"
#include "backup/ui/main/Main.h"
#include "backup/model/SettingsKeys.h"
#include "backup/ui/tools/SettingsForm.h"
#include "platform/core/LocaleText.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramImages.h"
#include "tests/backup/model/RecordingHotKeys.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SystemTrayScope.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"

namespace {

class FakeTray : public TrayIconService {
public:
    bool visible = false;
    std::vector<std::string> balloons;
    void SetVisible(bool v) override { visible = v; }
    bool IsVisible() const override { return visible; }
    void SetIcon(const QIcon&) override {}
    // Recorded whatever the flag says, so a balloon missing from the list was held back by the
    // form and not by this class.
    void ShowBalloon(TBalloonIcon, const std::string& title, const std::string& text, int) override
    {
        balloons.push_back(title + ": " + text);
    }
};

// The real window with its refreshes, start-up commands and exit question replaced by entries in a
// call log. UpdateTreeView and UpdateListView do not reach the base class, so tests that look at
// rows of the tree or the list build another form class instead.
class RecordingForm : public TVellumkeepMainForm {
public:
    explicit RecordingForm(std::vector<std::string>& calls)
        : TVellumkeepMainForm(std::make_unique<FakeTray>()), calls_(calls)
    {
    }
    void UpdateTreeView() override { calls_.push_back("UpdateTreeView"); }
    void UpdateListView() override { calls_.push_back("UpdateListView"); }
    // Logged and still passed on, unlike the two updates above, so the real state handling runs in
    // these tests too.
    void CheckState() override
    {
        calls_.push_back("CheckState");
        TVellumkeepMainForm::CheckState();
    }
    void actOtherTipsNextExecute() override { calls_.push_back("TipsNext"); }
    void actToolsInitWizardExecute() override { calls_.push_back("InitWizard"); }
    // Answers with the confirm flag instead of opening a dialog, which would block the test in a
    // modal loop. Set the flag before the close or session end that asks.
    bool ConfirmExit() override
    {
        calls_.push_back("ConfirmExit");
        return confirm;
    }
    bool confirm = true;

private:
    // A reference to the fixture's vector, which therefore has to outlive the form. Tests clear it
    // between steps to see just the calls of the next one.
    std::vector<std::string>& calls_;
};

// Starts hand out recording workers.
class RecordingRunner : public TaskRunServices {
public:
    // Owns the workers that the tasks point at through the plain Thread pointer, so the runner has
    // to live as long as a task still holds one. The size is the number of starts so far.
    std::vector<std::unique_ptr<modeltest::RecordingTaskThread>> workers;
    int Alert(TTask&, int, const std::string&, const std::string&) override { return 0; }
    // Gives the task a new recording worker and returns at once. Nothing here ends the run: the
    // test has to clear Running and Thread itself, as the worker's end would.
    void StartWorker(TTask& task, bool) override
    {
        task.Thread = workers.emplace_back(std::make_unique<modeltest::RecordingTaskThread>()).get();
    }
};

// Puts the process-wide settings back to their defaults around each test and holds a scoped
// registry for its length. The members exist before the constructor body runs, so the registry is
// in place when MainUnitInitialization is called.
class MainForm : public testing::Test {
protected:
    MainForm()
    {
        GlobalSettings() = TGlobalSettings{};
        // Off by default here, so an activation does not run the first-start wizard unless a test
        // turns the flag on again.
        GlobalSettings().FirstStart = false;
        MainUnitInitialization();
    }
    ~MainForm() override
    {
        // The form goes first, while the settings still hold the test's values and the registry
        // member is still alive; members are destroyed after this body.
        form.reset();
        GlobalSettings() = TGlobalSettings{};
    }

    // Constructs the form and leaves FormCreate to the caller, so a test can look at the state in
    // between. Settings that FormCreate reads have to be set before that call. A second call
    // builds the new form before the old one is destroyed; reset form first where the two must not
    // overlap.
    RecordingForm& make()
    {
        form = std::make_unique<RecordingForm>(calls);
        return *form;
    }

    // Declared first and so destroyed last, after the form that may still use it.
    fwtest::ScopedRegistry registry;
    std::vector<std::string> calls;
    // Declared after calls because the form keeps a reference to that vector; the reverse order of
    // destruction then ends the form first.
    std::unique_ptr<RecordingForm> form;
};

}  // namespace

TEST_F(MainForm, CreationFollowsItsOrderAndNamesItsParts)
{
    RecordingForm& f = make();
    EXPECT_FALSE(f.Action("actToolsRecoverFiles")->isVisible());
    f.FormCreate();
    // Compares the whole log, so each refresh has to come exactly once, and the tree before the
    // list before the state. An extra refresh during creation fails here as well.
    EXPECT_EQ(calls, (std::vector<std::string>{"UpdateTreeView", "UpdateListView", "CheckState"}));
    EXPECT_TRUE(f.Action("actToolsRecoverFiles")->isVisible());

    // findChild searches by object name through all levels below the form, so these strings are
    // the objectName values. Asking for QObject lets one loop cover widgets, menus and timers
    // alike.
    for (const char* name : {"CentralTopPanel", "TopBarsPanel", "ActionMainMenuBar", "MainToolBar", "ToolBar01",
                             "ToolBar06", "CentralPanel", "GroupsPanel", "GroupsTreeView", "GroupsSplitter",
                             "TasksListView", "LogSplitter", "LogPanel", "LogView", "CentralBottomPanel", "TipsPanel",
                             "StatusBar", "TasksPopupMenu", "GroupsPopupMenu", "TipsPopupMenu", "LogPopupMenu",
                             "TrayPopupMenu", "TrayTimer", "ScheduleTimer", "LogUpdateTimer"})
        EXPECT_NE(f.findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(f.ImageList("ToolbarImages").size(), 12);
    EXPECT_EQ(f.ImageList("MenusImages").size(), 36);
    EXPECT_EQ(f.ImageList("GroupsImages").size(), 4);
    EXPECT_EQ(f.ImageList("TasksImagesSmall").size(), 9);
    EXPECT_EQ(f.ImageList("TasksImagesLarge").size(), 9);

    // Without a language file the two changed defaults show.
    QStringList titles;
    for (QAction* top : f.ActionMainMenuBar()->actions()) titles << top->text();
    EXPECT_EQ(titles, (QStringList{"&Task", "&View", "&Options", "&Tools", "&Help"}));
    // The caption is final from the start; the first-start wizard does not change it.
    EXPECT_EQ(f.windowTitle(), "Vellumkeep Ultimate");
}

// Pictures decoded on other threads before the window exists are the ones
// it would have read itself, also when two threads decode at once.
TEST(ProgramImages, DecodedBesideTheStartAreThePicturesReadDirectly)
{
    // Renders each icon at one fixed size, because QIcon has no comparison of its own while QImage
    // compares size and pixels.
    const auto pictures = [](const QList<QIcon>& icons) {
        QList<QImage> images;
        for (const QIcon& icon : icons) images.append(icon.pixmap(16, 16).toImage());
        return images;
    };
    const QString menus = QStringLiteral(":/icons/ICON_MainMenuImageList_");
    const QString large = QStringLiteral(":/icons/large/ICON_TasksImageList_");
    // Taken before this test starts any decoding, so the lists fetched after it have something to
    // be measured against.
    const QList<QImage> menusRead = pictures(ProgramImageList(menus));
    const QList<QImage> largeRead = pictures(ProgramImageList(large));
    const QImage iconRead = ProgramIcon().pixmap(32, 32).toImage();
    ASSERT_EQ(menusRead.size(), 36);
    ASSERT_FALSE(iconRead.isNull());

    // The same function runs on a second thread and on this one at the same time. The join comes
    // before any comparison, so the pictures are looked at after both have finished; a thread left
    // unjoined would end the process.
    std::thread other(DecodeProgramImages);
    DecodeProgramImages();
    other.join();

    EXPECT_EQ(pictures(ProgramImageList(menus)), menusRead);
    EXPECT_EQ(pictures(ProgramImageList(large)), largeRead);
    EXPECT_EQ(ProgramIcon().pixmap(32, 32).toImage(), iconRead);
    // A prefix without pictures gives an empty list, not a list of null icons.
    EXPECT_TRUE(ProgramImageList(QStringLiteral(":/icons/NoSuchList_")).isEmpty());
}

TEST_F(MainForm, TheFirstActivationRunsTheFirstStartWizardOnce)
{
    GlobalSettings().FirstStart = true;
    RecordingForm& f = make();
    f.FormCreate();
    // Drops the refreshes logged by FormCreate, which leaves just what the two activations call.
    calls.clear();
    f.FormActivate();
    f.FormActivate();
    // Two activations give two tip steps but a single wizard run, and FirstStart is off
    // afterwards. A second InitWizard entry would mean that the flag outlived the first run.
    EXPECT_EQ(calls, (std::vector<std::string>{"TipsNext", "InitWizard", "TipsNext"}));
    EXPECT_FALSE(GlobalSettings().FirstStart);
    EXPECT_EQ(f.windowTitle(), "Vellumkeep Ultimate");
}

TEST_F(MainForm, AStoredLayoutHidesPanelsKeepsPlacementAndLimitsTheLogPanel)
{
    RecordingForm& f = make();
    f.FormCreate();
    f.resize(800, 600);
    f.show();
    f.LoadWindowLayout();  // no "\Main": as designed
    EXPECT_FALSE(f.GroupsPanel()->isHidden());

    // Starts from the window's own layout and changes just the fields under test, so the other
    // values are ones the window really had.
    TMainLayout stored = f.CurrentLayout();
    stored.Placement.Flags = 2;
    stored.Placement.MinX = -32000;
    stored.Placement.MaxY = -4;
    stored.GroupsPanelVisible = false;
    stored.TipsPanelVisible = false;
    stored.LogPanelHeight = 5000;  // more than the window allows
    SaveMainLayout(stored);

    f.LoadWindowLayout();
    EXPECT_TRUE(f.GroupsPanel()->isHidden());
    EXPECT_TRUE(f.TipsPanel()->isHidden());
    EXPECT_FALSE(f.StatusBar()->isHidden());
    // The bottom panel is as high as its visible parts need. The arguments match the two checks
    // above: no tips panel, but a status bar.
    EXPECT_EQ(f.CentralBottomPanel()->height(), CentralBottomPanelHeight(false, true));
    EXPECT_FALSE(f.Action("actViewTaskGroups")->isChecked());
    // Lets the pending layout work finish, so the log panel's height is the final one when it is
    // read.
    QApplication::processEvents();
    // The bound is what the window has left after the bars above, the panel below and 100 pixels
    // for the rest. In a window 600 high that is 500 less the two bars, so the stored 5000 has to
    // be cut.
    EXPECT_LE(f.CurrentLayout().LogPanelHeight,
              f.height() - f.TopBarsPanel()->sizeHint().height() - f.CentralBottomPanel()->height() - 100);

    // Shown again by the user: hidden again at the next activation.
    f.SetGroupsPanelShown(true);
    f.FormActivate();
    EXPECT_TRUE(f.GroupsPanel()->isHidden());

    // Flags and the positions Qt keeps no record of go back as they were read.
    f.SaveWindowLayout();
    // Read into a fresh object, so the values below can come just from the stored record and not
    // from the layout built earlier in the test.
    TMainLayout again;
    ASSERT_TRUE(LoadMainLayout(again));
    EXPECT_EQ(again.Placement.Flags, 2u);
    EXPECT_EQ(again.Placement.MinX, -32000);
    EXPECT_EQ(again.Placement.MaxY, -4);
    EXPECT_FALSE(again.GroupsPanelVisible);
}

TEST_F(MainForm, NoToTheExitQuestionKeepsTheWindowOpen)
{
    // Both options are needed: the first makes closing end the program instead of hiding the
    // window, the second makes it ask. The plain form is used here because RecordingForm answers
    // ConfirmExit without a dialog.
    GlobalSettings().StartupShutDownAtClose = true;
    GlobalSettings().StartupConfirmShutdown = true;
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    f.show();
    bool asked = false;
    // close() stays inside the question's modal loop until it is answered, so the click is queued
    // beforehand and fires from that loop. A close that asks nothing returns with asked still
    // false, and the check after it fails.
    QTimer::singleShot(0, [&] {
        auto* question = dynamic_cast<TShutdownForm*>(QApplication::activeModalWidget());
        ASSERT_NE(question, nullptr);
        asked = true;
        question->CancelButton()->click();
    });
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(f.isVisible());
    // After a No the exit request is off and the confirm option is still on, so the next close
    // asks again.
    EXPECT_FALSE(f.FExitRequested);
    EXPECT_TRUE(GlobalSettings().StartupConfirmShutdown);
}

TEST_F(MainForm, ClosingHidesToTheTrayUnlessAllowedAndAsksFirst)
{
    const fwtest::SystemTrayScope desktop(true);
    // With this option off, close() is refused and the window just hides. The program goes on
    // running, so the exit question has no place in the call log.
    GlobalSettings().StartupShutDownAtClose = false;
    RecordingForm& f = make();
    f.FormCreate();
    f.show();
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "ConfirmExit") == calls.end());

    f.FExitRequested = true;  // the tray's Exit
    // The exit request leads past the hiding to the question, where the flag plays both answers:
    // No refuses the close, Yes lets it through. OnClosed is set between the two, so the count of
    // 1 belongs to the accepted close.
    f.confirm = false;
    EXPECT_FALSE(f.close());
    f.confirm = true;
    int closed = 0;
    f.OnClosed = [&] { ++closed; };
    EXPECT_TRUE(f.close());
    EXPECT_EQ(closed, 1);
}

TEST_F(MainForm, TheSessionEndWaitsForEveryRunAndNoKeepsTheSession)
{
    auto runner = std::make_shared<RecordingRunner>();
    // The replaced services are handed back at the end, since later tests in the same process use
    // whatever is installed.
    auto previous = InstallTaskRunServices(runner);
    TMainData& data = *MainData();
    // Two tasks in different groups, both due at system shutdown, so the end of the session has to
    // start and await runs across groups.
    for (const char* group : {"Daily", "Weekly"}) {
        auto task = std::make_unique<TTask>();
        task->Name = group;
        task->BelongToGroup = group;
        task->SourceFolders.Add("/data");
        task->DestLocal = "/backup";
        task->Schedule.Add().Kind = skAtSystemShutdown;
        data.Tasks.Add(std::move(task));
    }
    RecordingForm& f = make();
    f.FormCreate();

    // Each run ends a while later, the way the worker's end handler does.
    int delay = 100;
    for (TTask& task : data.Tasks) {
        // Queued before the call that waits, because that call does not return until the runs are
        // over. The first run ends after 100 ms and the second after 200 ms, so a wait that stops
        // at the first end would leave one running. With the form as context, a timer does not
        // fire once the form is gone.
        QTimer::singleShot(delay, &f, [&task, &f] {
            task.Running = false;
            task.Thread = nullptr;
            // Tells the form that a run ended, as nothing else in this test would make it look at
            // the tasks again.
            f.CheckState();
        });
        delay += 100;
    }
    f.confirm = false;
    EXPECT_FALSE(f.HandleQueryEndSession(true));  // No refuses the end of the session
    // The No does not spare the runs: both tasks got a worker, and by the time the call returned
    // neither was running.
    EXPECT_EQ(runner->workers.size(), 2u);
    EXPECT_FALSE(data.IsGroupRunning(TMainData::AllTasksText()));
    EXPECT_FALSE(f.FExitRequested);

    // Without a session manager (SIGTERM) nobody is asked.
    for (TTask& task : data.Tasks) task.Schedule.Clear();
    // With the schedules cleared there is no shutdown run left to start, and with the log cleared
    // a ConfirmExit entry could come just from the next call.
    calls.clear();
    EXPECT_TRUE(f.HandleQueryEndSession(false));
    EXPECT_TRUE(f.FExitRequested);
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "ConfirmExit") == calls.end());
    InstallTaskRunServices(previous);
}

TEST_F(MainForm, HintsBalloonsAndTheProgramHotKey)
{
    modeltest::RecordingHotKeys keys;
    // In place before FormCreate, which registers the hot key; the recorder therefore sees that
    // registration.
    HotKeyRegistrarRegistration registration(keys);
    GlobalSettings().StartupHotKeyUse = true;
    // The key sits in the low byte and the modifiers in the two top bits: 0x4000, 0x8000 and 'V'
    // (0x56) make 0xC056. The registrar has to receive them separated, as control plus alt and
    // 'V'.
    GlobalSettings().StartupHotKey = 0x4000 | 0x8000 | 'V';
    RecordingForm& f = make();
    f.FormCreate();
    ASSERT_EQ(keys.registered.count(kProgramHotKeyId), 1u);
    EXPECT_EQ(keys.registered.at(kProgramHotKeyId), (modeltest::RecordingHotKeys::Key{MOD_CONTROL | MOD_ALT, 'V'}));

    // The text the third panel returns to. A status tip covers it for a while and an empty tip
    // uncovers it again; sendEvent delivers at once, so the panel can be read on the next line.
    f.FStatusText = "\"Docs\" task progress: Copying";
    QStatusTipEvent tip("Starts the task");
    QApplication::sendEvent(&f, &tip);
    EXPECT_EQ(f.StatusPanel(2)->text(), "Starts the task");
    QStatusTipEvent none("");
    QApplication::sendEvent(&f, &none);
    EXPECT_EQ(f.StatusPanel(2)->text(), "\"Docs\" task progress: Copying");

    // The cast holds because RecordingForm hands a FakeTray to its base constructor.
    auto& tray = static_cast<FakeTray&>(f.TrayIcon());
    EXPECT_TRUE(tray.visible);  // StartupHideTrayIcon is off
    VellumkeepMainForm()->ShowTrayBalloon(TBalloonIcon::Info, "Docs", "Task started.", 10000);
    // With the icon hidden the form drops the next balloon. FakeTray would have recorded it, so
    // the single entry expected below shows that the form made the decision.
    tray.visible = false;
    VellumkeepMainForm()->ShowTrayBalloon(TBalloonIcon::Info, "Docs", "Task finished.", 10000);
    EXPECT_EQ(tray.balloons, std::vector<std::string>{"Docs: Task started."});
}

TEST_F(MainForm, DatesReadInFullAndTipsAndLogCommandsCarryTheirHints)
{
    // A font wider than the designed widths were made for.
    const QFont previous = QApplication::font();
    QFont wide = previous;
    wide.setPointSize(14);
    QApplication::setFont(wide);
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    // Put back as soon as the form has measured its columns, so no check below can leave the wide
    // font to later tests.
    QApplication::setFont(previous);

    // Two digits in the day, the month, the hour, the minute and the second, so the text is as
    // long as numeric fields make it. A date such as 1 February would ask for less room.
    const platform::TDateTime sample = platform::encodeDateTime(2026, 12, 13, 14, 58, 58);
    const auto needs = [](const QAbstractItemView* view, const std::string& text) {
        return QFontMetrics(view->font()).horizontalAdvance(QString::fromStdString(text));
    };
    QTreeView* details = f.TasksListView()->Details();
    for (int column : {2, 3})  // Last Run, Next Run
        EXPECT_GT(details->columnWidth(column), needs(details, platform::formatLocalDateTime(sample))) << column;
    EXPECT_GT(f.LogView()->columnWidth(2), needs(f.LogView(), platform::formatLocalDate(sample)));
    EXPECT_GT(f.LogView()->columnWidth(3), needs(f.LogView(), platform::formatLocalTime(sample)));

    // A width the user set is kept.
    GlobalSettings().LogViewSizeDate = 61;
    f.ApplyWindowSettings();
    // The chosen width wins over the fitted one, although the date no longer fits into it.
    EXPECT_EQ(f.LogView()->columnWidth(2), 61);

    const std::pair<const char*, const char*> hints[] = {
        {"actOtherTipsNext", "Show the next program tip"},
        {"actOtherTipsPrev", "Show the previous program tip"},
        {"actOtherTipsMoreHelp", "Open the help window with more information about the currently displayed program tip"},
        {"actOtherTipsHelpContents", "Open the help contents window"},
        {"actOtherTipsHide", "Hide tips"},
        {"actOtherLogSearch", "Search for text in the log"},
        {"actOtherLogSaveAs", "Save the log to a file"},
        {"actOtherLogClear", "Clear the Log Window contents"},
        {"actOtherLogOptions", "Change the log appearance settings"},
        {"actOtherLogHide", "Hide the log window"},
    };
    for (const auto& [name, hint] : hints) EXPECT_EQ(f.Action(name)->statusTip().toStdString(), hint) << name;
}

// The main window on a screen of a given free area.
class ScreenForm : public TVellumkeepMainForm {
public:
    explicit ScreenForm(QRect area) : TVellumkeepMainForm(std::make_unique<FakeTray>()), area_(area) {}
    // Replaces the real screen's free area, so a test can start the window on a screen of any
    // size. While the base constructor runs, this override is not yet in effect and area_ is not
    // yet set; it counts from FormCreate on.
    QRect AvailableScreenArea() const override { return area_; }

private:
    QRect area_;
};

// Saved on a 1280 x 1024 screen, started on 1024 x 768: the window with its
// frame, the task list and the log are on the smaller screen; on the larger
// one it keeps its place.
TEST_F(MainForm, AWindowSavedOnALargerScreenIsFittedToTheSmallerOne)
{
    const QRect large(0, 0, 1280, 1024);
    {
        ScreenForm f(large);
        f.FormCreate();
        f.show();
        // setGeometry places the area inside the frame, so a window with a frame reaches beyond
        // the screen here. The stored layout is thus one that has to be fitted even on the larger
        // screen.
        f.setGeometry(large);
        ASSERT_TRUE(SaveMainLayout(f.CurrentLayout()).ok());
    }
    // Both starts read the same stored layout. The smaller screen comes first, so a fitted size
    // written back on the way would show up as a wrong frame in the second round.
    for (const QRect screen : {QRect(0, 0, 1024, 768), large}) {
        ScreenForm f(screen);
        f.FormCreate();
        f.show();
        f.FormActivate();
        QApplication::processEvents();
        // Frame and all, it fills the screen.
        EXPECT_EQ(f.frameGeometry(), screen) << screen.width();
        // The task list and the log end inside it, their scroll bars included.
        for (QWidget* list : {static_cast<QWidget*>(f.TasksListView()->Details()), static_cast<QWidget*>(f.LogView())})
            EXPECT_LE(list->mapTo(&f, QPoint(list->width(), 0)).x(), f.width()) << screen.width();
    }
}

TEST_F(MainForm, TypeAndNextRunTextsReadInFullAtTheFirstSize)
{
    // A task for each of the widest Type and Next Run texts.
    struct Row {
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*setUp)(TTask&);
        const char* type;
        const char* nextRun;
    };
    // An untouched task reads "Backup" and "Manually"; each row changes what its own texts need.
    // The last one also sets a last run with two-digit fields, so that the Last Run column has a
    // long text to fit.
    const Row rows[] = {
        {[](TTask& t) { t.CompressUse = t.CryptUse = true; }, "Backup (Compress + Encrypt)", "Manually"},
        {[](TTask& t) { t.TaskAction = taMove, t.CompressUse = t.CryptUse = true; }, "Move (Compress + Encrypt)",
         "Manually"},
        {[](TTask& t) { t.FoldersMonitor->Use = true; }, "Backup", "On folder contents change"},
        {[](TTask& t) { t.SmartDetectUse = true; }, "Backup", "On media detection"},
        {[](TTask& t) { t.Schedule.Add().Kind = skAtSystemShutdown; }, "Backup", "At system shutdown"},
        {[](TTask& t) { t.Schedule.Add().Kind = skAtProgramStartup; }, "Backup", "At program startup"},
        {[](TTask& t) { t.Schedule.Add().Kind = skAtSystemStartup; }, "Backup", "At system startup"},
        {[](TTask& t) { t.TaskAction = taSynchronize, t.LastRun = platform::encodeDateTime(2026, 12, 28, 23, 58, 58); },
         "Synchronize", "Manually"},
    };
    for (const Row& row : rows) {
        auto task = std::make_unique<TTask>();
        row.setUp(*task);
        MainData()->Tasks.Add(std::move(task));
    }
    // Wide enough that the screen does not limit the first size, which can then follow the
    // columns.
    const QRect wideScreen(0, 0, 2560, 1400);
    const QFont previous = QApplication::font();
    for (int pointSize : {0, 14}) {  // the desktop's font, and a wider one
        QFont font = previous;
        // Zero stands for leaving the font alone, since Qt accepts just point sizes above zero.
        if (pointSize > 0) font.setPointSize(pointSize);
        QApplication::setFont(font);
        ScreenForm f(wideScreen);
        f.FormCreate();
        QApplication::setFont(previous);
        f.show();
        QTreeView* details = f.TasksListView()->Details();
        QAbstractItemModel* tasks = details->model();
        ASSERT_EQ(tasks->rowCount(), static_cast<int>(std::size(rows)));

        // Texts are collected first and then looked up, because the list sorts its rows and they
        // need not stand in the order of the table.
        QStringList types, nextRuns;
        for (int r = 0; r < tasks->rowCount(); ++r) {
            types << tasks->index(r, 1).data().toString();
            nextRuns << tasks->index(r, 3).data().toString();
        }
        for (const Row& row : rows) {
            EXPECT_TRUE(types.contains(row.type)) << row.type;
            EXPECT_TRUE(nextRuns.contains(row.nextRun)) << row.nextRun;
        }
        // What the view itself would make of its texts fits in every column
        // of the model's own texts.
        const QAbstractItemView* view = details;
        // The call goes through the base class pointer because sizeHintForColumn is public in
        // QAbstractItemView but protected in QTreeView.
        for (int column : {1, 2, 3})
            EXPECT_GE(details->columnWidth(column), view->sizeHintForColumn(column))
                << "column " << column << " at " << pointSize << " pt";
        // On a wide screen the first size shows every column whole.
        EXPECT_EQ(details->horizontalScrollBar()->maximum(), 0) << pointSize << " pt";
        // The room for the columns comes from the width alone: it grows past the design while the
        // height stays as designed.
        EXPECT_GT(f.width(), kMainWindowDesignSize.Width);
        EXPECT_EQ(f.height(), kMainWindowDesignSize.Height);
    }
}

TEST_F(MainForm, TheFirstSizeStaysOnASmallScreenAndStoredWidthsStay)
{
    // The first size never leaves the screen's free area.
    for (const QRect screen : {QRect(0, 0, 1024, 768), QRect(0, 24, 640, 456)}) {
        ScreenForm f(screen);
        f.FormCreate();
        EXPECT_EQ(f.width(), screen.width()) << screen.width();
        // The second screen is 456 high, which may be less than the design, so the smaller of the
        // two heights is expected. The form is not shown: FormCreate by itself settles the first
        // size.
        EXPECT_EQ(f.height(), std::min(kMainWindowDesignSize.Height, screen.height())) << screen.width();
    }

    // Widths the user set, narrower and wider than the texts need, are kept;
    // a column left at its designed width grows to its texts.
    GlobalSettings().ViewSizeType = 61;
    GlobalSettings().ViewSizeNextRun = 333;
    ScreenForm f(QRect(0, 0, 2560, 1400));
    f.FormCreate();
    QTreeView* details = f.TasksListView()->Details();
    EXPECT_EQ(details->columnWidth(1), 61);
    EXPECT_EQ(details->columnWidth(3), 333);
    // This width was left at its default, so it is replaced by what the texts need, which the next
    // check shows to be more than the design. The name column is not fitted and keeps its designed
    // width while the screen has room.
    EXPECT_EQ(details->columnWidth(2), f.TaskColumnWidth(2));
    EXPECT_GT(details->columnWidth(2), kTaskColumnDesignWidths[2]);
    EXPECT_EQ(details->columnWidth(0), kTaskColumnDesignWidths[0]);
    // The widths the mouse stores over the list are those shown, and come back.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Sent to the viewport, where an item view gets its mouse events. The move makes the form copy
    // the shown widths into the settings, so the fitted width of Last Run is stored, and applying
    // the settings again has to give the same column.
    QApplication::sendEvent(details->viewport(), &move);
    EXPECT_EQ(GlobalSettings().ViewSizeType, 61);
    EXPECT_EQ(GlobalSettings().ViewSizeLastRun, f.TaskColumnWidth(2));
    f.ApplyWindowSettings();
    EXPECT_EQ(details->columnWidth(2), f.TaskColumnWidth(2));
}

// On a 1024x768 screen the first size shows a part of every task column:
// the name and the paths share what Type, Last Run and Next Run (fitted to
// their texts) leave; a width the user set stays, the others give way.
TEST_F(MainForm, EveryTaskColumnShowsAtTheFirstSizeOnASmallScreen)
{
    // A desktop's usual font, whatever other tests left.
    const QFont previous = QApplication::font();
    QFont usual = previous;
    usual.setPointSize(9);
    QApplication::setFont(usual);
    // Restores the font however the test is left. It is declared before the second form and so
    // runs after that form is destroyed; the first form lives in a block of its own.
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{previous};
    {
        ScreenForm f(QRect(0, 0, 1024, 768));
        f.FormCreate();
        // What the window needs to show them all, a long list's scroll bar included.
        EXPECT_LE(f.ColumnsWindowWidth(), f.width());
        f.show();
        QTreeView* details = f.TasksListView()->Details();
        for (int column = 0; column < 6; ++column) {
            EXPECT_GE(details->columnWidth(column), kLeastFittedColumnWidth) << column;
            // The left edge of each column plus the least width has to lie inside the viewport, so
            // at least that much of all six columns is seen without scrolling.
            EXPECT_LT(details->columnViewportPosition(column) + kLeastFittedColumnWidth, details->viewport()->width())
                << column;
        }
        for (int column : {1, 2, 3}) EXPECT_EQ(details->columnWidth(column), f.TaskColumnWidth(column)) << column;
        // The name and the two path columns pay for the narrow screen: each is below its designed
        // width, while the three fitted columns above keep all they need.
        for (int column : {0, 4, 5}) EXPECT_LT(details->columnWidth(column), kTaskColumnDesignWidths[column]) << column;
    }

    // The user's wide Source stays; the name and Destination give way.
    GlobalSettings().ViewSizeSource = 420;
    ScreenForm f(QRect(0, 0, 1024, 768));
    f.FormCreate();
    QTreeView* details = f.TasksListView()->Details();
    EXPECT_EQ(details->columnWidth(4), 420);
    // The 420 pixels of Source use up what the other two would have shared, so both end at the
    // lower limit and no further.
    for (int column : {0, 5}) EXPECT_EQ(details->columnWidth(column), kLeastFittedColumnWidth) << column;
}

TEST_F(MainForm, TheTreeListsGroupsAndTheListTheSelectedGroupsTasks)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily", "All Tasks ", "Weekly"};
    // Covers the ways a task can relate to the groups: in a listed one, in none, and in "Gone",
    // which data.Groups does not contain.
    for (auto [name, group] : {std::pair{"b-docs", "Daily"}, {"A-photos", "Weekly"}, {"mail", ""}, {"old", "Gone"}}) {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->BelongToGroup = group;
        data.Tasks.Add(std::move(task));
    }
    // FormCreate picks the group and the current task from these two settings, so they have to be
    // set before it. The ID is read from the task once it is in the list.
    GlobalSettings().CurrentGroup = "Daily";
    GlobalSettings().CurrentProject = data.Tasks[0].ID;
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();

    EXPECT_EQ(f.GetSelectedGroupName(), "Daily");
    QAbstractItemModel* tasks = f.TasksListView()->Model();
    ASSERT_EQ(tasks->rowCount(), 1);
    EXPECT_EQ(f.FCurrentTask, &data.Tasks[0]);  // the stored current task is selected again
    EXPECT_TRUE(f.Action("actTaskStart")->isEnabled());
    EXPECT_TRUE(f.Action("actTaskGroupRename") == nullptr || f.Action("actTaskGroupRename")->isEnabled());
    EXPECT_EQ(f.StatusPanel(0)->text(), "1 Task(s)");

    // The root lists every task, also those of a deleted group and without one, sorted by name.
    f.GroupsTreeView()->setCurrentIndex(f.GroupsTreeView()->model()->index(0, 0));
    ASSERT_EQ(tasks->rowCount(), 4);
    QStringList names;
    for (int r = 0; r < 4; ++r) names << tasks->index(r, 0).data().toString();
    EXPECT_EQ(names, (QStringList{"A-photos", "b-docs", "mail", "old"}));
    EXPECT_EQ(f.FCurrentTask, &data.Tasks[0]);  // a rebuild keeps the selection
    EXPECT_EQ(f.StatusPanel(0)->text(), "4 Task(s)");

    // Without a current task the task commands are off.
    f.TasksListView()->Details()->setCurrentIndex({});
    // Brings the actions in line with the empty selection. Creating a task needs no current one,
    // so that command stays on.
    f.CheckState();
    EXPECT_EQ(f.FCurrentTask, nullptr);
    EXPECT_FALSE(f.Action("actTaskStart")->isEnabled());
    EXPECT_TRUE(f.Action("actTaskNew")->isEnabled());
}

TEST_F(MainForm, HeaderClicksSortAndReverseWithTheirImage)
{
    TMainData& data = *MainData();
    // By name the tasks come as a, b, c. By type they come as c (Backup), b (Move), a
    // (Synchronize).
    for (auto [name, action] : {std::pair{"b", taMove}, {"a", taSynchronize}, {"c", taBackup}}) {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->TaskAction = action;
        data.Tasks.Add(std::move(task));
    }
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    QAbstractItemModel* model = f.TasksListView()->Model();
    const auto column = [&](int c) {
        QStringList texts;
        for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, c).data().toString();
        return texts;
    };
    // A header without a sort picture gives a value without an icon, which converts to a null
    // QIcon and so counts as no image.
    const auto hasImage = [&](int c) { return !model->headerData(c, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull(); };

    EXPECT_EQ(column(0), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(hasImage(0));
    f.TasksListViewColumnClick(0);  // the same column again: descending
    EXPECT_EQ(column(0), (QStringList{"c", "b", "a"}));
    EXPECT_FALSE(GlobalSettings().SortOrderAZ);
    f.TasksListViewColumnClick(1);  // another column: ascending
    EXPECT_EQ(column(1), (QStringList{"Backup", "Move", "Synchronize"}));
    EXPECT_TRUE(GlobalSettings().SortOrderAZ);
    EXPECT_EQ(GlobalSettings().SortColumn, 1);
    EXPECT_FALSE(hasImage(0));
    EXPECT_TRUE(hasImage(1));
}

TEST_F(MainForm, StateImagesFollowRunsWithoutARebuild)
{
    TMainData& data = *MainData();
    for (const char* name : {"a", "b", "c"}) {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        data.Tasks.Add(std::move(task));
    }
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    QAbstractItemModel* model = f.TasksListView()->Model();
    // Attached after FormCreate, so the first filling of the list is not counted. Both counts have
    // to stay at zero: a changed state image is an update in place, which leaves selection and
    // scroll position alone.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);

    modeltest::RecordingTaskThread running, suspended;
    suspended.suspended = true;
    data.Tasks[0].Running = true;
    data.Tasks[0].Thread = &running;
    data.Tasks[1].Running = true;
    data.Tasks[1].Thread = &suspended;
    data.Tasks[2].ErrorFlag = true;
    f.CheckState();
    std::vector<int> states;
    for (int r = 0; r < 3; ++r) states.push_back(model->index(r, 0).data(kStateImageRole).toInt());
    // Running gives 3, suspended gives 4 and a failed task gives 7. Since the names sort as the
    // tasks were added, row r belongs to data.Tasks[r].
    EXPECT_EQ(states, (std::vector<int>{3, 4, 7}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // The two threads are locals declared after the form, so they are destroyed before it. The
    // tasks must let go of them here, or the form's destruction would find pointers to dead
    // objects.
    for (TTask& task : data.Tasks) {
        task.Running = false;
        task.Thread = nullptr;
    }
}

TEST_F(MainForm, ADropOnTheTreeMovesTheSelectedTask)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily", "Weekly"};
    auto task = std::make_unique<TTask>();
    task->Name = "docs";
    task->BelongToGroup = "Daily";
    data.Tasks.Add(std::move(task));
    GlobalSettings().CurrentGroup = TMainData::AllTasksText();
    GlobalSettings().CurrentProject = data.Tasks[0].ID;
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    ASSERT_EQ(f.FCurrentTask, &data.Tasks[0]);
    QAbstractItemModel* tree = f.GroupsTreeView()->model();
    const QModelIndex root = tree->index(0, 0);
    const QModelIndex weekly = tree->index(1, 0, root);
    QObject* list = f.TasksListView()->Details();

    // The first argument is the source of the drag, and just the task list's own view is accepted.
    // The handlers are called directly, which avoids a real drag and its event loop.
    EXPECT_FALSE(f.GroupsTreeViewDragOver(f.GroupsTreeView(), weekly));  // not from the task list
    EXPECT_FALSE(f.GroupsTreeViewDragOver(list, {}));                      // beside every node
    EXPECT_TRUE(f.GroupsTreeViewDragOver(list, weekly));

    f.GroupsTreeViewDragDrop(list, weekly);
    EXPECT_EQ(data.Tasks[0].BelongToGroup, "Weekly");
    // The root is no group of its own, so a task dropped there ends up with an empty group name.
    f.GroupsTreeViewDragDrop(list, root);
    EXPECT_EQ(data.Tasks[0].BelongToGroup, "");
    f.GroupsTreeViewDragDrop(f.GroupsTreeView(), weekly);  // refused source: nothing moves
    EXPECT_EQ(data.Tasks[0].BelongToGroup, "");
}

namespace {

// Records the commands that the tree's and the list's double clicks reach.
class CommandRecordingForm : public TVellumkeepMainForm {
public:
    CommandRecordingForm() : TVellumkeepMainForm(std::make_unique<FakeTray>()) {}
    // Writes down the current task's name, so the entry shows which task the double click meant.
    // Without a current task the name stays empty instead of the null pointer being followed.
    void actTaskStartExecute() override { commands.push_back("Start " + (FCurrentTask ? FCurrentTask->Name : "")); }
    void actTaskGroupStartExecute() override { commands.push_back("StartGroup " + GetSelectedGroupName()); }
    std::vector<std::string> commands;
};

// Hands a default task with this name and group over to the list, which owns it from then on. The
// group does not have to exist in data.Groups.
void addTask(TMainData& data, const std::string& name, const std::string& group)
{
    auto task = std::make_unique<TTask>();
    task->Name = name;
    task->BelongToGroup = group;
    data.Tasks.Add(std::move(task));
}

// visualRect answers in viewport coordinates, so the point belongs to an event sent to the
// viewport and not to the view. The window has to be shown and the node's parent expanded, or the
// rectangle is empty.
QPoint centreOf(QAbstractItemView* view, const QModelIndex& index)
{
    return view->visualRect(index).center();
}

}  // namespace

TEST_F(MainForm, TreePressesSelectFirstRefreshEverythingAndNeverCollapse)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily", "Weekly"};
    addTask(data, "docs", "Daily");
    GlobalSettings().CurrentGroup = "Daily";
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    f.show();
    QTreeView* tree = f.GroupsTreeView();
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);

    // A right press selects the node under it before its menu opens.
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, centreOf(tree, model->index(1, 0, root)));
    // The index is fetched again because the press has rebuilt the tree, and indexes taken before
    // a rebuild, root among them, must not be used after it.
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, centreOf(tree, model->index(1, 0, tree->model()->index(0, 0))));
    EXPECT_EQ(f.GetSelectedGroupName(), "Weekly");

    // Every press rebuilds: a group added meanwhile shows, the selection stays.
    data.Groups.push_back("Monthly");
    // A point just above the bottom edge, below the last node, so the press hits no node and
    // cannot change the selection by itself.
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, QPoint(5, tree->viewport()->height() - 5));
    EXPECT_EQ(tree->model()->rowCount(tree->model()->index(0, 0)), 3);
    EXPECT_EQ(f.GetSelectedGroupName(), "Weekly");

    // The root has to be open again at once; its groups could not be reached while it was closed.
    tree->collapse(tree->model()->index(0, 0));
    EXPECT_TRUE(tree->isExpanded(tree->model()->index(0, 0)));
}

TEST_F(MainForm, DoubleClicksGoStraightToTheStartHandlers)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily"};
    addTask(data, "docs", "Daily");
    GlobalSettings().CurrentGroup = "Daily";
    GlobalSettings().CurrentProject = data.Tasks[0].ID;
    CommandRecordingForm f;
    f.FormCreate();
    f.show();
    // A running task: the Start action is off, the double click still reaches the command.
    modeltest::RecordingTaskThread worker;
    data.Tasks[0].Running = true;
    data.Tasks[0].Thread = &worker;
    // Makes the form notice the run set by hand and turn the Start action off, which the assertion
    // below needs as its starting point.
    f.CheckState();
    ASSERT_FALSE(f.Action("actTaskStart")->isEnabled());

    QTreeView* list = f.TasksListView()->Details();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centreOf(list, list->model()->index(0, 0)));
    QTreeView* tree = f.GroupsTreeView();
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                       centreOf(tree, tree->model()->index(0, 0, tree->model()->index(0, 0))));
    EXPECT_EQ(f.commands, (std::vector<std::string>{"Start docs", "StartGroup Daily"}));
    // The worker is a local that dies before the form, so the task has to drop it first.
    data.Tasks[0].Running = false;
    data.Tasks[0].Thread = nullptr;
}

TEST_F(MainForm, TheKeypadPlusAndMinusMoveTheLastRunByADay)
{
    TMainData& data = *MainData();
    addTask(data, "docs", "");
    TTask& task = data.Tasks[0];
    // Days are whole numbers here and the time of day is the fraction, so a step of one day
    // changes 45000.25 to 45001.25 and leaves the time alone. Three presses give 45003.25.
    task.LastRun = 45000.25;
    // An hourly schedule counts from the last run, so moving that date moves the next run too.
    // Without a schedule the caption would read "Manually" before and after.
    TTaskScheduleItem& hourly = task.Schedule.Add();
    hourly.Kind = skHourly;
    hourly.HourlyValue = 2;
    GlobalSettings().CurrentGroup = TMainData::AllTasksText();
    GlobalSettings().CurrentProject = task.ID;
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    f.show();
    QTreeView* list = f.TasksListView()->Details();
    const std::string nextBefore = task.GetNextRunCaption();

    for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(task.LastRun, 45003.25);
    EXPECT_NE(task.GetNextRunCaption(), nextBefore);
    // The row has to show what the task now says, so the key press must refresh the list as well
    // as change the date.
    EXPECT_EQ(list->model()->index(0, 3).data().toString().toStdString(), task.GetNextRunCaption());
    EXPECT_EQ(list->model()->index(0, 2).data().toString().toStdString(), task.GetLastRunCaption());

    QTest::keyClick(list, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(task.LastRun, 45002.25);
    QTest::keyClick(list, Qt::Key_Plus);  // not the keypad's
    EXPECT_DOUBLE_EQ(task.LastRun, 45002.25);
}

TEST_F(MainForm, ADraggedRowCarriesItsTaskUnderThePrivateTypeAndOthersAreRefused)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily"};
    addTask(data, "docs", "");
    GlobalSettings().CurrentGroup = TMainData::AllTasksText();
    GlobalSettings().CurrentProject = data.Tasks[0].ID;
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    f.show();
    TTaskListModel* model = f.TasksListView()->Model();
    // mimeData returns a new object that belongs to the caller. The unique_ptr also keeps it alive
    // for the drop event below, which just points at it.
    std::unique_ptr<QMimeData> mime(model->mimeData({model->index(0, 0)}));
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->data(kTaskIdMimeType).toStdString(), data.Tasks[0].ID);

    // The same data from outside this window's list (no drag source) moves nothing.
    QTreeView* tree = f.GroupsTreeView();
    const QPoint daily = centreOf(tree, tree->model()->index(0, 0, tree->model()->index(0, 0)));
    QDropEvent drop(daily, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(data.Tasks[0].BelongToGroup, "");
}

TEST_F(MainForm, TheStatusBarFollowsARealRun)
{
    // A copy throttled to 1 KiB a second: about two seconds of work.
    fwtest::TempDir folders;
    const auto source = folders.path() / "source";
    const auto target = folders.path() / "target";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    fwtest::writeFile(source / "a.bin", std::string(2048, 'a'));
    InstallTaskStart();
    TMainData& data = *MainData();
    auto task = std::make_unique<TTask>();
    task->Name = "Docs";
    task->SourceFolders.Add(source.string());
    task->DestLocal = target.string();
    task->Filters.Add();
    task->BandwidthUseDefault = false;
    task->BandwidthUse = true;
    // 8 kilobits are 1024 bytes, so the 2048 bytes of the file take about two seconds, long enough
    // to catch the run while it is under way.
    task->BandwidthValue = 8;
    task->BandwidthMeasureKind = bmkKBits;
    task->LogUseDefault = false;
    task->LogEnabled = false;
    // This reference is used for the rest of the test, since the unique_ptr is empty after the
    // move.
    TTask& docs = data.Tasks.Add(std::move(task));
    GlobalSettings().CurrentGroup = TMainData::AllTasksText();
    GlobalSettings().CurrentProject = docs.ID;
    PublishSettings();
    TVellumkeepMainForm f(std::make_unique<FakeTray>());
    f.FormCreate();
    ASSERT_EQ(f.FCurrentTask, &docs);
    EXPECT_EQ(f.StatusPanel(1)->text(), "0 Task(s) Running");

    // Returns while the copy is still going on, so the checks that follow see the window during
    // the run.
    docs.Run(true);
    // A local copy knows no total, so its operation ends in "..." (a known
    // total gives the percentage instead).
    const QRegularExpression progress("^\"Docs\" task progress: .+(\\.\\.\\.|: \\d+%)$");
    ASSERT_TRUE(fwtest::waitFor([&] { return progress.match(f.StatusPanel(2)->text()).hasMatch(); }))
        << f.StatusPanel(2)->text().toStdString();
    EXPECT_EQ(f.StatusPanel(1)->text(), "1 Task(s) Running");
    EXPECT_EQ(f.TasksListView()->Model()->index(0, 0).data(kStateImageRole).toInt(), 3);

    // Waits for both: the task is free again once it is marked as not running and its worker is
    // detached. Events still queued are then handled before the status bar is read.
    ASSERT_TRUE(fwtest::waitFor([&] { return !docs.Running && !docs.Thread; }));
    QApplication::processEvents();
    EXPECT_EQ(f.StatusPanel(1)->text(), "0 Task(s) Running");
    EXPECT_EQ(f.StatusPanel(2)->text(), "");
    // No state image is left after a run that went well; during the run it was 3.
    EXPECT_EQ(f.TasksListView()->Model()->index(0, 0).data(kStateImageRole).toInt(), -1);
    EXPECT_EQ(fwtest::readFile(target / "a.bin"), std::string(2048, 'a'));
    UninstallTaskStart();
}

TEST_F(MainForm, TheSessionManagersRequestIsAnsweredThroughTheWindow)
{
    // Plays the session manager: interaction says whether the user may be asked, and calls keeps
    // the order of the answers given back.
    class FakeRequest : public SessionEndRequest {
    public:
        bool interaction = true;
        std::vector<std::string> calls;
        bool AllowsInteraction() const override { return interaction; }
        void Release() override { calls.push_back("release"); }
        void Cancel() override { calls.push_back("cancel"); }
    };
    RecordingForm& f = make();
    f.FormCreate();
    f.show();
    int closed = 0;
    f.OnClosed = [&] { ++closed; };

    FakeRequest no;
    f.confirm = false;  // the exit question answered No
    EXPECT_FALSE(AnswerSessionEnd(f, no));
    // The order matters: the permission to interact is given back first, and then the end of the
    // session is cancelled.
    EXPECT_EQ(no.calls, (std::vector<std::string>{"release", "cancel"}));
    EXPECT_TRUE(f.isVisible());

    FakeRequest silent;  // no interaction: nobody is asked
    silent.interaction = false;
    // The first request did ask, so its ConfirmExit entry has to go before the second one is
    // judged.
    calls.clear();
    EXPECT_TRUE(AnswerSessionEnd(f, silent));
    EXPECT_TRUE(silent.calls.empty());
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "ConfirmExit") == calls.end());
    // One close for both requests together: the refused one left the window open, the silent one
    // closed it.
    EXPECT_EQ(closed, 1);
}

// Preferences changed after the settings file was changed under the program
// (damaged, replaced, deleted): OK writes nothing to the file and keeps every
// change of the session beside it, those of the start page (splash, start
// at login) and a renamed task alike, where fwreg's import takes them back.
TEST_F(MainForm, PreferencesChangedUnderARefusingFileAreKeptBesideIt)
{
    namespace fs = std::filesystem;
    namespace reg = platform::registry;
    const fs::path database = registry.databasePath();
    const fs::path folder = database.parent_path();
    const auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    const auto previousBoxes = platform::ui::installMessageBoxes(boxes);
    for (const auto& c : fwtest::kChangeCases) {
        SCOPED_TRACE(std::string(c.name));
        // The order is needed: the form ends first, then the default database is let go, and then
        // its files can be deleted and filled anew for the next case.
        form.reset();
        reg::Database::resetDefault();
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        fwtest::fillDatabase(database);
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        // Tasks of the previous round would otherwise be saved into the new database along with
        // this one.
        MainData()->Tasks.ExtractAll();
        TTask& task = MainData()->Tasks.Add(std::make_unique<TTask>());
        task.Name = "Before";
        // The old name is stored while the file still works, so the rename further down is a
        // change that exists in memory alone.
        ASSERT_TRUE(MainData()->SaveTasks().ok());
        RecordingForm& f = make();
        f.FormCreate();
        if (!fwtest::changeDatabase(database, c.kind)) {
            ADD_FAILURE() << "the change needs root";
            continue;
        }
        // Taken after the file was changed, so the later comparison shows that OK left it exactly
        // in that state.
        const auto before = fwtest::settingsFiles(folder);
        boxes->shown.clear();

        task.Name = "Renamed";
        // The box waits with the page's values taken: an end of the session
        // then keeps them too.
        std::optional<bool> splashWhileTold;
        boxes->onShow = [&](const platform::ui::MessageRequest&) {
            // The test is whether a value is present, not whether it is true, so just the first
            // box is recorded, even when the value taken is false.
            if (!splashWhileTold) splashWhileTold = GlobalSettings().StartupShowSplash;
        };
        // Queued before ShowPreferences, which stays in the dialog's modal loop until the click on
        // OK ends it.
        QTimer::singleShot(0, &f, [] {
            auto* prefs = dynamic_cast<TPrefsForm*>(QApplication::activeModalWidget());
            ASSERT_NE(prefs, nullptr);
            prefs->findChild<QCheckBox*>("StartupShowSplashCheckBox")->setChecked(false);
            prefs->findChild<QCheckBox*>("StartupCheckBoxRunAtSystemStartup")->setChecked(true);
            prefs->OkButtonClick();
        });
        f.ShowPreferences(ppStartup, -1);

        // The handler refers to splashWhileTold, a local of this round, so it is removed before
        // that variable goes.
        boxes->onShow = nullptr;
        // An empty optional is not equal to false, so this also fails when no box was shown.
        EXPECT_EQ(splashWhileTold, false);
        EXPECT_EQ(fwtest::settingsFiles(folder), before);
        EXPECT_TRUE(f.LastSaveFailed());
        ASSERT_FALSE(boxes->shown.empty());
        const fs::path kept = folder / (database.filename().string() + ".unsaved.reg");
        EXPECT_NE(boxes->shown[0].text.find("kept in " + kept.string()), std::string::npos) << boxes->shown[0].text;
        fwtest::TempDir fresh;
        // Imported by a separate process into an empty folder, with the environment pointing at
        // the new database. Whatever is found there can come just from the kept file, not from
        // this process or the changed database.
        fwtest::TestProcess import({FWREG_PATH, "import", kept.string()},
                                   {.environment = {{"FW_REGISTRY_DB", (fresh / "registry.db").string()}}});
        ASSERT_EQ(import.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs)), 0) << import.takeErrors();
        const auto restored = std::make_shared<reg::Database>(fresh / "registry.db", reg::Access::ReadOnly);
        reg::RegistryKey startup(restored);
        ASSERT_TRUE(startup.openKeyReadOnly(settingSectionKey(SettingSection::Startup)));
        EXPECT_EQ(startup.readBool("StartupShowSplash"), false);
        reg::RegistryKey run(restored);
        // Start at login is kept in this key and not in the startup section, so the two switched
        // boxes are looked up in different places.
        ASSERT_TRUE(run.openKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
        EXPECT_TRUE(run.valueExists("Vellumkeep"));
        reg::RegistryKey stored(restored);
        ASSERT_TRUE(stored.openKeyReadOnly(std::string(kSectionTasks) + "\\" + task.ID));
        EXPECT_EQ(stored.readString("Name"), "Renamed");
    }
    form.reset();
    MainData()->Tasks.ExtractAll();
    // Switching on start at login may have left this file behind. The error code overload keeps a
    // failing removal from throwing.
    std::error_code ignored;
    fs::remove(AutoStartDesktopFile(), ignored);
    // Comes after the form is gone, so the next test opens its own database.
    reg::Database::resetDefault();
    platform::ui::installMessageBoxes(previousBoxes);
}
