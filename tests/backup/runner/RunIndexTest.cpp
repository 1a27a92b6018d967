// The run's index on its own, over a scripted store: what a failed flush
// does to later saves and to what the journals noted before it.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "backup/runner/files/DestinationFolders.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/index/IndexJournal.h"
#include "backup/runner/index/IndexJournals.h"
#include "backup/runner/index/RunIndex.h"
#include "backup/runner/index/StoredChanges.h"
#include "tests/backup/runner/StorageTestSupport.h"

using namespace runnertest;

namespace {

// Index files lie in the side's root; flushes answer as scripted, then
// "flushed".
class ScriptedStore : public TIndexStore {
public:
    ScriptedStore(fs::path forwardRoot, fs::path backwardRoot)
        : forward_(std::move(forwardRoot)), backward_(std::move(backwardRoot))
    {
    }

    std::deque<TStoredFlush> flushes;
    int stored = 0;

    TStoredFlush FlushStored(TIndexSide) override
    {
        if (flushes.empty()) return TStoredFlush::Flushed;
        const TStoredFlush next = flushes.front();
        flushes.pop_front();
        return next;
    }
    bool FetchIndexFile(const std::string& name, std::string& path, TIndexSide side) override
    {
        path = str(root(side) / name);
        return true;
    }
    bool PrepareIndexUpload(const std::string&, std::string&, TIndexSide) override { return true; }
    bool StoreIndexFile(const std::string& file, TIndexSide side) override
    {
        ++stored;
        fs::copy_file(file, root(side) / fs::path(file).filename(), fs::copy_options::overwrite_existing);
        fs::remove(file);
        return true;
    }
    bool DeleteIndexFile(TIndexSide) override { return false; }

private:
    const fs::path& root(TIndexSide side) const { return side == TIndexSide::Forward ? forward_ : backward_; }

    fs::path forward_;
    fs::path backward_;
};

class RunIndexTest : public StorageFixture {
protected:
    RunIndexTest() { task.TaskAction = taSynchronize; }

    // The index with the journals a local storage gives it.
    struct Journalled {
        explicit Journalled(RunIndexTest& test) : changes(test.task), index(test.task, test.run, test.store)
        {
            index.KeepJournals(std::make_unique<TIndexJournals>(
                test.task, test.run, folders, changes,
                [&test](TIndexSide side) { return str(side == TIndexSide::Forward ? test.dst : test.src); },
                [this] { return index.Flush(TIndexSide::Forward); }));
        }
        TDestinationFolders folders;
        TStoredChanges changes;
        TRunIndex index;
    };

    ScriptedStore store{dst, src};
};

// Once a flush failed no index is saved for the rest of the run, even
// where a later flush says all is well: what was lost stays lost.
TEST_F(RunIndexTest, AFailedFlushRefusesEveryLaterSave)
{
    const struct {
        const char* name;
        std::deque<TStoredFlush> flushes;
        bool saved;
    } cases[] = {
        {"flushed", {TStoredFlush::Flushed, TStoredFlush::Flushed}, true},
        {"nothing to flush", {TStoredFlush::Nothing, TStoredFlush::Nothing}, true},
        {"the first failed", {TStoredFlush::Lost, TStoredFlush::Flushed}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(indexFile());
        store.stored = 0;
        store.flushes = c.flushes;
        TRunIndex index(task, run, store);
        index.Record(str(dst / "a.txt"), TIndexSide::Forward, {true, 1, 45000.5, 1});
        EXPECT_EQ(index.Save(run.workFolder, TIndexSide::Forward), c.saved);
        index.Record(str(dst / "b.txt"), TIndexSide::Forward, {true, 1, 45000.5, 1});
        EXPECT_EQ(index.Save(run.workFolder, TIndexSide::Forward), c.saved);
        EXPECT_EQ(index.StoredLost(), !c.saved);
        EXPECT_EQ(store.stored, c.saved ? 2 : 0);
        EXPECT_EQ(fs::exists(indexFile()), c.saved);
    }
}

// What the journal noted before a flush failed is not taken by the next
// run, though the copy it names is there as noted: its blocks may not be.
// Unflushed records of a run that was merely killed still are.
TEST_F(RunIndexTest, AFailedFlushVoidsWhatTheJournalNoted)
{
    const struct {
        const char* name;
        bool flushFails;
        std::size_t taken;
    } cases[] = {
        {"killed before its save", false, 1},
        {"a flush failed", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dst / task.GetIndexJournalName());
        const fs::path copy = dst / "a.txt";
        fwtest::writeFile(copy, "carried");
        {
            Journalled first(*this);
            EXPECT_EQ(first.index.ResumeJournal(TIndexSide::Forward), 0u);
            first.index.Record(str(copy), TIndexSide::Forward, GetFileFacts(str(copy)));
            ASSERT_TRUE(fs::exists(dst / task.GetIndexJournalName()));
            if (c.flushFails) {
                store.flushes = {TStoredFlush::Lost};
                EXPECT_FALSE(first.index.Save(run.workFolder, TIndexSide::Forward));
            }
        }
        Journalled next(*this);
        EXPECT_EQ(next.index.ResumeJournal(TIndexSide::Forward), c.taken);
        EXPECT_EQ(next.index.Find(str(copy), TIndexSide::Forward) != nullptr, c.taken > 0);
    }
}

// A copy the run makes of a file (encrypted, or an archive of it) is not
// its source's size: its intent names it as the disk holds it, so that
// after a power cut, with only the disk to tell, the copy that took its
// name counts and its entry is taken.
TEST_F(RunIndexTest, AMadeCopysIntentCountsAfterAPowerCut)
{
    task.TaskAction = taBackup;
    task.DeleteKind = adkDelete;  // a backup that deletes obsolete copies journals
    const fs::path file = putFile(src / "a.txt", "plain", kBaseTime);
    const fs::path stored = dst / "a.txt.enc";
    const std::string temporary = ".a.txt.enc.~made";
    putFile(dst / temporary, std::string(40, 'e'), kBaseTime);
    {
        Journalled first(*this);
        first.index.ResumeJournal(TIndexSide::Forward);
        struct : TSourceHandOver {
            void SourceStored(const std::string&, const TFileFacts&) override {}
        } sources;
        TStoreFlow flow(task, run, first.index, sources);
        const TBeforeNamed placing = flow.PlacingMade(
            {.from = str(file), .to = str(dst / "a.txt"), .source = GetFileFacts(str(file))}, str(stored));
        ASSERT_TRUE(placing);
        EXPECT_TRUE(placing(temporary));
        // It takes its name, and the power goes before anything else is written.
        fs::rename(dst / temporary, stored);
    }
    // Another boot's journal: only the disk tells what took its name.
    const fs::path journal = dst / task.GetIndexJournalName();
    std::string bytes = fwtest::readFile(journal);
    const std::string boot = TIndexJournal::BootId();
    ASSERT_FALSE(boot.empty());
    for (std::size_t at = bytes.find(boot); at != std::string::npos; at = bytes.find(boot, at))
        bytes.replace(at, boot.size(), std::string(boot.size(), '0'));
    fwtest::writeFile(journal, bytes);

    Journalled next(*this);
    EXPECT_EQ(next.index.ResumeJournal(TIndexSide::Forward), 1u);
    const TIndexFileItem* entry = next.index.Find(str(dst / "a.txt"), TIndexSide::Forward);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Facts.StoredSize, 40);
    EXPECT_EQ(entry->Facts.SourceSize, 5);
}

}  // namespace
