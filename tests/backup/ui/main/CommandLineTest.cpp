// What starts work from outside the window, offscreen: command lines, the
// instance channel, hot keys, arriving volumes and the schedule tick, over a
// real TMainData on a temporary registry whose runs get recording workers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>

#include "backup/model/RunOutcomes.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesScheduler.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/ui/main/CommandDialogs.h"
#include "backup/ui/main/CommandLineRuns.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/SingleInstance.h"
#include "platform/core/DateTime.h"
#include "platform/files/VolumeArrivalWatch.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/ui/MessageBox.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SystemTrayScope.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XServer.h"

#include <X11/keysym.h>

namespace {

// The balloons every fake tray showed, as "title: text".
std::vector<std::string> g_balloons;

// Keeps the icon's visibility in a flag and appends balloons to the global list. The form owns its
// tray, so a list outside it can still be read after the form is gone, and a test that reads it
// has to clear it first.
class FakeTray : public TrayIconService {
public:
    void SetVisible(bool visible) override { visible_ = visible; }
    bool IsVisible() const override { return visible_; }
    void SetIcon(const QIcon&) override {}
    void ShowBalloon(TBalloonIcon, const std::string& title, const std::string& text, int) override
    {
        g_balloons.push_back(title + ": " + text);
    }

private:
    bool visible_ = false;
};

// Answers a message box at once with the dismissing answer for its buttons, so no modal loop holds
// up a test, and counts the boxes so that a test can demand that none came.
class CountingBoxes : public platform::ui::MessageBoxes {
public:
    platform::ui::MessageAnswer show(const platform::ui::MessageRequest& request) override
    {
        ++shown;
        return platform::ui::dismissAnswer(request.buttons);
    }
    void beep() override {}
    int shown = 0;
};

// Starts hand out recording workers; the names started, in order.
class RecordingRunner : public TaskRunServices {
public:
    int Alert(TTask&, int, const std::string&, const std::string&) override { return 0; }
    // Appends to the three lists together, so the same index in each belongs to the same start.
    // The task gets a raw pointer while the list owns the worker; because workers sit behind
    // unique_ptr, growth of the list does not move them. Nothing runs, so a started task stays
    // running until a test ends it.
    void StartWorker(TTask& task, bool) override
    {
        started.push_back(task.Name);
        manual.push_back(task.ManualRun);
        task.Thread = workers.emplace_back(std::make_unique<modeltest::RecordingTaskThread>()).get();
    }
    std::vector<std::unique_ptr<modeltest::RecordingTaskThread>> workers;
    std::vector<std::string> started;
    std::vector<bool> manual;
};

// Logs what the form is asked to do, in order, into one list. Help, about box and exit question
// are replaced outright, so no window opens; state checks and arriving volumes are noted and then
// passed on to the real form.
class TriggerForm : public TVellumkeepMainForm {
public:
    TriggerForm() : TVellumkeepMainForm(std::make_unique<FakeTray>()) {}
    void ShowHelpTopic(const std::string& topic) override { calls.push_back("help " + topic); }
    void ShowAboutBox() override { calls.push_back("about"); }
    // Agrees to the exit, so a close that asks first goes on and leaves "confirm" followed by
    // "closed" in the list.
    bool ConfirmExit() override
    {
        calls.push_back("confirm");
        return true;
    }
    void CheckState() override
    {
        ++checks;
        TVellumkeepMainForm::CheckState();
    }
    void HandleDeviceChange(const std::string& mountPoint) override
    {
        calls.push_back("arrived " + mountPoint);
        TVellumkeepMainForm::HandleDeviceChange(mountPoint);
    }
    std::vector<std::string> calls;
    int checks = 0;
};

// Holds the main data's surroundings for the tests: recording run services, counting message boxes
// and a form made on demand. Tasks are added first as a rule and the form is made afterwards, so
// that it starts with them.
class Triggers : public testing::Test {
public:
    // Settings go back to their defaults first, since they are global and an earlier test may have
    // changed them. Run services and message boxes are in place before the main unit is
    // initialized.
    Triggers()
    {
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        PublishSettings();
        previousRunner_ = InstallTaskRunServices(runner);
        previousBoxes_ = platform::ui::installMessageBoxes(boxes);
        MainUnitInitialization();
    }
    // Runs are ended first, so that the form closes down with no task pointing at a worker. The
    // form goes while the recording services are still installed; after that the earlier services
    // and the global flags and settings come back.
    ~Triggers() override
    {
        idleAll();
        form.reset();
        InstallTaskRunServices(previousRunner_);
        platform::ui::installMessageBoxes(previousBoxes_);
        SetExitWhenIdleRequested(false);
        SetSilentRun(false);
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }

    // Builds a task with a source and a target below the temporary folder; neither folder is
    // created here. The list takes ownership, and the returned reference is to the task in the
    // list.
    TTask& addTask(const std::string& name, const std::string& group = {})
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->BelongToGroup = group;
        task->SourceFolders.Add((folders.path() / "source").string());
        task->DestLocal = (folders.path() / "target").string();
        return MainData()->Tasks.Add(std::move(task));
    }

    // Replaces the form by a new one, so a reference from an earlier call is dead afterwards.
    // Tests that call it twice must take the new reference or go through the form member.
    TriggerForm& make()
    {
        // Gone before the next registers: registrations nest.
        form.reset();
        form = std::make_unique<TriggerForm>();
        form->FormCreate();
        form->ScheduleTimer()->stop();  // ticks come from the tests
        // Looks up the form when it is called, so the entry lands in the list of the form current
        // at that time.
        form->OnClosed = [this] { form->calls.push_back("closed"); };
        return *form;
    }

    // Runs end without a worker thread to join.
    void idleAll()
    {
        // The destructor calls this as well, whether or not there is main data.
        if (!MainData()) return;
        for (TTask& task : MainData()->Tasks) {
            task.Running = false;
            // Only the task's pointer is cleared; the worker itself stays in the runner's list,
            // where a test can still inspect it.
            task.Thread = nullptr;
        }
    }

    fwtest::ScopedRegistry registry;
    fwtest::TempDir folders;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<CountingBoxes> boxes = std::make_shared<CountingBoxes>();
    std::unique_ptr<TriggerForm> form;

private:
    std::shared_ptr<TaskRunServices> previousRunner_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
};

// A task whose minutely item is due at every tick until it runs.
TTask& makeDue(TTask& task)
{
    // The last run is set back by 1.0 against an interval of one minute, and missed times are not
    // skipped, so the item is due. A recorded start leaves LastRun alone, which is why the next
    // tick finds it due again.
    TTaskScheduleItem& item = task.Schedule.Add();
    item.Kind = skMinutelly;
    item.MinutellyValue = 1;
    task.ScheduleSkipMissed = false;
    task.LastRun = platform::now() - 1.0;
    return task;
}

// Records the tasks due items start.
class RecordingScheduledStart {
public:
    // The installed function holds a pointer to this object, so the object must stay where it is
    // and live as long as the function is installed. The destructor puts the earlier function
    // back.
    RecordingScheduledStart() : previous_(InstallScheduledStart([this](TTask& task) { started.push_back(task.Name); }))
    {
    }
    ~RecordingScheduledStart() { InstallScheduledStart(std::move(previous_)); }
    std::vector<std::string> started;

private:
    TScheduledStart previous_;
};

}  // namespace

// Feeds one form a table of command lines and compares, for each, the tasks started in order, the
// resulting flags and the calls the form received. Form and tasks are shared by the rows, so the
// loop resets what a row can change.
TEST_F(Triggers, CommandLines)
{
    MainData()->Groups = {"Daily", "Weekly"};
    addTask("Daily Job", "Daily");
    addTask("Daily", "Daily");
    addTask("Loose");
    // Copied out of the task, because the table below needs the generated ID to build a switch.
    const std::string weeklyId = addTask("Weekly", "Weekly").ID;
    TriggerForm& f = make();

    struct Flags {
        // The defaults describe the state after a line that changes nothing: the tray icon shows
        // and the rest is off. A row therefore names just the flags it expects to differ.
        bool suspend = false, silent = false, hideTray = false, trayVisible = true, exitWhenIdle = false,
             pause = false, visible = true;
        bool operator==(const Flags&) const = default;
    };
    struct Row {
        std::vector<std::string> params;  // after the program path
        std::vector<std::string> started;
        Flags flags;
        std::vector<std::string> calls = {};
        // Runs after the loop's resets, so a row can start from a setting or a running task that
        // the resets would otherwise wipe out.
        std::function<void()> before = {};
    };
    // Switch names match in any case and values may be quoted. In the fourth row the second switch
    // names a task that matches none, so Daily Job alone starts. A switch lacking its value, or
    // given one it does not take, as in /RUNTASK or /RUNALL=1, has no effect.
    const std::vector<Row> rows = {
        {{}, {}, {}},  // only the path: restored and shown
        {{"/RUNTASK=\"Daily Job\""}, {"Daily Job"}, {}},
        {{"/runtask=Daily"}, {"Daily"}, {}},
        {{"/RunTask=Daily Job", "/RUNTASK=\"Daily \"\"X\"\"\""}, {"Daily Job"}, {}},
        {{"/RUNGROUP=Daily"}, {"Daily Job", "Daily"}, {}},
        {{"/RUNGROUP=\"Weekly\""}, {"Weekly"}, {}},
        {{"/RUNGROUP=" + TMainData::AllTasksText()}, {"Daily Job", "Daily", "Loose", "Weekly"}, {}},
        {{"/RUNTASKBYID=" + weeklyId}, {"Weekly"}, {}},
        {{"/RUNALL"}, {"Daily Job", "Daily", "Loose", "Weekly"}, {}},
        {{"/RUNTASK", "/RUNALL=1", "/RUNTASKBYID=nothing"}, {}, {}},
        {{"/EXIT=1"}, {}, {}},
        {{"/suspend=on"}, {}, {.suspend = true}},
        {{"/SUSPEND=maybe"}, {}, {.suspend = true}, {}, [] { GlobalSettings().Suspend = true; }},
        {{"/SUSPEND=Off"}, {}, {}, {}, [] { GlobalSettings().Suspend = true; }},
        {{"/SILENT=ON", "/ICON=OFF"}, {}, {.silent = true, .hideTray = true, .trayVisible = false}},
        {{"/SILENT=yes", "/ICON=on"}, {}, {}},
        {{"/ICON=what"}, {}, {.hideTray = true, .trayVisible = false}, {}, [] {
             // The resets have just shown the icon, yet it is expected hidden: a value that is
             // neither on nor off keeps the setting but still applies it to the icon.
             GlobalSettings().StartupHideTrayIcon = true;
         }},
        {{"/UNKNOWN", "-RUNALL", "RUNALL"}, {}, {}},
        {{"/EXITWHENIDLE", "/SystemStartup"}, {}, {.exitWhenIdle = true, .pause = true}},
        {{"/HELP", "/?", "/SHOWABOUTBOX", "/HELP=1"},
         {},
         {},
         {"help /files/commandlineoptions.html", "help /files/commandlineoptions.html", "about"}},
        // A running task is not started again; the others are.
        {{"/RUNTASK=Daily Job", "/RUNGROUP=Daily"}, {"Daily"}, {}, {}, [] {
             // The first task added is Daily Job. Both switches would reach it, the first by name
             // and the second through its group, so of the group's two tasks Daily is the one left
             // to start.
             MainData()->Tasks[0].Running = true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params.empty() ? std::string("(path only)") : row.params.front());
        // Tasks started by the row before are still marked running and would not be started again.
        idleAll();
        runner->started.clear();
        runner->manual.clear();
        f.calls.clear();
        GlobalSettings().Suspend = false;
        GlobalSettings().StartupHideTrayIcon = false;
        f.TrayIcon().SetVisible(true);
        SetSilentRun(false);
        SetExitWhenIdleRequested(false);
        f.StartupPauseRequested = false;
        // Hidden beforehand, so that a visible window after the line can only come from the line
        // itself.
        f.hide();
        if (row.before) row.before();

        // The first element is the program's path and no switch, so the row without parameters
        // tests a line of one element.
        std::vector<std::string> params = {"/opt/vellumkeep/Vellumkeep"};
        params.insert(params.end(), row.params.begin(), row.params.end());
        f.ProcessCommandLine(params);

        EXPECT_EQ(runner->started, row.started);
        // Runs from a command line do not count as manual, unlike those from a hot key.
        for (bool manual : runner->manual) EXPECT_FALSE(manual);
        const Flags flags{GlobalSettings().Suspend, SilentRun(), GlobalSettings().StartupHideTrayIcon,
                          f.TrayIcon().IsVisible(), ExitWhenIdleRequested(), f.StartupPauseRequested,
                          row.params.empty()};
        EXPECT_EQ(flags, (Flags{row.flags.suspend, row.flags.silent, row.flags.hideTray, row.flags.trayVisible,
                                row.flags.exitWhenIdle, row.flags.pause, row.params.empty()}));
        EXPECT_EQ(f.isVisible(), row.params.empty());
        EXPECT_EQ(f.calls, row.calls);
    }
}

// Suspending has to reach workers that are already going, not just later starts. The recording
// worker keeps the request in a flag that the test can read and clear.
TEST_F(Triggers, SuspendAppliesToRunningTasks)
{
    TTask& task = addTask("Daily Job");
    TriggerForm& f = make();
    f.ProcessCommandLine({"prog", "/RUNTASK=Daily Job"});
    ASSERT_TRUE(task.Running);
    // Taken after the start, so that state checks caused by the start do not count for the
    // suspension.
    const int checks = f.checks;
    f.ProcessCommandLine({"prog", "/suspend=on"});
    EXPECT_TRUE(runner->workers[0]->suspended);
    EXPECT_GT(f.checks, checks);
    // Cleared by hand: if the flag is set again afterwards, the next line must have done it. Its
    // value is neither on nor off, so the setting stays on and is applied once more.
    runner->workers[0]->suspended = false;
    f.ProcessCommandLine({"prog", "/SUSPEND=again"});  // re-applied
    EXPECT_TRUE(runner->workers[0]->suspended);
}

TEST_F(Triggers, HandedOverTextsAreSplitAndCutAtTheirFirstNul)
{
    addTask("Daily Job");
    addTask("Daily");
    TriggerForm& f = make();
    // The quotes enclose the whole switch, so the space inside the task's name does not split it.
    f.ProcessCommandLineText(" /opt/vellumkeep/Vellumkeep \"/RUNTASK=Daily Job\"");
    EXPECT_EQ(runner->started, std::vector<std::string>{"Daily Job"});
    idleAll();
    runner->started.clear();
    // The length is given because the constructor would otherwise stop at the first NUL. The 30
    // characters are 20 up to that NUL, the NUL itself, the 8 of " /RUNALL" and the literal's
    // closing NUL. Were the text not cut, both tasks would start.
    f.HandleCommandLineMessage(std::string(" prog /RUNTASK=Daily\0 /RUNALL", 30));
    EXPECT_EQ(runner->started, std::vector<std::string>{"Daily"});
}

// Covers three ways out: /EXIT hides the window when closing is not set to end the program, asks
// and closes when it is, and /EXITNOW closes without asking.
TEST_F(Triggers, ExitSwitches)
{
    const fwtest::SystemTrayScope desktop(true);
    TriggerForm& f = make();
    f.show();
    GlobalSettings().StartupShutDownAtClose = false;
    f.ProcessCommandLine({"prog", "/EXIT"});  // hides to the tray
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.calls.empty());

    GlobalSettings().StartupShutDownAtClose = true;
    f.show();
    f.ProcessCommandLine({"prog", "/EXIT"});  // closes as the close button does
    EXPECT_EQ(f.calls, (std::vector<std::string>{"confirm", "closed"}));

    // The new form starts with an empty call list. The reference f is dead from here on, hence the
    // member below.
    make();
    form->show();
    form->ProcessCommandLine({"prog", "/EXITNOW"});
    EXPECT_EQ(form->calls, std::vector<std::string>{"closed"});  // no question
    EXPECT_TRUE(form->FExitRequested);
}

// The line given before the first showing is carried out from the event loop once the window
// shows, after the tasks scheduled for program start. A later showing must not repeat either of
// them.
TEST_F(Triggers, TheProgramsOwnCommandLineRunsOnceAtTheFirstShowing)
{
    TTask& atStart = addTask("At start");
    TTaskScheduleItem& item = atStart.Schedule.Add();
    item.Kind = skAtProgramStartup;
    item.AtProgramStartupWait = false;
    addTask("Daily Job");
    TriggerForm& f = make();
    f.SetProgramCommandLine({"prog", "/RUNTASK=Daily Job"});
    f.show();
    ASSERT_TRUE(fwtest::waitFor([&] { return runner->started.size() == 2; })) << runner->started.size();
    EXPECT_EQ(runner->started, (std::vector<std::string>{"At start", "Daily Job"}));
    // Without this a second round would go unnoticed, because tasks still running are not started
    // again.
    idleAll();
    f.hide();
    f.show();  // back from the tray
    QCoreApplication::processEvents();
    EXPECT_EQ(runner->started.size(), 2u);
}

// A command line that only runs tasks starts them before the window is
// built; the window then shows the balloons they asked for meanwhile and
// takes the rest of the line at its first showing, without running again.
TEST_F(Triggers, RunSwitchesAloneStartBeforeTheWindow)
{
    // Pairs a line with whether it may run ahead of the window. It needs at least one well-formed
    // run switch, and /EXITWHENIDLE is the one other switch it may carry; alone that is not
    // enough. A run switch with a missing or unwanted value does not count.
    const std::vector<std::pair<std::vector<std::string>, bool>> lines = {
        {{"prog", "/RUNTASK=Daily Job"}, true},
        {{"prog", "/RunTaskById=x", "/ExitWhenIdle"}, true},
        {{"prog", "/RUNGROUP=Daily", "/RUNALL"}, true},
        {{"prog"}, false},
        {{"prog", "/EXITWHENIDLE"}, false},
        {{"prog", "/SUSPEND=ON", "/RUNALL"}, false},
        {{"prog", "/RUNALL", "/SILENT=ON"}, false},
        {{"prog", "/RUNALL=1"}, false},
        {{"prog", "/RUNTASK"}, false},
        {{"prog", "/RUNTASK=Daily Job", "/EXIT"}, false},
    };
    for (const auto& [line, early] : lines) EXPECT_EQ(OnlyStartsRuns(line), early) << line.back();

    TTask& atStart = addTask("At start");
    TTaskScheduleItem& item = atStart.Schedule.Add();
    item.Kind = skAtProgramStartup;
    item.AtProgramStartupWait = false;
    addTask("Daily Job");
    addTask("Loose");
    // The list is global and may still hold balloons from other tests.
    g_balloons.clear();
    HoldTrayBalloons();
    std::vector<std::string> params{"prog", "/RUNTASK=Daily Job", "/EXITWHENIDLE"};
    // Takes the line by reference and removes the switches it has carried out, so that the window
    // later sees the rest. Tasks scheduled for program start go first, as they do with a window.
    StartCommandLineRuns(params);
    ShowTrayBalloon(TBalloonIcon::Info, "Daily Job", "Task started.", 1000);
    EXPECT_EQ(runner->started, (std::vector<std::string>{"At start", "Daily Job"}));
    EXPECT_EQ(params, (std::vector<std::string>{"prog", "/EXITWHENIDLE"}));
    // The remaining switch has been kept but not yet acted on; that waits for the window.
    EXPECT_FALSE(ExitWhenIdleRequested());
    EXPECT_TRUE(g_balloons.empty());

    TriggerForm& f = make();
    // Making the form has fetched the held balloon and shown it through its own tray.
    EXPECT_EQ(g_balloons, (std::vector<std::string>{"Daily Job: Task started."}));
    // The flag tells the form that the starts have been made. Without it the first showing would
    // start the task due at program start again; the count of two below guards against that.
    f.SetProgramCommandLine(params, true);
    f.show();
    ASSERT_TRUE(fwtest::waitFor([] { return ExitWhenIdleRequested(); }));
    EXPECT_EQ(runner->started.size(), 2u);

    // Nobody holds them now: one asked for without a window is dropped.
    form.reset();
    ShowTrayBalloon(TBalloonIcon::Info, "Loose", "Task started.", 1000);
    EXPECT_TRUE(TakeHeldTrayBalloons().empty());
}

// After a system start the schedule can be left alone for some minutes. With a pause of 5 the
// first 60 ticks start nothing and tick 61 does, which makes 12 ticks to the minute. The pause
// needs the startup flag, its own switch and a length above zero; the other rows each lack one of
// these.
TEST_F(Triggers, ScheduleTicks)
{
    struct Row {
        const char* name;
        bool startup;
        bool pauseUse;
        int pauseMin;
        int quietTicks;  // ticks that examine no schedule
    };
    const Row rows[] = {
        {"5 minutes", true, true, 5, 60},
        {"no pause", true, true, 0, 0},
        {"pause off", true, false, 5, 0},
        {"no system start", false, true, 5, 0},
    };
    makeDue(addTask("Due"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingScheduledStart starts;
        // A new form per row, so that ticks counted for the pause in one row do not carry over to
        // the next.
        TriggerForm& f = make();
        f.StartupPauseRequested = row.startup;
        GlobalSettings().SchedulePauseUse = row.pauseUse;
        GlobalSettings().SchedulePauseMin = row.pauseMin;
        // With no quiet ticks the loop is skipped and the very first tick has to start the task.
        for (int tick = 1; tick <= row.quietTicks; ++tick) f.ScheduleTimerTimer();
        EXPECT_TRUE(starts.started.empty());
        f.ScheduleTimerTimer();
        EXPECT_EQ(starts.started, std::vector<std::string>{"Due"});
        f.ScheduleTimerTimer();
        EXPECT_EQ(starts.started.size(), 2u);
    }
}

// The program closes at the 31st idle tick in a row. The three parts check the plain count, a run
// that interrupts it and an open modal window that does. The request is set once and holds for all
// three forms.
TEST_F(Triggers, ExitWhenIdle)
{
    TTask& task = addTask("Busy");
    SetExitWhenIdleRequested(true);

    TriggerForm& f = make();
    for (int tick = 1; tick <= 30; ++tick) f.ScheduleTimerTimer();
    EXPECT_TRUE(f.calls.empty());
    f.ScheduleTimerTimer();  // the 31st idle tick
    EXPECT_EQ(f.calls, std::vector<std::string>{"closed"});

    // A run at tick 20 starts the count again.
    TriggerForm& g = make();
    for (int tick = 1; tick <= 19; ++tick) g.ScheduleTimerTimer();
    // Setting the flag is enough to make the task count as busy for one tick; no worker is
    // involved. Had the 19 ticks before it been kept, the form would close at the 12th tick of the
    // next loop, not the 31st.
    task.Running = true;
    g.ScheduleTimerTimer();
    task.Running = false;
    for (int tick = 1; tick <= 30; ++tick) g.ScheduleTimerTimer();
    EXPECT_TRUE(g.calls.empty());
    g.ScheduleTimerTimer();
    EXPECT_EQ(g.calls, std::vector<std::string>{"closed"});

    // An open modal window keeps the program alive.
    TriggerForm& h = make();
    // The form is its parent, but the dialog lives on the stack. It is destroyed when the test
    // body ends, before the fixture deletes the form, so the form does not delete it a second
    // time.
    QDialog dialog(&h);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(fwtest::waitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    // Forty ticks are more than the 31 that would close an idle program. After the dialog has
    // closed, the full 31 are needed again.
    for (int tick = 1; tick <= 40; ++tick) h.ScheduleTimerTimer();
    EXPECT_TRUE(h.calls.empty());
    dialog.close();
    for (int tick = 1; tick <= 31; ++tick) h.ScheduleTimerTimer();
    EXPECT_EQ(h.calls, std::vector<std::string>{"closed"});
}

TEST_F(Triggers, AnExpiredErrorFlagIsClearedAndTheStatesFollow)
{
    TTask& task = addTask("Failed");
    task.ErrorFlag = true;
    task.FlagAutoReset = true;
    task.ErrorTime = platform::now() - 30.0;
    TriggerForm& f = make();
    // Taken once the form is made, so that checks during its creation are left out and the tick
    // must add exactly one.
    const int checks = f.checks;
    f.ScheduleTimerTimer();
    EXPECT_FALSE(task.ErrorFlag);
    EXPECT_EQ(f.checks, checks + 1);
    f.ScheduleTimerTimer();  // nothing cleared: no refresh
    EXPECT_EQ(f.checks, checks + 1);
}

namespace {

// Plays a user who fills in a new task and accepts it. The task has a schedule item due every
// minute and does not skip missed times, so it is due as soon as it has been added.
class DueTaskDialogs : public TaskDialogs {
public:
    void ResetRememberedPage() override {}
    bool EditTaskProperties(TTask& task, QWidget*) override
    {
        task.Name = "Fresh";
        task.SourceFolders.Add(source);
        task.DestLocal = target;
        TTaskScheduleItem& item = task.Schedule.Add();
        item.Kind = skMinutelly;
        item.MinutellyValue = 1;
        task.ScheduleSkipMissed = false;
        return true;
    }
    bool AskObjectPassword(TTask&, QWidget*) override { return true; }
    std::string source, target;
};

}  // namespace

TEST_F(Triggers, ANewTaskDueAtOnceStartsWithoutTheQuestion)
{
    auto dialogs = std::make_shared<DueTaskDialogs>();
    dialogs->source = (folders.path() / "source").string();
    dialogs->target = (folders.path() / "target").string();
    auto previousDialogs = InstallTaskDialogs(dialogs);
    // Lets a due item really start its task, so the start arrives at the recording runner.
    const TScheduledStart previousStart = InstallScheduledStart([](TTask& task) { task.RunScheduled(); });

    make().actTaskNewExecute();
    EXPECT_EQ(runner->started, std::vector<std::string>{"Fresh"});
    // No message box at all may have come up, so the start went ahead without asking.
    EXPECT_EQ(boxes->shown, 0);

    // Both services are global and the fixture does not know of them. The checks above are
    // expectations, which let the test reach these lines even when they fail.
    InstallScheduledStart(previousStart);
    InstallTaskDialogs(previousDialogs);
}

// Talks to the instance server over a real local socket, with server and client in the same
// thread. The waits therefore have to keep the event loop turning, or the server would never get
// to answer.
TEST_F(Triggers, TheChannelsMessages)
{
    addTask("Daily");
    TriggerForm& f = make();
    single_instance::InstanceServer server(
        [&f](std::uint32_t message, const std::string& text) { return DispatchInstanceMessage(f, message, text); });
    ASSERT_TRUE(server.Listen(folders.path()));

    // Sends one frame; the reply's value, or none when the connection closed.
    const auto send = [&](std::uint32_t message, const QByteArray& text) -> std::optional<std::uint32_t> {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(server.ServerPath()));
        EXPECT_TRUE(fwtest::waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        socket.write(single_instance::EncodeFrame(message, text));
        single_instance::FrameReader reader;
        std::optional<single_instance::Frame> frame;
        // Ends with a complete frame or with a closed connection, whichever comes first. The
        // reader collects the bytes, so a reply that arrives in pieces is put together over
        // several turns.
        fwtest::waitFor([&] {
            reader.feed(socket.readAll());
            frame = reader.next();
            return frame.has_value() || socket.state() == QLocalSocket::UnconnectedState;
        });
        if (!frame) return std::nullopt;
        EXPECT_EQ(frame->message, message);
        EXPECT_EQ(frame->payload.size(), 4);
        std::uint32_t value = 0;
        // The value comes lowest byte first, so the loop starts at the last one: the bytes 1, 0,
        // 0, 0 give 1. The cast keeps a byte of 0x80 or more from being extended with its sign.
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(frame->payload[i]);
        return value;
    };

    EXPECT_EQ(send(single_instance::kMsgPresenceQuery, {}), single_instance::kPresenceReply);
    f.hide();
    EXPECT_EQ(send(single_instance::kMsgShowRequest, {}), 0u);
    EXPECT_TRUE(f.isVisible());
    // A message number the dispatcher does not know gets no reply: the connection is closed, and
    // the text sent along starts nothing.
    EXPECT_EQ(send(0x8068, "x /RUNALL"), std::nullopt);
    EXPECT_TRUE(runner->started.empty());
    // The length again takes in the NUL and what follows it, so the whole text travels through the
    // channel and is cut on the receiving side.
    EXPECT_EQ(send(single_instance::kMsgCommandLine, QByteArray(" prog /RUNTASK=Daily\0 /RUNALL", 30)), 0u);
    EXPECT_EQ(runner->started, std::vector<std::string>{"Daily"});
}

// A timer unit's start handed over ("/RunTaskById=... /ExitWhenIdle") is
// answered once the runs it started have ended, with their outcome; any
// other text is answered as soon as it was handled.
TEST_F(Triggers, AHandedOverStartIsAnsweredWithTheOutcomeOfItsRuns)
{
    TTask& nightly = addTask("Nightly");
    TTask& other = addTask("Other");
    TTask& invalid = addTask("Invalid");
    invalid.DestLocal.clear();  // does not validate: the run fails at its start
    make();

    // Ends a run as seen from outside. A failure is noted before the running flag falls, so that
    // whoever sees the run ended also finds its outcome.
    const auto end = [](TTask& task, bool failed) {
        if (failed) NoteFailedRun(task.ID);
        task.Running = false;
        task.Thread = nullptr;
    };
    struct Row {
        const char* what;
        std::string params;
        std::optional<std::uint32_t> atOnce;  // the answer before any run ended
        std::vector<std::pair<TTask*, bool>> ends = {};  // runs ended in order (failed or not)
        // Read only when there is no answer at once: 0 when the runs went well, 1 when any failed.
        std::uint32_t answer = 0;
        TTask* runningBefore = nullptr;  // a run of it goes on when the text comes
    };
    // Waiting depends on /EXITWHENIDLE, wherever it stands among other switches. When nothing is
    // left to wait for, because no task matched or the run failed at its start, the answer 1 comes
    // at once.
    const std::vector<Row> rows = {
        {"a run that finished", " /RUNTASKBYID=" + nightly.ID + " /EXITWHENIDLE", std::nullopt, {{&nightly, false}}, 0},
        {"a run that failed", " /RunTaskById=" + nightly.ID + " /ExitWhenIdle", std::nullopt, {{&nightly, true}}, 1},
        {"two runs: answered after both, failed when either failed",
         " /RUNTASK=Nightly /RUNTASK=Other /EXITWHENIDLE", std::nullopt, {{&other, true}, {&nightly, false}}, 1},
        {"without the exit when idle nobody waits", " /RUNTASKBYID=" + nightly.ID, 0u, {{&nightly, true}}},
        {"with another switch still waited for", " /RUNTASKBYID=" + nightly.ID + " /EXITWHENIDLE /SILENT=OFF",
         std::nullopt, {{&nightly, true}}, 1},
        {"a run going on already: waited for", " /RUNTASKBYID=" + other.ID + " /EXITWHENIDLE", std::nullopt,
         {{&other, true}}, 1, &other},
        {"no such task: failed at once", " /RUNTASKBYID=nothing /EXITWHENIDLE", 1u},
        {"a run that failed at its start", " /RUNTASK=Invalid /EXITWHENIDLE", 1u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.runningBefore) row.runningBefore->Running = true;
        // The outer optional tells whether the callback was called, the inner one is the value it
        // was given, which may itself be none.
        std::optional<std::optional<std::uint32_t>> answered;
        DispatchInstanceMessage(*form, single_instance::kMsgCommandLine, " /usr/bin/Vellumkeep" + row.params,
                                [&answered](std::optional<std::uint32_t> value) { answered = value; });
        // Compared straight after the call, with no turn of the event loop between. The runs are
        // then ended so that the next row can start the same tasks.
        if (row.atOnce) {
            EXPECT_EQ(answered, std::optional<std::optional<std::uint32_t>>(row.atOnce));
            for (const auto& [task, failed] : row.ends) end(*task, failed);
            continue;
        }
        for (const auto& [task, failed] : row.ends) {
            // Each turn the waiter looks at the runs, one still going holds the answer back.
            QTimer turn;
            // The timer runs at the waiter's own interval, so by its first timeout the waiter has
            // had time to look. In the row with two runs this also shows that the first one's end
            // brings no answer while the second goes on.
            bool looked = false;
            QObject::connect(&turn, &QTimer::timeout, [&looked] { looked = true; });
            turn.start(kHandedOverRunsCheckMs);
            ASSERT_TRUE(fwtest::waitFor([&] { return looked; }));
            EXPECT_FALSE(answered.has_value());
            end(*task, failed);
        }
        ASSERT_TRUE(fwtest::waitFor([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, std::optional<std::uint32_t>(row.answer));
    }

    // A run still going when the window goes is no success.
    std::optional<std::optional<std::uint32_t>> answered;
    DispatchInstanceMessage(*form, single_instance::kMsgCommandLine, " /usr/bin/Vellumkeep /RUNTASK=Nightly /EXITWHENIDLE",
                            [&answered](std::optional<std::uint32_t> value) { answered = value; });
    EXPECT_FALSE(answered.has_value());
    // Destroying the form settles the waiting answer, which is why it can be compared without
    // waiting.
    form.reset();
    EXPECT_EQ(answered, std::optional<std::optional<std::uint32_t>>(1u));
}

// Calls the handler directly with key numbers; no keyboard or display is involved.
TEST_F(Triggers, HotKeys)
{
    TTask& task = addTask("Keyed");
    task.HotKeyBringToFront = true;
    // Ties key number 3 to the task, so the handler can find it without a real registration.
    MainData()->HotKeys[3] = {3, task.ID};
    TriggerForm& f = make();
    int broughtForward = 0;
    MainData()->BringToFront = [&] { ++broughtForward; };

    f.HandleHotKeyMessage(3);
    EXPECT_EQ(runner->started, std::vector<std::string>{"Keyed"});
    // A start by hot key counts as manual.
    EXPECT_EQ(runner->manual, std::vector<bool>{true});
    f.HandleHotKeyMessage(3);  // running: not again, but forward
    EXPECT_EQ(runner->started.size(), 1u);
    // The window was brought forward on both presses, though the second started nothing.
    EXPECT_EQ(broughtForward, 2);
    f.HandleHotKeyMessage(42);  // no task
    EXPECT_EQ(runner->started.size(), 1u);

    f.hide();
    f.HandleHotKeyMessage(kProgramHotKeyId);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(Triggers, EveryNewMountPointIsOffered)
{
    // The watch reads this list through the function below, so changing it plays the part of
    // mounting. What is in it when the watch starts is not reported.
    std::vector<std::string> mounted = {"/", "/home"};
    TriggerForm& f = make();
    // The path names a file that does not exist, and the test asks for the checks itself.
    f.StartVolumeWatch([&] { return mounted; }, (folders.path() / "no-mountinfo").string());
    ASSERT_NE(f.VolumeWatch(), nullptr);

    mounted.push_back("/media/stick");
    f.VolumeWatch()->check();
    EXPECT_EQ(f.calls, std::vector<std::string>{"arrived /media/stick"});

    f.calls.clear();
    // The new volumes are listed as b, a but are expected as a, b, so arrivals come sorted. The
    // stick, reported before, is not reported again.
    mounted = {"/", "/home", "/media/stick", "/media/b", "/media/a"};
    f.VolumeWatch()->check();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"arrived /media/a", "arrived /media/b"}));
}

// Sends real key presses to an X server of its own, so the registration of the keys is tested
// along with their handling.
TEST_F(Triggers, HotKeysOnARealDisplay)
{
    fwtest::XvfbServer server;
    if (server.display().empty()) FW_SKIP_OR_FAIL() << "Xvfb is not available";
    fwtest::XTestKeyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.connected());
    std::unique_ptr<platform::hotkeys::GlobalHotKeys> desktop =
        platform::hotkeys::makeGlobalHotKeys(server.display().c_str());
    SystemHotKeyRegistrar registrar(*desktop);
    // Must be in place before the form is made, because the form registers its keys while it is
    // created.
    HotKeyRegistrarRegistration registration(registrar);

    TTask& task = addTask("Keyed");
    task.HotKey = 0x4000 | 0x8000 | 'B';  // Ctrl+Alt+B
    task.HotKeyBringToFront = true;
    GlobalSettings().StartupHotKeyUse = true;
    GlobalSettings().StartupHotKey = 0x4000 | 0x8000 | 'V';
    TriggerForm& f = make();  // registers both keys; the window stays offscreen
    desktop->setHandler([&f](int id) { f.HandleHotKeyMessage(id); });
    int broughtForward = 0;
    MainData()->BringToFront = [&] { ++broughtForward; };

    keyboard.tap(XK_b, {XK_Control_L, XK_Alt_L});
    // Waits for the window coming forward, not for the start, since that happens on both presses
    // and a start on the first alone.
    ASSERT_TRUE(fwtest::waitFor([&] { return broughtForward == 1; }));
    EXPECT_EQ(runner->started, std::vector<std::string>{"Keyed"});
    keyboard.tap(XK_b, {XK_Control_L, XK_Alt_L});  // running: forward only
    ASSERT_TRUE(fwtest::waitFor([&] { return broughtForward == 2; }));
    EXPECT_EQ(runner->started.size(), 1u);

    f.hide();
    keyboard.tap(XK_v, {XK_Control_L, XK_Alt_L});
    EXPECT_TRUE(fwtest::waitFor([&] { return f.isVisible(); }));
}

// Runs in a private mount namespace: the test starts itself again under
// "unshare --mount" and only that copy mounts anything.
TEST_F(Triggers, AMountedVolumeStartsTheTaskWhoseLabelMatches)
{
    const QString self = QCoreApplication::applicationFilePath();
    // The variable tells the two copies apart: without it the test starts the copy, judges its
    // output and returns; with it the test goes on to the mounting below. Setting it for the child
    // also keeps the child from starting another.
    if (qEnvironmentVariableIsEmpty("FW_IN_MOUNT_NAMESPACE")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FW_IN_MOUNT_NAMESPACE", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", {"--mount", "--propagation", "private", self,
                                "--gtest_filter=Triggers.AMountedVolumeStartsTheTaskWhoseLabelMatches"});
        ASSERT_TRUE(child.waitForFinished(fwtest::kLostEventMs));
        const std::string output = child.readAll().toStdString();
        // A failing exit without any verdict from Google Test in the output means that the copy
        // never got to run the test, so the namespace could not be made. A verdict of failure is
        // left to the check of the exit code.
        if (child.exitCode() != 0 && output.find("[  PASSED  ]") == std::string::npos &&
            output.find("[  FAILED  ]") == std::string::npos)
            FW_SKIP_OR_FAIL() << "no private mount namespace here: " << output;
        // A skipped test exits with 0, so a skip in the copy has to be passed on, or it would look
        // like a pass.
        if (output.find("[  SKIPPED ]") != std::string::npos) FW_SKIP_OR_FAIL() << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
        return;
    }

    const std::string image = (folders / "stick.img").string();
    const std::string mountPoint = (folders / "stick").string();
    std::filesystem::create_directories(mountPoint);
    QProcess mkfs;
    mkfs.start("mkfs.ext2", {"-q", "-F", "-L", "VKSTICK", QString::fromStdString(image), "1024"});
    if (!mkfs.waitForFinished(fwtest::kLostEventMs) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
        FW_SKIP_OR_FAIL() << "mkfs.ext2 is not available";

    // Replaces the recording runner by real runs, because the test looks at the copied file.
    InstallTaskStart();
    InstallTaskLogger();
    const std::filesystem::path source = folders / "source";
    const std::filesystem::path target = folders / "target";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    fwtest::writeFile(source / "a.txt", "alpha");
    TTask& other = addTask("Other label");
    TTask& task = addTask("On the stick");
    // Both tasks are set up alike and differ in the volume label they wait for, so a start of the
    // wrong one could only come from the label. Their logs stay in the temporary folder.
    for (TTask* t : {&other, &task}) {
        t->Filters.Add();
        t->SmartDetectUse = true;
        t->LogUseDefault = false;
        t->LogFileName = (folders / (t->Name + ".log")).string();
    }
    other.SmartDetectVolumeInfo = "ELSEWHERE";
    task.SmartDetectVolumeInfo = "VKSTICK";
    TriggerForm& f = make();
    f.StartVolumeWatch(platform::files::VolumeArrivalWatch::systemVolumes);
    ASSERT_TRUE(f.VolumeWatch()->isActive());

    QProcess mount;
    mount.start("mount", {"-o", "loop,ro", QString::fromStdString(image), QString::fromStdString(mountPoint)});
    if (!mount.waitForFinished(fwtest::kLostEventMs) || mount.exitCode() != 0)
        FW_SKIP_OR_FAIL() << "mounting is refused here: " << mount.readAllStandardError().toStdString();
    // The file may exist before the run is over, so the end of the run is awaited too before the
    // contents are read.
    EXPECT_TRUE(fwtest::waitFor([&] { return std::filesystem::exists(target / "a.txt") && !task.Running; }));
    EXPECT_EQ(fwtest::readFile(target / "a.txt"), "alpha");
    EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "arrived " + mountPoint), f.calls.end());
    // A last run of zero shows that the task with the other label was not started.
    EXPECT_EQ(other.LastRun, 0);
    QProcess::execute("umount", {QString::fromStdString(mountPoint)});
    UninstallTaskStart();
}
