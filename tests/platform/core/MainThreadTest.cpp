#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/MainThread.h"

namespace {

TEST(MainThread, WorkerCallRunsOnTheMainThreadAndWaits)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerDone{false};
    int value = 0;
    std::thread worker([&] {
        platform::runInMainThread([&] {
            ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            value = 42;
        });
        EXPECT_EQ(value, 42);  // the call has completed when runInMainThread returns
        workerDone = true;
    });
    while (!workerDone) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, PostedCallsRunInOrderLater)
{
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) platform::postToMainThread([&order, i] { order.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, CallFromMainThreadRunsAtOnce)
{
    bool ran = false;
    EXPECT_TRUE(platform::isMainThread());
    platform::runInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Calls made while the program's windows are still loading wait for them,
// keep their order, and the first one made after the release comes last.
TEST(MainThread, HeldCallsWaitForTheReleaseInOrder)
{
    std::vector<int> order;
    platform::holdMainThreadCalls();
    EXPECT_TRUE(platform::callsReachEventLoop());
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) platform::postToMainThread([&order, i] { order.push_back(i); });
    });
    worker.join();
    platform::postToMainThread([&order] { order.push_back(3); });  // the main thread's own, queued too
    QCoreApplication::processEvents();
    EXPECT_TRUE(order.empty());

    platform::releaseHeldMainThreadCalls();
    platform::postToMainThread([&order] { order.push_back(4); });
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // A worker waiting for its call is served once they are released.
    platform::holdMainThreadCalls();
    std::atomic<bool> served{false};
    std::thread waiting([&] { platform::runInMainThread([&] { served = true; }); });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(served);
    platform::releaseHeldMainThreadCalls();
    while (!served) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    waiting.join();

    // One posted to run later keeps its time through the release.
    platform::holdMainThreadCalls();
    std::atomic<bool> late{false};
    const auto posted = std::chrono::steady_clock::now();
    platform::postToMainThreadAfter(std::chrono::milliseconds(60), [&] { late = true; });
    platform::releaseHeldMainThreadCalls();
    while (!late) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(60));
}

}  // namespace
