// Runs in a program without an application object (plain tests,
// command-line tools): the worker ends its run itself and the owner joins it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;
using namespace std::chrono_literals;

namespace {

class TaskThreadWithoutApp : public RunFixture {};

}  // namespace

TEST_F(TaskThreadWithoutApp, EachRunEndsOnceAndTheCountDropsOnlyWhenTheTaskIsFinal)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    putFile(src / "a.txt", "alpha");
    auto task = makeTask();
    std::vector<int> finishedAlerts;
    task->EventAlertsUseDefault = false;
    task->ScheduledAlerts[TAlertEvent::Finish].Dialog = true;
    Alerter().SetDialog([&](const std::string&, TAlertKind kind, const std::string&, const std::string&) {
        finishedAlerts.push_back(kind);
        return mrYes;
    });

    // The same task again and again: freeing the run before must never
    // touch the state of the run after it.
    constexpr int kRuns = 50;
    for (int i = 0; i < kRuns; ++i) {
        startRun(*task);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (RunningThreadCount() != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "run " << i << " never ended";
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(task->Running) << "run " << i;
        ASSERT_EQ(task->Thread, nullptr) << "run " << i;
        ASSERT_EQ(task->Settings(), CurrentSettings()) << "run " << i << " left its settings pinned";
        ASSERT_EQ(log.texts(*task, ltFinished).size(), static_cast<std::size_t>(i + 1)) << log.dump(*task);
    }
    TTaskThread::JoinEndedRuns();
    Alerter().SetDialog(nullptr);

    EXPECT_TRUE(log.texts(*task, ltAborted).empty()) << log.dump(*task);
    EXPECT_EQ(finishedAlerts, std::vector<int>(kRuns, akFinish));
    EXPECT_EQ(log.texts(*task, ltSummary).back().rfind("Log summary: 1 folders; 1 files", 0), 0u) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha");
}
