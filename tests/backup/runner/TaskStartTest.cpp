// A task's start through TTask::Run with the real worker: every refusal,
// the validation, the start alert and the hand-over, on real folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/runner/log/TaskAlerts.h"
#include "backup/runner/run/TaskStart.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/model/RecordingMainWindow.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/EventLoopWait.h"

using namespace runnertest;

namespace {

// The ASSERT inside returns from this helper only, so a failed import is reported but the calling
// test carries on. The header and its blank line are added here, so callers pass nothing but key
// sections.
void importReg(const std::string& text)
{
    const auto result =
        platform::registry::importRegText(*platform::registry::Database::openDefault(), "REGEDIT4\r\n\r\n" + text);
    ASSERT_TRUE(result.ok) << result.message;
}

void seedHardwareProfile(const std::string& name)
{
    // CurrentConfig and the profile's key have to agree: the value 1 selects the subkey 0001,
    // whose FriendlyName is then the current profile's name. The name goes into the text
    // unescaped, so it must hold no quote or backslash.
    importReg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB]\r\n"
              "\"CurrentConfig\"=dword:00000001\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles\\0001]\r\n"
              "\"FriendlyName\"=\""
              + name + "\"\r\n");
}

// A test body belongs to a class derived from this one and could not reach a protected member
// through a TaskStart&. The using-declaration makes src public, so the prepare functions of the
// case table can build paths from it.
class TaskStart : public RunFixture {
public:
    using RunFixture::src;

protected:
    TaskStart() { InstallTaskStart(); }
    ~TaskStart() override
    {
        // RunPaths leaves a dialog behind that refers to its own local variables. Dropping it here
        // covers a test that left early through an ASSERT as well.
        UninstallTaskStart();
        Alerter().SetDialog(nullptr);
    }

    // The window is declared before its registration, so it is built first and destroyed last, and
    // the registration never refers to a dead window.
    modeltest::RecordingMainWindow window;
    MainFormRegistration registration{window};
};

// One row of RunPaths: how the task is started, what is changed on it beforehand, and the state
// expected afterwards. The last field may be left out of a row, which then configures no start
// alert.
struct RunCase {
    const char* name;
    bool manual;
    // Called once the task exists and just before it is started; null leaves the task as makeTask
    // built it.
    std::function<void(TTask&, TaskStart&)> prepare;
    // What the log holds afterwards, "type text" per line.
    std::vector<std::string> lines;
    bool runs;  // the worker ran and copied the file
    bool errorFlag;
    bool lastRunSet;
    int startAlertAnswer = mrNone;  // mrNone: no dialog wanted
};

// Keeps the order of logging, so a comparison with a row's lines checks the sequence too. Summary
// and file lines are left out, and lines of other tasks are told apart by the task's name alone.
std::vector<std::string> linesOf(const RecordingLog& log, const TTask& task)
{
    std::vector<std::string> out;
    for (const LoggedLine& line : log.lines)
        if (line.task == task.Name && line.type != ltSummary && line.type != ltFile)
            out.push_back(std::to_string(line.type) + " " + line.text);
    return out;
}

}  // namespace

TEST_F(TaskStart, RunPaths)
{
    // Start, finish and abort lines carry no text, so in the form linesOf gives them they are the
    // type's number and a trailing space.
    const std::string started = std::to_string(ltStarted) + " ";
    const std::string finished = std::to_string(ltFinished) + " ";
    const std::string aborted = std::to_string(ltAborted) + " ";
    const std::string warning = std::to_string(ltWarning) + " ";
    const std::string error = std::to_string(ltError) + " ";
    const auto noSource = [](TTask& t, TaskStart&) { t.SourceFolders.Clear(); };

    const std::vector<RunCase> cases = {
        {"manual start runs", true, nullptr, {started, finished}, true, false, true},
        {"scheduled start runs", false, nullptr, {started, finished}, true, false, true},
        {"scheduled start with the error flag is refused in silence", false,
         [](TTask& t, TaskStart&) {
             // The flag and its time are set as a pair, because the loop checks that one is set
             // exactly when the other is. The refusal has to leave both standing.
             t.ErrorFlag = true;
             t.ErrorTime = 1000;
         },
         {}, false, true, false},
        {"manual start clears the error flag and runs", true,
         [](TTask& t, TaskStart&) {
             t.ErrorFlag = true;
             t.ErrorTime = 1000;
         },
         {started, finished}, true, false, true},
        {"manual start of a task that still fails sets the flag again", true,
         [&](TTask& t, TaskStart& f) {
             // Only the flag is set here, not ErrorTime. The non-zero time checked after the run
             // therefore has to come from the new failure, not from this preparation.
             t.ErrorFlag = true;
             noSource(t, f);
         },
         {started, error + "No source folder(s) defined!", aborted}, false, true, false},
        {"Stop at the start alert aborts without an error flag", true, nullptr, {started, aborted}, false, false, true,
         mrAbort},
        {"Continue at the start alert runs", true, nullptr, {started, finished}, true, false, true, mrRetry},
        {"an open task dialog refuses in silence", true, [](TTask& t, TaskStart&) { t.Editing = true; }, {}, false,
         false, false},
        {"a skipped hardware profile refuses a scheduled start", false,
         [](TTask& t, TaskStart&) {
             // The current profile is the second item of the list, so the match has to look past
             // the first. The refusal still sets LastRun, unlike the silent refusals above.
             seedHardwareProfile("Docked");
             t.HardwareProfileUseDefault = false;
             t.SkipList = "Undocked,Docked";
         },
         {warning + "Skipping scheduled Task run because current hardware profile is \"Docked\"!"}, false, false,
         true},
        {"a skipped hardware profile lets a manual start run", true,
         [](TTask& t, TaskStart&) {
             seedHardwareProfile("Docked");
             t.HardwareProfileUseDefault = false;
             t.SkipList = "Docked";
         },
         {started, finished}, true, false, true},
        {"a profile only part of an item does not skip", false,
         [](TTask& t, TaskStart&) {
             // "Dock" is contained in "Docked", so a plain substring search would skip this run;
             // only a whole item of the list may match.
             seedHardwareProfile("Dock");
             t.HardwareProfileUseDefault = false;
             t.SkipList = "Docked";
         },
         {started, finished}, true, false, true},
        {"a missing SmartDetect volume refuses", true,
         [](TTask& t, TaskStart&) {
             // This check comes before the start: the row expects a warning without a started
             // line, and neither LastRun nor the error flag set, although the start is manual.
             t.SmartDetectUse = true;
             t.SmartDetectNoMediaNoRun = true;
             t.SmartDetectVolumeInfo = "NO SUCH LABEL";
         },
         {warning
          + "Task not started - required disk not present (as per settings in \"Task Properties -> Media "
            "SmartDetect\")"},
         false, false, false},
        {"the destination inside the source fails validation", true,
         [](TTask& t, TaskStart& f) { t.DestLocal = (f.src / "backup").string(); },
         {started, error + "Destination folder can't be placed under Source folder path!", aborted}, false, true,
         false},
    };

    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row may expect a.txt to be missing, so a copy left by the row before must be gone
        // first.
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(src / "a.txt", "a");
        log.lines.clear();
        window.calls.clear();
        // Lives for one pass, so a hardware profile seeded by one row does not decide the next.
        // The task is declared after it and is therefore destroyed before it.
        fwtest::ScopedRegistry caseRegistry;

        auto task = makeTask(c.name);
        // Has three states: empty while no start alert was shown, 1 when it offered the buttons
        // "CS", and 0 when it offered others.
        std::optional<int> shownButtons;
        if (c.startAlertAnswer != mrNone) {
            task->EventAlertsUseDefault = false;
            task->ManualAlerts[TAlertEvent::Start].Dialog = true;
        }
        // Set anew on each pass, since it refers to this pass's row and shownButtons. It gives the
        // row's answer to every kind of alert, but notes the buttons of the start alert only.
        Alerter().SetDialog([&](const std::string&, TAlertKind kind, const std::string& buttons, const std::string&) {
            if (kind == akStart) shownButtons = buttons == "CS" ? 1 : 0;
            return c.startAlertAnswer;
        });
        if (c.prepare) c.prepare(*task, *this);

        task->Run(c.manual);
        // The checks below read what the run left behind, so its end has to come first. A refused
        // start, which has no worker, must pass this wait as well.
        ASSERT_TRUE(waitForEnd(*task));

        EXPECT_EQ(linesOf(log, *task), c.lines);
        // Every run that started ends with its summary, one refused after
        // its start too (it stored nothing); one refused before has none.
        const bool started = !c.lines.empty() && c.lines.front() == std::to_string(ltStarted) + " ";
        const auto summaries = log.texts(*task, ltSummary);
        EXPECT_EQ(std::count_if(summaries.begin(), summaries.end(),
                                [](const std::string& s) { return s.starts_with("Log summary:"); }),
                  started ? 1 : 0);
        if (started && !c.runs) {
            EXPECT_TRUE(log.has(*task, ltSummary, "Log summary: 0 folders; 0 files, 0 bytes, "));
        }
        EXPECT_FALSE(task->Running);
        EXPECT_EQ(task->Thread, nullptr);
        EXPECT_EQ(fs::exists(dst / "a.txt"), c.runs);
        EXPECT_EQ(task->ErrorFlag, c.errorFlag);
        // Zero stands for no error time, so the flag and the time must be set or cleared together.
        EXPECT_EQ(task->ErrorFlag, task->ErrorTime != 0);
        EXPECT_EQ(task->LastRun != 0, c.lastRunSet);
        if (c.startAlertAnswer != mrNone) {
            // Comparing the optional with 1 fails both when no alert appeared and when it had
            // other buttons.
            EXPECT_EQ(shownButtons, 1);
        }
        // Whatever set LastRun or the error flag showed it in the window.
        const auto called = [&](const char* call) {
            return std::find(window.calls.begin(), window.calls.end(), call) != window.calls.end();
        };
        // A scheduled start refused for its error flag expects no refresh: the flag was there
        // before and no line was logged. A failed validation has lines and a new flag, so it
        // expects both calls although LastRun stays unset.
        EXPECT_EQ(called("UpdateListView") && called("CheckState"), c.lastRunSet || (c.errorFlag && !c.lines.empty()));
        task->Editing = false;
    }
}

TEST_F(TaskStart, AStartOfARunningTaskIsRefusedAndLeavesTheRunAlone)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    // Global suspend holds the first run before it copies, so the later starts meet a running task
    // whatever the timing.
    setSettings([](TGlobalSettings& s) { s.Suspend = true; });
    task->Run(true);
    ASSERT_NE(task->Thread, nullptr);
    TaskThreadView* thread = task->Thread;

    task->Run(true);
    task->RunScheduled();
    // The suspended start logged a warning of its own earlier, so the last one is looked at.
    EXPECT_EQ(log.texts(*task, ltWarning).back(), "Already running.");
    EXPECT_TRUE(task->Running);
    EXPECT_EQ(task->Thread, thread);

    // The run is held until the changed setting is applied to the task; without both steps the
    // wait below would not see it end.
    setSettings([](TGlobalSettings& s) { s.Suspend = false; });
    task->ApplyGlobalSuspend();
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskStart, UnderGlobalSuspendTheRunWaitsHeldWithTheWarning)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    setSettings([](TGlobalSettings& s) { s.Suspend = true; });
    task->Run(true);
    ASSERT_TRUE(task->IsSuspended());
    EXPECT_TRUE(log.has(*task, ltWarning, "Starting Task in Suspended Mode!"));
    EXPECT_EQ(task->GetStateImageIndex(), 4);
    // Gives a run that is not really held the time to copy the file; without this pause the
    // missing copy would prove nothing.
    pumpEvents(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dst / "a.txt"));

    // The user's own resume logs it; the stop of a held run still ends it.
    task->SetSuspended(false);
    EXPECT_TRUE(log.has(*task, ltWarning, "The Task is unsuspended!"));
    // The global setting is still on here, so resuming this one task is enough to let its run
    // finish.
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(log.has(*task, ltFinished));
}

TEST_F(TaskStart, ADisabledSchedulerSkipsTriggersButNotManualStarts)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    setSettings([](TGlobalSettings& s) { s.DisableScheduler = true; });
    task->RunScheduled();
    EXPECT_EQ(task->Thread, nullptr);
    // The skipped trigger counts as a run time although no worker was started.
    EXPECT_NE(task->LastRun, 0);
    EXPECT_TRUE(log.has(*task, ltWarning, "Task start time skipped because of disabled scheduler!"));

    task->Run(true);
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskStart, AFailureBeforeTheWorkerExistsLeavesTheTaskIdleWithAnErrorLine)
{
    TRunParts parts = TRunParts::Default();
    parts.storage = [](TTask&, TRunContext&) -> std::unique_ptr<TCustomStorage> {
        throw std::runtime_error("The destination cannot be opened.");
    };
    // Replaces the parts the fixture's constructor installed; its destructor uninstalls these.
    InstallTaskStart(parts);
    auto task = makeTask();

    // There is no wait for an end here: the failure is dealt with inside Run, so the task has to
    // be idle as soon as it returns.
    task->Run(true);  // nothing crosses the event loop
    EXPECT_FALSE(task->Running);
    EXPECT_EQ(task->Thread, nullptr);
    EXPECT_TRUE(log.has(*task, ltError, "The destination cannot be opened."));
    EXPECT_EQ(RunningThreadCount(), 0);
}

TEST_F(TaskStart, AShutdownLimitStopsAHeldRunAndAFolderChangeDoesNotReplaceIt)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    TTaskScheduleItem& item = task->Schedule.Add();
    item.Kind = skAtSystemShutdown;
    item.SystemShutdownLimitExecTime = true;
    // In seconds, while the timer counts milliseconds: 60 becomes the 60000 checked below. The
    // folder wait of 30 differs on purpose, as it would show up as 30000 if the change took the
    // timer over.
    item.SystemShutdownMaxSec = 60;
    task->FoldersMonitor->Use = true;
    task->FoldersMonitor->DoWait = true;
    task->FoldersMonitor->WaitSeconds = 30;
    setSettings([](TGlobalSettings& s) { s.Suspend = true; });

    task->RunAtSystemShutdown();
    ASSERT_NE(task->Thread, nullptr);
    EXPECT_TRUE(task->ShutdownTimer->Enabled());
    EXPECT_EQ(task->ShutdownTimer->Interval(), 60000);

    task->FolderChanged();  // a move's own deletions during the run
    EXPECT_TRUE(task->ShutdownTimer->Enabled());
    EXPECT_EQ(task->ShutdownTimer->Interval(), 60000);

    // Fired by hand instead of waiting a minute. Global suspend is never lifted in this test, so
    // the limit has to end a run that is still held.
    task->ShutdownTimer->Fire();
    EXPECT_FALSE(task->ShutdownTimer->Enabled());
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskStart, DelayedStartsRestartWithEachChangeAndRunOnce)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->FoldersMonitor->Use = true;
    task->FoldersMonitor->DoWait = true;
    task->FoldersMonitor->WaitSeconds = 30;

    // Each change has to leave the one timer armed with the full wait, 30 seconds or 30000 ms, and
    // no worker started yet.
    for (int i = 0; i < 3; ++i) {
        task->FolderChanged();
        EXPECT_TRUE(task->Timer->Enabled());
        EXPECT_EQ(task->Timer->Interval(), 30000);
        EXPECT_EQ(task->Thread, nullptr);
    }
    task->Timer->Fire();
    EXPECT_FALSE(task->Timer->Enabled());
    ASSERT_NE(task->Thread, nullptr);
    ASSERT_TRUE(waitForEnd(*task));
    // Three changes came in before the timer fired, yet they add up to a single start.
    EXPECT_EQ(log.texts(*task, ltStarted).size(), 1u);
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskStart, AMatchingVolumeArrivalStartsTheTaskAfterAShortWait)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->SmartDetectUse = true;
    task->SmartDetectVolumeInfo = "BACKUP";

    // Same mount path as the next call but another label, so it is the label that decides whether
    // the timer is armed.
    task->MediaArrived("/media/stick", "DATA", "");
    EXPECT_FALSE(task->MediaTimer->Enabled());
    task->MediaArrived("/media/stick", "BACKUP", "");
    ASSERT_TRUE(task->MediaTimer->Enabled());
    EXPECT_EQ(task->MediaTimer->Interval(), 100);
    EXPECT_EQ(task->Thread, nullptr);
    // The run is short enough to start and end within one pass of events, so
    // its copy is what shows that it ran.
    ASSERT_TRUE(fwtest::waitFor([&] { return fs::exists(dst / "a.txt"); }));
    // The copy can appear before the run is over, so its end is awaited too before the task goes
    // out of scope.
    ASSERT_TRUE(waitForEnd(*task));
}
