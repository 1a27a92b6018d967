// The run's one queue of helper work, below the jobs posted to it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>

#include "backup/runner/helpers/HelperQueue.h"

namespace {

// An owner that finishes waits for its own jobs only, however long
// another's takes; what its jobs held is let go by then.
TEST(HelperQueue, AnOwnerFinishesItsOwnJobsOnlyAndWhatTheyHeldIsGone)
{
    THelperQueue queue(2, std::make_shared<THelperTurns>(2));
    const int slow = 0, quick = 0;
    std::latch started(1), release(1);
    std::atomic<bool> slowDone{false};
    queue.Post(&slow, [&](bool) {
        started.count_down();
        release.wait();
        slowDone = true;
    });
    started.wait();  // a helper has it
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = held;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) queue.Post(&quick, [&done, held](bool) { ++done; });
    held.reset();
    queue.Finish(&quick);
    EXPECT_EQ(done, 5);
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(slowDone);
    release.count_down();
    queue.Finish(&slow);
    EXPECT_TRUE(slowDone);
}

// While no helper gets a turn the jobs wait; past a bound the poster does
// its own, and Finish does the rest: nothing waits for a turn forever.
TEST(HelperQueue, JobsNoHelperTakesAreDoneByTheirOwner)
{
    const auto turns = std::make_shared<THelperTurns>(1);
    turns->acquire();  // the helper never gets to work
    {
        THelperQueue queue(1, turns);
        const int owner = 0;
        constexpr int kJobs = 100;
        std::atomic<int> byPoster{0}, done{0};
        for (int i = 0; i < kJobs; ++i)
            queue.Post(&owner, [&](bool helper) {
                byPoster += !helper;
                ++done;
            });
        EXPECT_GE(byPoster, kJobs / 2);  // only a few wait
        queue.Finish(&owner);
        EXPECT_EQ(done, kJobs);
        EXPECT_EQ(byPoster, kJobs);
        turns->release();
    }
}

}  // namespace
