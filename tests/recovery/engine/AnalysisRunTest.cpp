// Analysis runs on their threads: the file-system analysis of the FAT and
// NTFS fixtures, the full analysis, stopping (with and without the confirm
// question) and the queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "recovery/engine/common/App.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/common/StringTable.h"
#include "tests/recovery/engine/AnalysisTestSupport.h"

namespace recovery {
namespace {

using platform::ui::MessageAnswer;

// The root's id depends on the file system: 0 for the fat12 and fat16 fixtures, 2 for fat32 and 5
// for ntfs.
struct FixtureCase {
    const char* name;
    std::int32_t rootId;
};

class FileSystemAnalysisTest : public AnalysisFixture, public ::testing::WithParamInterface<FixtureCase> {};

// Follows one run from start to end: the volume becomes the current and explored one at the start,
// and after the join the store, the counters, the messages and the log must agree with each other.
TEST_P(FileSystemAnalysisTest, ListsTheTreeOnItsThreadAndReportsItsEnd)
{
    const auto [name, rootId] = GetParam();
    auto volume = openFixture(name);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(volume->StartFileSystemAnalysis());
    EXPECT_EQ(computer_.CurrentVolume(), volume);
    EXPECT_EQ(computer_.ExploredVolume(), volume);
    // The start returns while the thread works, so everything below has to wait for the join;
    // before it the store and the counters may still change.
    volume->JoinAnalysisThreads();

    EXPECT_EQ(volume->state.load(), kStateReady);
    EXPECT_EQ(volume->store.RootFolderId(), rootId);
    const auto reader = volume->FileSystem();
    EXPECT_EQ(reader->RootObject().id, rootId);
    EXPECT_EQ(reader->RootObject().parentId, volume->root.id);
    // Compares addresses: the store refers to the reader's and the volume's own objects and not to
    // copies of them.
    EXPECT_EQ(volume->store.FindById(rootId), &reader->RootObject());
    EXPECT_EQ(volume->store.FindById(volume->root.id), &volume->root);
    EXPECT_EQ(window_->MessagesWithId(kMsgFileSystemAnalysisDone).size(), 1u);
    EXPECT_EQ(window_->MessagesWithId(kMsgStatusText).at(0).wParam, 57211u);

    const auto [folders, files] = storedCounts(*volume);
    EXPECT_GT(files, 5);
    EXPECT_EQ(volume->foldersByFileSystem.load(), folders);
    EXPECT_EQ(volume->filesByFileSystem.load(), files);
    const auto log = lines();
    const auto begun = std::ranges::find(log, "Beginning file system analysis.");
    ASSERT_NE(begun, log.end());
    // The beginning line and at least two more, so that the duration and the result read below
    // come after it.
    ASSERT_GE(log.end() - begun, 3);
    // Only the start of the line is compared, as the seconds vary from run to run.
    EXPECT_TRUE(log[log.size() - 2].starts_with("Analysis duration: 0 minute(s), "));
    EXPECT_EQ(log.back(), Format("Analysis completed. Found %d folder(s) and %d file(s).", folders, files));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FileSystemAnalysisTest,
                         ::testing::Values(FixtureCase{"fat12", 0}, FixtureCase{"fat16", 0},
                                           FixtureCase{"fat16-4k", 0}, FixtureCase{"fat32", 2},
                                           FixtureCase{"ntfs", 5}, FixtureCase{"ntfs-4k", 5}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "fat16-4k" becomes "fat16_4k".
                             std::string n = info.param.name;
                             std::ranges::replace(n, '-', '_');
                             return n;
                         });

TEST_F(AnalysisFixture, AVolumeWithoutAFileSystemIsSkippedWithZeroCounts)
{
    // One mebibyte of zeros, in which the boot sector analysis finds nothing to recognise. The run
    // still goes through to its normal end, with the result line and the message to the window.
    auto volume = memoryVolume(std::vector<std::uint8_t>(1 << 20, 0));
    volume->AnalyseBootSector();
    ASSERT_TRUE(volume->StartFileSystemAnalysis());
    volume->JoinAnalysisThreads();
    const auto log = lines();
    // Guards the index three from the end in the next line.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "No file system detected! File system analysis skipped.");
    EXPECT_EQ(log.back(), "Analysis completed. Found 0 folder(s) and 0 file(s).");
    EXPECT_EQ(window_->MessagesWithId(kMsgFileSystemAnalysisDone).size(), 1u);
    // Only the volume's own root is listed.
    EXPECT_EQ(volume->store.Count(), 1u);
}

TEST_F(AnalysisFixture, AFullAnalysisRunsBothPartsAndEndsTheRun)
{
    // Makes the sector search follow the file system analysis. The confirm question is switched on
    // as well, so the empty list of message boxes at the end shows that a run ending by itself
    // never asks.
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    auto volume = openFixture("fat16");
    computer_.StartAnalysis(volume);
    EXPECT_EQ(computer_.SelectedVolume(), volume);
    // This message is the last of the three ends, but it comes from the run's own thread, which
    // may still be finishing; hence the join after it.
    ASSERT_TRUE(waitForMessage(kMsgAnalysisStopped));
    volume->JoinAnalysisThreads();

    std::vector<std::uint32_t> ends;
    // Picks the three end messages out of all that were sent, keeping their order: the file system
    // part, the sector part, then the run.
    for (const auto& m : window_->Messages())
        if (m.id == kMsgFileSystemAnalysisDone || m.id == kMsgSectorAnalysisDone || m.id == kMsgAnalysisStopped)
            ends.push_back(m.id);
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{kMsgFileSystemAnalysisDone, kMsgSectorAnalysisDone,
                                                 kMsgAnalysisStopped}));
    EXPECT_EQ(window_->MessagesWithId(kMsgAnalysisStopped).at(0).object, volume.get());
    const auto log = lines();
    EXPECT_EQ(log.front(), "Initializing drive fat16.img");
    EXPECT_EQ(log.back(), "Analysis of fat16.img completed");
    EXPECT_NE(std::ranges::find(log, "Starting drive sector analysis, searching for lost files."), log.end());
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_EQ(volume->state.load(), kStateReady);
    EXPECT_TRUE(computer_.AnalysisQueue().empty());
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
}

TEST_F(AnalysisFixture, AFullAnalysisOfAVolumeThatCannotBeOpenedEndsAfterItsFirstLine)
{
    // Creating the volume from a path that does not exist succeeds; the failure comes in the run.
    // That must still send its stop message, clear the flag and empty the queue, or no other run
    // could start.
    auto volume = CVolume::FromPath(dir_ / "missing.img", kImageVolume);
    computer_.Adopt(*volume);
    computer_.StartAnalysis(volume);
    ASSERT_TRUE(waitForMessage(kMsgAnalysisStopped));
    volume->JoinAnalysisThreads();
    const auto log = lines();
    EXPECT_EQ(log.front(), "Initializing drive missing.img");
    // Rules out the lines of the later steps, among them the duration and the "Analysis of ...
    // completed" that ends a normal run.
    for (const auto& line : log) {
        EXPECT_FALSE(line.starts_with("Analysis")) << line;
        EXPECT_EQ(line.find("file system"), std::string::npos) << line;
    }
    // The run is over: the next one may start.
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_TRUE(computer_.AnalysisQueue().empty());
    EXPECT_TRUE(window_->MessagesWithId(kMsgFileSystemAnalysisDone).empty());
}

TEST_F(AnalysisFixture, StartAnalysisQueuesEachVolumeOnceWhileARunGoes)
{
    auto first = memoryVolume(std::vector<std::uint8_t>(4096, 0));
    auto second = memoryVolume(std::vector<std::uint8_t>(4096, 0));
    auto busy = memoryVolume(std::vector<std::uint8_t>(4096, 0));
    busy->state = kStateAnalysing;
    // Setting the flag by hand stands in for a run, so StartAnalysis only queues and no thread is
    // started.
    app_.Analysis().running = 1;  // another run goes
    computer_.StartAnalysis(first);
    computer_.StartAnalysis(second);
    computer_.StartAnalysis(first);
    computer_.StartAnalysis(busy);
    // Four calls leave two entries: the second call for first is dropped as a duplicate, and busy
    // is refused because its state says it is being analysed.
    EXPECT_EQ(computer_.AnalysisQueue(), (std::vector<std::shared_ptr<CVolume>>{first, second}));
    EXPECT_FALSE(first->analyseThread.Running());
    EXPECT_NE(computer_.SelectedVolume(), first);

    app_.Analysis().running = 0;
    // Takes only the named volume out of the queue; second keeps its place.
    computer_.StopAnalysis(first, true);
    EXPECT_EQ(computer_.AnalysisQueue(), (std::vector<std::shared_ptr<CVolume>>{second}));
}

// A full analysis with the search, stopped by the memory volume itself after
// some reads: the search ends, the run ends on its thread.
TEST_F(AnalysisFixture, ClearingTheRunningFlagEndsAFullAnalysis)
{
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    app_.Settings().Set(SettingsInt::SearchBlockSize, 4096);
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    // Four mebibytes at 4096 bytes a block are 1024 blocks, so a search that ignored the flag
    // would go far beyond the 30 reads allowed below.
    auto source = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(4 << 20, 0));
    // Atomic because the interceptor counts on the analysis thread while the test reads the number
    // on its own.
    std::atomic<int> reads{0};
    source->SetInterceptor([&](std::uint64_t, std::size_t) -> std::optional<SourceRead> {
        // Clears the flag once, at the twentieth read. The empty result then lets the read itself
        // go on as usual.
        if (++reads == 20) app_.Analysis().running = 0;
        return std::nullopt;
    });
    auto volume = volumeOver(source, 4 << 20);
    computer_.StartAnalysis(volume);
    ASSERT_TRUE(waitForMessage(kMsgAnalysisStopped));
    volume->JoinAnalysisThreads();

    EXPECT_LT(reads.load(), 30);
    EXPECT_EQ(volume->state.load(), kStateReady);
    // A search that was cut short reports its end like a full one.
    EXPECT_EQ(window_->MessagesWithId(kMsgSectorAnalysisDone).size(), 1u);
    EXPECT_EQ(std::ranges::count(lines(), "Analysis of memory completed"), 1);
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
}

// A read that blocks until the test lets it go.
class Gate {
public:
    // Announces that the caller has arrived, then sleeps until Open(). The wait releases the
    // mutex, so the other methods can get in meanwhile. The gate stays open once opened, and a
    // later call would pass straight through.
    void Block()
    {
        std::unique_lock lock(mutex_);
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Returns false if nobody arrives within 60 seconds. As the flag is tested before sleeping, an
    // arrival before this call is not missed.
    bool WaitUntilBlocked()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return blocked_; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Serves both directions, arrival and opening; each waiter tests its own flag on waking, so a
    // notification meant for the other does no harm.
    std::condition_variable changed_;
    bool blocked_ = false;
    bool open_ = false;
};

// Holds the run inside its tenth read and stops it twice: a No must change nothing, a Yes must end
// the run for the program even though its thread cannot leave the read yet.
TEST_F(AnalysisFixture, StopAsksFirstAndLogsTheEndOnceWhenTheRunIsStuckInARead)
{
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    app_.Settings().Set(SettingsInt::SearchBlockSize, 4096);
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    Gate gate;
    auto source = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(4 << 20, 0));
    std::atomic<int> reads{0};
    source->SetInterceptor([&](std::uint64_t, std::size_t) -> std::optional<SourceRead> {
        if (++reads == 10) gate.Block();
        return std::nullopt;
    });
    auto volume = volumeOver(source, 4 << 20);
    computer_.StartAnalysis(volume);
    // Without this wait the stop could come before the run has reached the blocking read.
    ASSERT_TRUE(gate.WaitUntilBlocked());

    // Queued first, because StopAnalysis asks and takes its answer within the call.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    EXPECT_FALSE(computer_.StopAnalysis(volume, false));
    EXPECT_EQ(app_.Analysis().running.load(), 1);
    // The volume being analysed stays in the queue during its run, so one entry is left after the
    // No.
    EXPECT_EQ(computer_.AnalysisQueue().size(), 1u);
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(prompt_->MessageBoxes()[0].caption, "Confirmation");
    EXPECT_EQ(prompt_->MessageBoxes()[0].text, "Are you sure you want to stop scanning?");
    EXPECT_EQ(prompt_->MessageBoxes()[0].buttons, platform::ui::MessageButtons::YesNo);

    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    EXPECT_TRUE(computer_.StopAnalysis(volume, false));  // gives up waiting: the read still blocks
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_EQ(volume->state.load(), kStateReady);
    EXPECT_TRUE(computer_.AnalysisQueue().empty());
    // The stop itself has logged the end here, while the thread is still blocked.
    EXPECT_EQ(std::ranges::count(lines(), "Analysis of memory completed"), 1);

    // Must come before the join, which would otherwise wait for ever. The thread also uses gate
    // and reads by reference, so it has to end before they go out of scope. On its way out it must
    // not log the end again, hence the second count of 1.
    gate.Open();
    ASSERT_TRUE(waitForMessage(kMsgAnalysisStopped));
    volume->JoinAnalysisThreads();
    EXPECT_EQ(std::ranges::count(lines(), "Analysis of memory completed"), 1);
    EXPECT_EQ(prompt_->MessageBoxes().size(), 2u);
}

// The option, the caller's wish and the state of the run on one side, and whether a question is
// expected on the other.
struct ConfirmCase {
    const char* what;
    std::int32_t option;
    bool noConfirm;
    bool finished;
    bool asked;
};

class StopConfirmTest : public AnalysisFixture, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(StopConfirmTest, AsksOnlyWhileTheRunHasWorkLeft)
{
    const auto c = GetParam();
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, c.option);
    auto volume = memoryVolume(std::vector<std::uint8_t>(4096, 0));
    // No thread is started; the flag alone makes the volume look as if its run were going.
    app_.Analysis().running = 1;
    volume->runFinished = c.finished;
    // Queued in every case and left unused where nothing is asked. The stop succeeds either way,
    // so only the number of boxes tells the cases apart.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    EXPECT_TRUE(computer_.StopAnalysis(volume, c.noConfirm));
    EXPECT_EQ(prompt_->MessageBoxes().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_EQ(lines().back(), "Analysis of memory completed");
}

// Each later case changes one condition of the first: the run has finished, the caller wants no
// question, or the option is off. One of these is enough to suppress the question.
INSTANTIATE_TEST_SUITE_P(Cases, StopConfirmTest,
                         ::testing::Values(ConfirmCase{"Running", 1, false, false, true},
                                           ConfirmCase{"AfterTheNormalEnd", 1, false, true, false},
                                           ConfirmCase{"NoConfirm", 1, true, false, false},
                                           ConfirmCase{"OptionOff", 0, false, false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(AnalysisFixture, StoppingAfterAWizardScanAsksNothing)
{
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    auto volume = openFixture("fat12");
    ASSERT_TRUE(volume->StartFileSystemAnalysis());
    // Waits for the message instead of joining, so that the stop comes at the moment the window
    // would make it, when the thread may not have returned yet.
    ASSERT_TRUE(waitForMessage(kMsgFileSystemAnalysisDone));
    // The wizard's handler of the end, while the flag is still set.
    EXPECT_TRUE(computer_.StopAnalysis(volume, false));
    volume->JoinAnalysisThreads();
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
    // The file system analysis alone does not end the run; the stop logs this line, and only once.
    EXPECT_EQ(std::ranges::count(lines(), "Analysis of fat12.img completed"), 1);
}

}  // namespace
}  // namespace recovery
