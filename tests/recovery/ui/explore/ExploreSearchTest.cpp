// The explore view's search thread over a large store: results in store
// order, the stop flag, a cleared store, the "No files found" box, and
// Close or the view's end joining a running search.

#include <chrono>
#include <thread>

#include "platform/ui/FakeMessageBoxes.h"
#include "tests/recovery/ui/explore/ExploreTestSupport.h"

namespace recovery::ui::explore_test {
namespace {

// Runs the explore rules' search on its own thread over 100000 stored objects, enough for a stop,
// a clear or a close to land while it is still going. Each test sets find_.matcher before the
// start, because the search thread calls it for the objects it tests. finish() then waits for the
// numbered end message and hands it to the rules on the test's thread, where the box is shown and
// the search button comes back.
constexpr std::int32_t kObjects = 100000;

// Fills the store with ids 100 to 100099, all below the root folder with id 5, and swaps the
// message boxes for fakes that only record what they were asked to show.
class ExploreSearch : public ExploreRulesFixture {
protected:
    void SetUp() override
    {
        previous_ = platform::ui::installMessageBoxes(boxes_);
        volume_ = storeVolume();
        for (std::int32_t id = 100; id < 100 + kObjects; ++id) {
            auto object = std::make_unique<FoundObject>();
            object->id = id;
            object->parentId = 5;
            volume_->store.Insert(std::move(object), true);
        }
        // Synthetic items (negative identifiers) are never tested.
        auto lost = std::make_unique<FoundObject>();
        lost->id = found_ids::kParentOfLostFolders;
        volume_->store.Insert(std::move(lost), true);
    }

    void TearDown() override { platform::ui::installMessageBoxes(previous_); }

    // Waits for the end message of the search `number` (counted from 1) and
    // hands every message that came to the rules.
    void finish(std::uint64_t number = 1)
    {
        // The limit makes a lost end message show up as failed checks instead of a test that never
        // ends.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const auto arrived = [&] {
            return std::ranges::any_of(host_.SelfMessages(), [&](const AppMessage& m) { return m.wParam == number; });
        };
        while (!arrived() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const AppMessage& message : host_.SelfMessages()) rules_->HandleMessage(message);
        // The search thread writes to this queue as well, so it is emptied under the host's lock.
        // Dropping the handled messages keeps them away from a later finish().
        std::lock_guard lock(host_.mutex);
        host_.toSelf.clear();
    }

    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previous_;
    std::shared_ptr<CVolume> volume_;
};

TEST_F(ExploreSearch, ResultsComeInStoreOrderAndSearchIsDisabledWhileItRuns)
{
    find_.matcher = [](const FoundObject& o) { return o.id % 7 == 0; };
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgStartSearch}));
    finish();
    const auto rows = find_.results.Rows();
    ASSERT_FALSE(rows.empty());
    std::int32_t expected = 105;  // the first multiple of 7 from 100
    for (const FoundObject* row : rows) {
        ASSERT_EQ(row->id, expected);
        expected += 7;
    }
    // After the loop, expected is the last row plus 7. The largest match is 100093, which leaves
    // 100100. Had that row been missed, 100093 would fail the comparison with 100093.
    EXPECT_GT(expected, 100 + kObjects - 7);
    EXPECT_EQ(find_.tested.load(), static_cast<std::size_t>(kObjects) + 1);  // and the root folder
    // Disabled once at the start and enabled once at the end, with no change in between.
    EXPECT_EQ(find_.searchEnabled, (std::vector{false, true}));
    EXPECT_FALSE(find_.results.BusyFlag().load());
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_FALSE(rules_->SearchRunning());
}

TEST_F(ExploreSearch, TheStopFlagEndsItEarly)
{
    find_.matcher = [this](const FoundObject&) {
        // The counter is raised before the matcher is called, so the flag is set during test
        // number 1000. That object is still added as a result, and no other is tested after it.
        if (find_.tested.load() == 1000) find_.results.StopFlag() = true;
        return true;
    };
    rules_->StartSearch();
    finish();
    EXPECT_EQ(find_.tested.load(), 1000u);
    EXPECT_EQ(find_.results.Count(), 1000u);
}

TEST_F(ExploreSearch, AClearedStoreEndsItAtTheNextBatch)
{
    std::atomic<bool> started{false};
    find_.matcher = [&](const FoundObject&) {
        started = true;
        // At 20 microseconds or more for each object a full pass takes at least two seconds, so
        // the Clear comes well before its end.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        return false;
    };
    rules_->StartSearch();
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    volume_->store.Clear();  // waits for the batch that holds the shared lock
    finish();
    EXPECT_LT(find_.tested.load(), static_cast<std::size_t>(kObjects));
}

TEST_F(ExploreSearch, NothingFoundShowsTheBoxOnceEvenWhenASearchWasReplaced)
{
    find_.matcher = [](const FoundObject&) { return false; };
    rules_->StartSearch();
    rules_->StartSearch();  // stops and joins the first; its end is ignored
    // Waits for the second search by its number. An end message of the first is handed over too,
    // but must not show a second box.
    finish(2);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, "No files found");
    EXPECT_EQ(boxes_->shown[0].caption, "Search");
    EXPECT_EQ(boxes_->shown[0].owner, reinterpret_cast<platform::ui::WindowHandle>(2));
    EXPECT_EQ(find_.searchEnabled.back(), true);
}

TEST_F(ExploreSearch, CloseAndTheViewsEndJoinARunningSearch)
{
    std::atomic<bool> started{false};
    find_.matcher = [&](const FoundObject&) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    rules_->ShowPanes(explore_layouts::kFind, false);
    rules_->StartSearch();
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgCloseSearch}));
    EXPECT_FALSE(rules_->SearchRunning());
    EXPECT_EQ(rules_->CurrentLayout(), explore_layouts::kFolder);
    EXPECT_LT(find_.tested.load(), static_cast<std::size_t>(kObjects));

    // Lowered again so that the wait below is for the second search, not for what the first one
    // left behind.
    started = false;
    rules_->StartSearch();
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The matcher refers to locals of this test, so the destructor has to join the thread. A
    // thread that lived on would use them after they are gone.
    rules_.reset();
    // Twice the object count bounds both searches together, so the check holds whether or not the
    // counter starts again at zero.
    EXPECT_LT(find_.tested.load(), static_cast<std::size_t>(2 * kObjects));
}

}  // namespace
}  // namespace recovery::ui::explore_test
