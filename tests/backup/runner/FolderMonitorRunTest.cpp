// The folder-change trigger against real runs and inotify: what a run
// writes into the folders its task watches (stored files, folders, index
// files, its log) starts no run; another program's change, during the run or
// after it, does.

#include <gtest/gtest.h>

#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/EventLoopWait.h"

using namespace runnertest;
using namespace std::chrono_literals;

namespace {

class FolderMonitorRun : public RunFixture {
protected:
    FolderMonitorRun()
    {
        InstallTaskStart();
        InstallTaskLogger({});
    }
    ~FolderMonitorRun() override
    {
        UninstallTaskStart();
        SetTaskLogSinkFactory({});
    }

    // A synchronising task watching file names, sizes and dates, whose log
    // lies in its own source folder; a change starts it after 30 s.
    std::unique_ptr<TTask> makeWatchingTask()
    {
        auto task = makeTask();
        task->ID = "{SYNC-TASK}";
        task->TaskAction = taSynchronize;
        task->LogUseDefault = false;
        task->LogFileName = str(src / "Vellumkeep.log");
        TTaskFoldersMonitor& monitor = *task->FoldersMonitor;
        monitor.Use = monitor.MonitorFileName = monitor.MonitorSize = monitor.MonitorLastWrite = true;
        monitor.DoWait = true;
        monitor.WaitSeconds = 30;
        task->UpdateFoldersMonitor();
        return task;
    }

    // Runs the task as its delayed start would, once the change that armed
    // it is over, and waits for the run's end; false when no start was due.
    bool runDueStart(TTask& task)
    {
        settle();
        if (!task.Timer->Enabled()) return false;
        task.Timer->Fire();
        EXPECT_TRUE(task.HeldByRun());
        EXPECT_TRUE(waitForEnd(task));
        return true;
    }

    // Long enough for the last changes to be read and judged.
    static void settle() { pumpEvents(500ms); }
};

TEST_F(FolderMonitorRun, ASynchronisingRunDoesNotStartItself)
{
    auto task = makeWatchingTask();
    putFile(src / "sub" / "a.txt", "from the source");
    putFile(dst / "b.txt", "from the destination");
    ASSERT_TRUE(fwtest::waitFor([&] { return task->Timer->Enabled(); })) << "the user's own change";
    task->Timer->SetEnabled(false);
    settle();
    task->Timer->SetEnabled(false);

    // First run: both ways, a folder made, index files in both roots.
    task->Run(true);
    ASSERT_TRUE(waitForEnd(*task));
    settle();
    ASSERT_TRUE(fs::exists(dst / "sub" / "a.txt"));
    ASSERT_TRUE(fs::exists(src / "b.txt"));
    ASSERT_TRUE(fs::exists(src / task->GetIndexFileName()));
    ASSERT_TRUE(fs::exists(dst / task->GetIndexFileName()));
    EXPECT_FALSE(task->Timer->Enabled()) << fwtest::readFile(src / "Vellumkeep.log");

    // A change of the user's: one run, which copies it and starts no other.
    putFile(src / "sub" / "a.txt", "changed by the user, longer", kBaseTime + 100);
    ASSERT_TRUE(fwtest::waitFor([&] { return task->Timer->Enabled(); }));
    ASSERT_TRUE(runDueStart(*task));
    settle();
    EXPECT_EQ(fwtest::readFile(dst / "sub" / "a.txt"), "changed by the user, longer");
    EXPECT_FALSE(task->Timer->Enabled()) << fwtest::readFile(src / "Vellumkeep.log");
}

TEST_F(FolderMonitorRun, AnotherProgramsChangeDuringOrAfterARunStillStartsIt)
{
    auto task = makeWatchingTask();
    putFile(src / "a.txt", "a");
    task->Run(true);
    ASSERT_TRUE(waitForEnd(*task));
    settle();
    task->Timer->SetEnabled(false);

    // During the run: held at its start under Global Suspend while another
    // program writes into the destination.
    setSettings([](TGlobalSettings& s) { s.Suspend = true; });
    task->Run(true);
    ASSERT_TRUE(task->HeldByRun());
    putFile(dst / "other.txt", "written meanwhile");
    pumpEvents(200ms);
    EXPECT_FALSE(task->Timer->Enabled()) << "a change during the run waits for its end";
    setSettings([](TGlobalSettings& s) { s.Suspend = false; });
    task->ApplyGlobalSuspend();
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(fwtest::waitFor([&] { return task->Timer->Enabled(); })) << "and then starts the task";

    // The run that follows copies what the other program wrote and is quiet.
    ASSERT_TRUE(runDueStart(*task));
    settle();
    EXPECT_TRUE(fs::exists(src / "other.txt"));
    EXPECT_FALSE(task->Timer->Enabled());

    // After the run: a file the run stored, changed by somebody else.
    putFile(src / "other.txt", "changed afterwards", kBaseTime + 100);
    EXPECT_TRUE(fwtest::waitFor([&] { return task->Timer->Enabled(); }));
}

}  // namespace
