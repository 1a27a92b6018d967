// The main thread's calls in a program whose application object comes
// later: held calls are served on the main thread until the program says
// so, in order, and a worker waiting for one gets its answer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/MainThread.h"

namespace {

using namespace std::chrono_literals;

TEST(HeldMainThreadCalls, AreServedOnTheMainThreadInOrderUntilTheProgramSaysSo)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const std::thread::id main = std::this_thread::get_id();
    platform::holdMainThreadCalls();
    EXPECT_TRUE(platform::callsReachEventLoop());

    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    int answer = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            platform::postToMainThread([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == main;
                order.push_back(i);
            });
        // Waits until the main thread got to it.
        platform::runInMainThread([&] { answer = 42; });
        platform::postToMainThread([&] { order.push_back(3); });
    });
    platform::serveHeldMainThreadCalls(std::chrono::steady_clock::now() + 30s, [&] { return order.size() == 4; });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(answer, 42);

    // Nothing comes: the serving ends when its time is up.
    const auto start = std::chrono::steady_clock::now();
    platform::serveHeldMainThreadCalls(start + 50ms, [] { return false; });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // What is still waiting at the release runs there, when no application
    // object was made after all; later calls run at once.
    std::thread late([&] { platform::postToMainThread([&] { order.push_back(4); }); });
    late.join();
    EXPECT_EQ(order.size(), 4u);
    platform::releaseHeldMainThreadCalls();
    EXPECT_EQ(order.size(), 5u);
    EXPECT_FALSE(platform::callsReachEventLoop());
    platform::postToMainThread([&] { order.push_back(5); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A call posted to run later is served once due, after calls posted behind
// it; one still waiting at the release runs there.
TEST(HeldMainThreadCalls, ADelayedCallIsServedOnceDue)
{
    using Clock = std::chrono::steady_clock;
    platform::holdMainThreadCalls();
    std::vector<std::string> order;
    Clock::time_point posted;
    Clock::time_point ran;
    std::thread worker([&] {
        posted = Clock::now();
        platform::postToMainThreadAfter(80ms, [&] {
            ran = Clock::now();
            order.push_back("later");
        });
        platform::postToMainThread([&] { order.push_back("now"); });
    });
    platform::serveHeldMainThreadCalls(Clock::now() + 30s, [&] { return order.size() == 2; });
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "later"}));
    EXPECT_GE(ran - posted, 80ms);

    // Not due when the serving ends: it runs at the release.
    platform::postToMainThreadAfter(1h, [&] { order.push_back("at release"); });
    platform::serveHeldMainThreadCalls(Clock::now() + 20ms, [] { return false; });
    EXPECT_EQ(order.size(), 2u);
    platform::releaseHeldMainThreadCalls();
    EXPECT_EQ(order.back(), "at release");
}

}  // namespace
