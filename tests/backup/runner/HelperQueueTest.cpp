// The run's one queue of helper work, below the jobs posted to it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>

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

// A job that throws is done all the same, on the poster's thread or on a
// helper: its owner's Finish returns (throwing what the job threw, once),
// the other jobs are done, and no helper takes the program down with it.
TEST(HelperQueue, AJobThatThrowsReachesItsOwnersFinish)
{
    struct Case {
        const char* name;
        int threads;
        bool turnsHeld;  // no helper gets to work: Finish does the jobs
    };
    for (const Case& c : {Case{"done by its poster at once", 0, false}, Case{"done by its owner's Finish", 1, true},
                          Case{"done by a helper", 2, false}}) {
        SCOPED_TRACE(c.name);
        const bool onHelper = c.threads > 0 && !c.turnsHeld;
        const auto turns = c.threads > 0 ? std::make_shared<THelperTurns>(c.threads) : nullptr;
        if (c.turnsHeld) turns->acquire();
        {
            THelperQueue queue(c.threads, turns);
            const int owner = 0, other = 0;
            std::atomic<int> done{0};
            std::atomic<bool> byHelper{false};
            std::latch thrown(1);
            queue.Post(&owner, [&](bool helper) {
                byHelper = helper;
                thrown.count_down();
                throw std::runtime_error("job failed");
            });
            // A helper has it; it throws before Finish looks.
            if (onHelper) thrown.wait();
            for (int i = 0; i < 3; ++i) queue.Post(&owner, [&](bool) { ++done; });
            queue.Post(&other, [&](bool) { ++done; });
            try {
                queue.Finish(&owner);
                ADD_FAILURE() << "Finish did not throw";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "job failed");
            }
            EXPECT_EQ(byHelper, onHelper);
            queue.Finish(&other);
            EXPECT_EQ(done, 4);
            // Told once: the owner goes on afresh.
            queue.Post(&owner, [&](bool) { ++done; });
            EXPECT_NO_THROW(queue.Finish(&owner));
            EXPECT_EQ(done, 5);
            // An owner that goes without a word (a destructor) lets it go.
            queue.Post(&owner, [](bool) { throw std::runtime_error("job failed again"); });
            queue.FinishQuietly(&owner);
            EXPECT_NO_THROW(queue.Finish(&owner));
            if (c.turnsHeld) turns->release();
        }
    }
}

}  // namespace
