// A backup whose run ends without saving its index (killed) keeps a record
// of what it stored, so that a later run still deletes the stored copy of a
// file gone from the source meanwhile; a file at the destination that no
// run stored stays, whatever ends a run.

#include <gtest/gtest.h>

#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

// What a copy of the file is: the file's bytes, or encrypted by the run.
enum class Kind { Plain, Encrypted };

class BackupJournal : public RunFixture {
protected:
    std::unique_ptr<TTask> makeDeletingTask(Kind kind = Kind::Plain)
    {
        auto task = makeTask();
        task->DeleteKind = adkDelete;
        task->CryptUse = kind == Kind::Encrypted;
        return task;
    }
    // An encrypting task's encryptor is the scripted one.
    static TRunParts withEncryptor(TRunParts parts)
    {
        parts.encryptor = ScriptedParts{}.parts().encryptor;
        return parts;
    }
    void runWith(TTask& task, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        run(task, withEncryptor(parts));
    }
    // A run killed at `end`: what it left at both ends.
    void killAt(TTask& task, RunEnd end, int workers)
    {
        Instant instant({src, dst}, dir / "instant");
        end.then = [&instant] { instant.take(); };
        log.lines.clear();
        run(task, withEncryptor(EndingStorage::Parts(end, workers)));
        ASSERT_TRUE(instant.taken()) << log.dump(task);
        for (const std::string& line : log.texts(task, ltWarning))
            EXPECT_EQ(line.find("journal"), std::string::npos) << line;
        instant.putBack();
    }
};

}  // namespace

// Killed once the copy of a new file (an encrypted one too, which the run
// makes itself) took its name, or as its intent was
// written just before: the source then goes (deleted or renamed) before the
// next whole run, which must not keep the stored copy for good.
TEST_F(BackupJournal, ACopyStoredByAKilledRunGoesWithItsSource)
{
    struct Case {
        const char* name;
        Kind kind;
        bool earlierIndex;  // a whole run saved an index before the kill
        RunEnd end;
    };
    const std::string name = "odd & \xc3\xbc name (1).txt";
    const std::vector<Case> cases = {
        {"copy named, index there", Kind::Plain, true, {.name = name, .afterCopy = true}},
        {"copy named, first run", Kind::Plain, false, {.name = name, .afterCopy = true}},
        {"intent written", Kind::Plain, true, {.name = name, .atIntent = true}},
        {"encrypted copy named, index there", Kind::Encrypted, true, {.name = name, .afterCopy = true}},
        {"encrypted copy named, first run", Kind::Encrypted, false, {.name = name, .afterCopy = true}},
    };
    for (const int workers : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "kept");
            auto task = makeDeletingTask(c.kind);
            const auto stored = [&](const fs::path& file) { return fs::path(task->AddProcessingExtension(str(file))); };
            if (c.earlierIndex) runWith(*task, workers);
            putFile(dst / "mine.txt", "the user's own");
            const fs::path gone = src / "c" / c.end.name;
            putFile(gone, "stored, then gone", kBaseTime + 100);
            killAt(*task, c.end, workers);
            if (c.end.afterCopy) {
                ASSERT_TRUE(fs::exists(stored(dst / "c" / c.end.name))) << "the moment this case is about";
            }
            fs::remove(gone);

            runWith(*task, workers);
            EXPECT_FALSE(fs::exists(stored(dst / "c" / c.end.name))) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(stored(dst / "a.txt")), c.kind == Kind::Plain ? "kept" : "ENC:kept");
            EXPECT_EQ(fwtest::readFile(dst / "mine.txt"), "the user's own");
            EXPECT_FALSE(fs::exists(dst / task->GetIndexJournalName())) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        }
    }
}

// Killed once a run saved its index, before the journal beside it went:
// the index holds all the journal says, so the next run lets the journal
// go without a word instead of setting it aside, and still deletes a copy
// whose source went since.
TEST_F(BackupJournal, AJournalTheSavedIndexHoldsGoesQuietly)
{
    struct Case {
        const char* name;
        bool earlierIndex;    // a whole run saved an index before
        bool killedEarlier;   // a run killed after a copy left a journal, which the killed save took in
    };
    const std::vector<Case> cases = {
        {"a run's own save", true, false},
        {"the first run's save", false, false},
        {"the save of what a killed run's journal held", true, true},
    };
    const std::string name = "stored then gone.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "kept");
        auto task = makeDeletingTask();
        if (c.earlierIndex) runWith(*task, 1);
        const fs::path gone = src / "c" / name;
        putFile(gone, "stored, then gone", kBaseTime + 100);
        if (c.killedEarlier) killAt(*task, {.name = name, .afterCopy = true}, 1);
        killAt(*task, {.atIndexStored = true}, 1);
        ASSERT_TRUE(fs::exists(dst / task->GetIndexJournalName())) << "the moment this case is about";
        fs::remove(gone);

        runWith(*task, 1);
        EXPECT_FALSE(fs::exists(dst / "c" / name)) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "kept");
        for (const auto& entry : fs::directory_iterator(dst))
            EXPECT_FALSE(entry.path().filename().string().starts_with(task->GetIndexJournalName()))
                << entry.path() << "\n" << log.dump(*task);
        for (const std::string& line : log.texts(*task, ltWarning))
            EXPECT_EQ(line.find("journal"), std::string::npos) << line;
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    }
}

namespace {

// Ends its run once the obsolete copies are handled, before the index is
// saved; `then` takes the instant of a kill there.
class EndsAfterObsolete : public TLocalStorage {
public:
    EndsAfterObsolete(TTask& task, TRunContext& run, std::function<void()> then)
        : TLocalStorage(task, run), then_(std::move(then))
    {
    }
    void DeleteObsoleteFiles(TIndexSide side) override
    {
        TLocalStorage::DeleteObsoleteFiles(side);
        then_();
        Run.Terminate();
    }

private:
    std::function<void()> then_;
};

}  // namespace

// Killed once it deleted an obsolete copy, before its index was saved: the
// journal holds the entry's removal, so the next run does not take a file
// the user put under that name since for the copy a run stored.
TEST_F(BackupJournal, AnObsoleteCopyDeletedByAKilledRunIsForgotten)
{
    putFile(src / "a.txt", "kept");
    putFile(src / "gone.txt", "stored, then gone");
    auto task = makeDeletingTask();
    runWith(*task, 1);
    ASSERT_EQ(fwtest::readFile(dst / "gone.txt"), "stored, then gone") << log.dump(*task);
    fs::remove(src / "gone.txt");

    Instant instant({src, dst}, dir / "instant");
    TRunParts parts = TRunParts::Default();
    parts.storage = [&instant](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
        return std::make_unique<EndsAfterObsolete>(t, r, [&instant] { instant.take(); });
    };
    log.lines.clear();
    run(*task, parts);
    ASSERT_TRUE(instant.taken()) << log.dump(*task);
    instant.putBack();
    ASSERT_FALSE(fs::exists(dst / "gone.txt")) << "the moment this case is about";

    putFile(dst / "gone.txt", "the user's own");
    runWith(*task, 1);
    EXPECT_EQ(fwtest::readFile(dst / "gone.txt"), "the user's own") << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "kept");
    EXPECT_FALSE(fs::exists(dst / task->GetIndexJournalName())) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}
