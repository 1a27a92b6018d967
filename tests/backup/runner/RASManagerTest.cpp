// The dial-up manager and a run's dial-up step, against the scripted
// phonebook.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "backup/runner/run/RASManager.h"
#include "backup/runner/run/DialUp.h"
#include "platform/dialup/FakeDialUp.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "platform/core/MainThread.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/support/EventLoopWait.h"

using platform::dialup::FakeDialUp;
using platform::dialup::kServiceMissing;
using runnertest::FakeRunContext;
using Lines = std::vector<std::pair<TLogType, std::string>>;

namespace {

// Keeps only type and text, in logged order, so that a test can compare a run's whole log at once
// and an extra line fails it too.
Lines linesOf(const FakeRunContext& run)
{
    Lines lines;
    for (const auto& line : run.lines) lines.emplace_back(line.type, line.text);
    return lines;
}

class RASManagerTest : public ::testing::Test {
protected:
    RASManagerTest() : manager_(phonebook_)
    {
        phonebook_.addEntry("Office");
        phonebook_.addEntry("Home");
        manager_.OnError = [this](TRASManager&, int error) { errors_.push_back(error); };
    }

    bool timerEnabled()
    {
        QCoreApplication::processEvents();  // the timer is switched on the main thread
        return manager_.TimerEnabled();
    }

    // The manager is built on the phonebook, so the phonebook is declared first: it then exists
    // before the manager and outlives it.
    FakeDialUp phonebook_;
    TRASManager manager_;
    FakeRunContext run_;
    std::vector<int> errors_;
};

}  // namespace

TEST_F(RASManagerTest, RunWithoutAnEntryDialsNothing)
{
    // "[Office]" is refused although Office is in the phonebook, so the brackets alone mark a name
    // as no entry. Not even a query reaches the phonebook.
    for (const std::string entry : {"", "[none]", "[Office]"}) {
        DialUpForRun(manager_, entry, run_);
    }
    EXPECT_TRUE(phonebook_.calls().empty());
    EXPECT_TRUE(run_.lines.empty());
}

TEST_F(RASManagerTest, RunDialsItsEntryAndReportsTheConnection)
{
    DialUpForRun(manager_, "Office", run_);
    EXPECT_EQ(linesOf(run_), (Lines{{ltSummary, "Connecting to Office."}, {ltSummary, "Connection established (Office)."}}));
    EXPECT_EQ(manager_.EntryName(), "Office");
    EXPECT_FALSE(manager_.ConnectionHandle().empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(timerEnabled());
    EXPECT_EQ(manager_.TickCount(), 0);

    // The connection stays up; the next run finds it.
    run_.lines.clear();
    phonebook_.clearCalls();
    DialUpForRun(manager_, "Office", run_);
    EXPECT_EQ(linesOf(run_), (Lines{{ltWarning, "Already connected to RAS (Office). Skipping."}}));
    // rfind with position 0 matches only at the start, so this forbids calls that begin with
    // "dial" and still allows the queries that found the connection.
    for (const std::string& call : phonebook_.calls()) EXPECT_NE(call.rfind("dial", 0), 0u) << call;
}

TEST_F(RASManagerTest, FailedDialIsLoggedAndReleasesWhatItLeft)
{
    // The dial fails with error 4 but leaves a half-open handle. The manager has to hang that
    // handle up exactly once, forget it, and pass the 4 on to OnError unchanged.
    phonebook_.setDialResult("Home", 4, /*leavesHandle=*/true);
    DialUpForRun(manager_, "Home", run_);
    EXPECT_EQ(linesOf(run_), (Lines{{ltSummary, "Connecting to Home."}, {ltError, "Can't connect to Home."}}));
    EXPECT_EQ(errors_, std::vector<int>{4});
    const auto calls = phonebook_.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("hangup /half/", 0) == 0; }), 1);
    EXPECT_TRUE(manager_.ConnectionHandle().empty());
    EXPECT_FALSE(timerEnabled());
}

TEST_F(RASManagerTest, WithoutTheDialUpServiceEveryCallFailsAndTheRunSaysSo)
{
    phonebook_.setMissing(true);
    DialUpForRun(manager_, "Office", run_);
    EXPECT_EQ(linesOf(run_), (Lines{{ltSummary, "Connecting to Office."}, {ltError, "Can't connect to Office."}}));
    EXPECT_EQ(errors_, std::vector<int>{kServiceMissing});
    for (const std::string& call : phonebook_.calls()) EXPECT_NE(call.rfind("dial", 0), 0u) << call;

    // Filled beforehand to show that a failed read empties the list instead of leaving old names
    // in it.
    std::vector<std::string> entries{"stale"};
    EXPECT_FALSE(GetRasPhonebookEntries(phonebook_, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(IsEntryConnected(phonebook_, "Office"));
    EXPECT_FALSE(manager_.IsConnected());
}

TEST_F(RASManagerTest, UnknownEntryKeepsThePreviousOneButARunNeverUsesIt)
{
    DialUpForRun(manager_, "Office", run_);
    ASSERT_TRUE(manager_.IsConnected());

    // The manager keeps its entry and answers for it ...
    manager_.SetEntryName("Nowhere");
    EXPECT_EQ(manager_.EntryName(), "Office");
    EXPECT_TRUE(manager_.IsConnected());

    // ... but a run of another entry is neither told it is connected nor
    // dials the entry of the run before.
    run_.lines.clear();
    // Cleared so that the check below sees only the second run's calls; the first run did dial
    // Office.
    phonebook_.clearCalls();
    DialUpForRun(manager_, "Nowhere", run_);
    EXPECT_EQ(linesOf(run_), (Lines{{ltSummary, "Connecting to Nowhere."}, {ltError, "Can't connect to Nowhere."}}));
    for (const std::string& call : phonebook_.calls()) EXPECT_NE(call.rfind("dial", 0), 0u) << call;
}

TEST_F(RASManagerTest, ActiveNamesCompareExactly)
{
    phonebook_.connect("Office");
    std::vector<std::string> names;
    GetActiveConnectionNames(phonebook_, names);
    EXPECT_EQ(names, std::vector<std::string>{"Office"});
    EXPECT_TRUE(IsEntryConnected(phonebook_, "Office"));
    EXPECT_FALSE(IsEntryConnected(phonebook_, "office"));
    EXPECT_FALSE(IsEntryConnected(phonebook_, ""));

    // The list still holds "Office" from the query above. The result has just two names, so the
    // call replaces the contents and does not append.
    EXPECT_TRUE(GetRasPhonebookEntries(phonebook_, names));
    EXPECT_EQ(names, (std::vector<std::string>{"Office", "Home"}));
}

TEST_F(RASManagerTest, HangUpEndsTheConnectionAndTheTimer)
{
    manager_.SetEntryName("Office");
    manager_.Dial();
    ASSERT_TRUE(manager_.IsConnected());
    ASSERT_TRUE(timerEnabled());
    // Taken while the connection is up, because the expected "hangup" call further down is built
    // from it.
    const std::string handle = manager_.ConnectionHandle();

    manager_.HangUp();
    EXPECT_FALSE(manager_.IsConnected());
    EXPECT_FALSE(timerEnabled());
    // The last call recorded is a query and not the hang-up, which is why the hang-up is looked
    // for in the whole list.
    EXPECT_EQ(phonebook_.calls().back(), "active");
    const auto calls = phonebook_.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "hangup " + handle), calls.end());
}

TEST_F(RASManagerTest, ProgressIsReportedOnlyWhenAsked)
{
    std::vector<std::tuple<int, int, int>> heard;
    manager_.OnConnecting = [&](TRASManager&, int message, int state, int error) { heard.emplace_back(message, state, error); };
    manager_.SetEntryName("Office");
    manager_.Dial();
    EXPECT_TRUE(heard.empty());

    // Ends the first connection so that the second dial starts without one and differs only in
    // DialAsync. The plain dial reported nothing; this one reports its connected state once.
    manager_.HangUp();
    manager_.DialAsync = true;
    manager_.Dial();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_tuple(kRasDialEvent, platform::dialup::kDialConnected, 0));
}

TEST_F(RASManagerTest, TimeoutFiresOnceAfterThatManySeconds)
{
    int fired = 0;
    manager_.OnTimeout = [&](TRASManager&) { ++fired; };
    manager_.SetTimeout(5);
    manager_.SetEntryName("Office");
    manager_.Dial();
    // Ticks are made by hand, one per second, so nothing waits for real time. With a timeout of 5,
    // ticks 1 to 4 stay silent and the fifth fires and sets the timeout back to 0. Ten more ticks
    // fire nothing but still count: 4 + 1 + 10 = 15.
    for (int second = 1; second <= 4; ++second) manager_.TimerTick();
    EXPECT_EQ(fired, 0);
    manager_.TimerTick();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(manager_.Timeout(), 0);
    for (int second = 0; second < 10; ++second) manager_.TimerTick();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(manager_.TickCount(), 15);
}

TEST_F(RASManagerTest, NegativeTimeoutIsRefusedWithAnErrorBox)
{
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    auto previous = platform::ui::installMessageBoxes(boxes);
    // A valid value goes in first, so the check can tell a refused -1, which leaves 30, from one
    // that resets the timeout.
    manager_.SetTimeout(30);
    manager_.SetTimeout(-1);
    // The former boxes go back before the checks, since a failing ASSERT returns at once and would
    // leave the fake installed for later tests.
    platform::ui::installMessageBoxes(previous);
    EXPECT_EQ(manager_.Timeout(), 30);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "RASManager: Invalid Timeout value (0..MaxInt)");
    EXPECT_EQ(boxes->shown[0].icon, platform::ui::MessageIcon::Error);
    EXPECT_EQ(boxes->shown[0].buttons, platform::ui::MessageButtons::Ok);
}

TEST_F(RASManagerTest, TwoRunsDialOneAfterTheOtherAndTheTimerNeverWaitsForThem)
{
    std::promise<void> officeDialling, releaseOffice;
    auto dialling = officeDialling.get_future();
    auto release = releaseOffice.get_future().share();
    // The hook holds the Office dial until the test releases it and lets Home pass. A promise can
    // be set only once, so Office may be dialled only once here.
    phonebook_.setDialHook([&](const std::string& name) {
        if (name != "Office") return;
        officeDialling.set_value();
        release.wait();
    });

    FakeRunContext officeRun, homeRun;
    std::thread office([&] { DialUpForRun(manager_, "Office", officeRun); });
    // The second run starts only when the first is known to be inside its dial, which fixes the
    // order of the two.
    dialling.wait();
    std::thread home([&] { DialUpForRun(manager_, "Home", homeRun); });

    // The main thread's tick goes on while a run holds the dial.
    auto tick = std::async(std::launch::async, [&] { manager_.TimerTick(); });
    // The wait is bounded and its result only noted. It is checked after both joins, because
    // leaving the test with a thread still joinable would end the program.
    const bool tickReturned = tick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the second run a chance to cut in
    const auto callsWhileDialling = phonebook_.calls();
    releaseOffice.set_value();
    office.join();
    home.join();
    EXPECT_TRUE(tickReturned);

    // The second run did not even set its entry while the first one dialled.
    EXPECT_EQ(callsWhileDialling.back(), "dial Office");
    EXPECT_EQ(linesOf(officeRun).back(), (std::pair<TLogType, std::string>{ltSummary, "Connection established (Office)."}));
    EXPECT_EQ(linesOf(homeRun).back(), (std::pair<TLogType, std::string>{ltSummary, "Connection established (Home)."}));
    // Home went second, so its entry is the one that remains.
    EXPECT_EQ(manager_.EntryName(), "Home");
}

TEST_F(RASManagerTest, AHandlerThatWaitsForTheMainThreadLeavesItsQueriesFree)
{
    // The handler asks the main thread, as a message box would, while the
    // main thread asks the manager; with the dial's lock held both would wait.
    phonebook_.setDialResult("Home", 4);
    // Atomic because the dialling thread sets it while this thread polls it. The other flag is
    // written on the main thread, which also reads it.
    std::atomic<bool> inHandler{false};
    bool mainThreadAnswered = false;
    manager_.OnError = [&](TRASManager&, int) {
        // Set before the request to the main thread: the handler waits there, and a flag set
        // afterwards would not be seen by the loop below.
        inHandler = true;
        platform::runInMainThread([&] { mainThreadAnswered = true; });
    };

    FakeRunContext run;
    std::thread dialling([&] { DialUpForRun(manager_, "Home", run); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sleeps without running events, so the handler's request stays unanswered and the handler is
    // still waiting when the queries below are made.
    while (!inHandler && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inHandler);

    EXPECT_FALSE(manager_.IsConnected());
    EXPECT_EQ(manager_.EntryName(), "Home");
    EXPECT_EQ(manager_.ConnectionHandle(), "");
    // Hanging up must get through as well while the handler is waiting, not just the queries.
    manager_.HangUp();
    // Here the main thread at last serves the handler's request. This has to come before the join,
    // as the dialling thread cannot finish until its handler returns.
    EXPECT_TRUE(fwtest::waitFor([&] { return mainThreadAnswered; }));
    dialling.join();
    EXPECT_EQ(linesOf(run).back(), (std::pair<TLogType, std::string>{ltError, "Can't connect to Home."}));
}
