// What a synchronise run killed, or failing to flush, leaves on record in
// its journals, and what the next run makes of a journal that is damaged,
// unreadable or not its own: no deletion the user made comes back on its
// account, and whatever it cannot take is said.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

constexpr int kWorkerCounts[] = {1, 4};

// A local storage whose flushes all fail, as on a disk that lost the writes.
class LosingStorage : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    TStoredFlush FlushStored(TIndexSide side) override
    {
        TLocalStorage::FlushStored(side);
        return TStoredFlush::Lost;
    }

    static TRunParts Parts()
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = 1;
        parts.storage = [](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<LosingStorage>(task, run);
        };
        return parts;
    }
};

// A disk that acknowledges writes it does not keep: once the run's first
// flush is done, the file holds only its first 256 KiB, under the time it
// was written with.
constexpr std::uintmax_t kKeptOfLost = 256 * 1024;

void shortenKeepingTime(const fs::path& file)
{
    const auto time = fs::last_write_time(file);
    fs::resize_file(file, kKeptOfLost);
    fs::last_write_time(file, time);
}

// The side's index made to say that nothing touched the file since it was
// recorded, as where the disk itself lost what it held: from here, a
// shortened file with its time kept is not told from that by any tool.
void recordedAsItIsNow(const fs::path& index, const fs::path& file)
{
    TIndexList list;
    std::string identity;
    ASSERT_TRUE(ReadIndexFile(str(index), list, nullptr, &identity));
    const TFileFacts now = GetFileFacts(str(file));
    bool found = false;
    for (TIndexFileItem& item : list) {
        if (!std::string_view(item.FileName).ends_with(file.filename().string())) continue;
        TIndexFacts facts = item.Facts;
        facts.ChangeTime = now.ChangeTime;
        facts.Inode = now.Inode;
        list.SetFacts(item, facts);
        found = true;
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(WriteIndexFile(str(index), list, identity));
}

class ShorteningStorage : public TLocalStorage {
public:
    ShorteningStorage(TTask& task, TRunContext& run, fs::path victim)
        : TLocalStorage(task, run), victim_(std::move(victim))
    {
    }
    TStoredFlush FlushStored(TIndexSide side) override
    {
        const TStoredFlush flushed = TLocalStorage::FlushStored(side);
        std::error_code ec;
        if (!shortened_ && fs::file_size(victim_, ec) > kKeptOfLost) {
            shortenKeepingTime(victim_);
            shortened_ = true;
        }
        return flushed;
    }

    static TRunParts Parts(const fs::path& victim, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        parts.storage = [victim](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<ShorteningStorage>(task, run, victim);
        };
        return parts;
    }

private:
    fs::path victim_;
    bool shortened_ = false;
};

class SyncJournal : public RunFixture {
protected:
    std::unique_ptr<TTask> makeSyncTask(const fs::path& destination)
    {
        auto task = makeTask();
        task->TaskAction = taSynchronize;
        task->DestLocal = str(destination);
        return task;
    }
    void runWith(TTask& task, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        run(task, parts);
    }
    // A run killed at `end`: what it left on both sides.
    void killAt(TTask& task, RunEnd end, const fs::path& destination, int workers = 1)
    {
        Instant instant({src, destination}, dir / "instant");
        end.then = [&instant] { instant.take(); };
        log.lines.clear();
        run(task, EndingStorage::Parts(end, workers));
        ASSERT_TRUE(instant.taken()) << log.dump(task);
        instant.putBack();
    }
    void killAfter(TTask& task, const std::string& last, const fs::path& destination)
    {
        killAt(task, {.name = last}, destination);
    }
    fs::path journalOf(const TTask& task, const fs::path& side) const { return side / task.GetIndexJournalName(); }
    std::string warnings(const TTask& task) const
    {
        std::string all;
        for (const std::string& line : log.texts(task, ltWarning)) all += line + "\n";
        return all;
    }
};

std::vector<std::string> conflictCopiesIn(const fs::path& folder, const std::string& stem)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(stem + " (Conflict ")) found.push_back(entry.path());
    return found;
}

const std::vector<std::string> kNewFiles = {"n1.txt", "n2.txt", "n3.txt", "n4.txt", "n5.txt", "z.txt"};

}  // namespace

// Killed as a copy has just taken its name: the next run knows it was
// carried (an empty one too, whose copy reports no progress), so the
// user's deletion of it stays, and an edit on both sides the killed run
// settled makes no second conflict copy.
TEST_F(SyncJournal, ACopyKilledBeforeItsRecordIsOnRecord)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        for (const std::string content : {"new", ""}) {
            SCOPED_TRACE(content.empty() ? "an empty new file" : "a new file");
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "synchronised");
            auto task = makeSyncTask(dst);
            runWith(*task, workers);
            putFile(src / "x.txt", content);
            killAt(*task, {.name = "x.txt", .afterCopy = true}, dst, workers);
            ASSERT_TRUE(fs::exists(dst / "x.txt"));
            fs::remove(dst / "x.txt");  // the user's deletion
            runWith(*task, workers);
            EXPECT_FALSE(fs::exists(dst / "x.txt")) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(src / "x.txt"), content);
        }
        {
            SCOPED_TRACE("an edit on both sides");
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "synchronised");
            auto task = makeSyncTask(dst);
            runWith(*task, workers);
            putFile(src / "a.txt", "the source's edit", kBaseTime + 200);
            putFile(dst / "a.txt", "the destination's edit", kBaseTime + 100);
            killAt(*task, {.name = "a.txt", .afterCopy = true}, dst, workers);
            ASSERT_EQ(conflictCopiesIn(dst, "a").size(), 1u);
            runWith(*task, workers);
            runWith(*task, workers);
            EXPECT_EQ(conflictCopiesIn(dst, "a").size(), 1u) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "the source's edit");
        }
    }
}

// Killed once the intent of a carry is written, before its copy takes its
// name: a new file's copy is unnamed until then and leaves no trace, an
// edit's lies beside its file. Either way the next run carries the file
// again instead of taking its absence for the user's deletion.
TEST_F(SyncJournal, ACopyKilledBeforeItTookItsNameIsCarriedAgain)
{
    struct Case {
        const char* name;
        bool synchronisedBefore;
        const char* content;
    };
    const std::vector<Case> cases = {{"a new file", false, "new"}, {"an edit", true, "edited"}};
    for (const int workers : kWorkerCounts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "synchronised");
            if (c.synchronisedBefore) putFile(src / "x.txt", "synchronised");
            auto task = makeSyncTask(dst);
            runWith(*task, workers);
            putFile(src / "x.txt", c.content, kBaseTime + 100);
            killAt(*task, {.name = "x.txt", .atIntent = true}, dst, workers);
            ASSERT_TRUE(fs::exists(journalOf(*task, src))) << log.dump(*task);
            ASSERT_NE(fwtest::readFile(dst / "x.txt"), c.content);

            runWith(*task, workers);
            EXPECT_EQ(fwtest::readFile(dst / "x.txt"), c.content) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(src / "x.txt"), c.content);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        }
    }
}

// A run whose flush failed: what its journal holds is not taken for copies
// on the disk. A copy the disk lost is carried again, not taken for the
// user's deletion; one with its size and date but other bytes is not
// taken for unchanged.
TEST_F(SyncJournal, AFailedFlushVoidsWhatTheJournalHeld)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& copy)> lose;
    } cases[] = {
        {"the copy lost", [](const fs::path& copy) { fs::remove(copy); }},
        {"its blocks lost",
         [](const fs::path& copy) {
             const auto time = fs::last_write_time(copy);
             fwtest::writeFile(copy, std::string(fs::file_size(copy), '\0'));
             fs::last_write_time(copy, time);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "synchronised");
        auto task = makeSyncTask(dst);
        runWith(*task, 1);
        putFile(src / "x.txt", "carried as the disk failed");
        log.lines.clear();
        run(*task, LosingStorage::Parts());
        ASSERT_TRUE(fs::exists(dst / "x.txt"));
        c.lose(dst / "x.txt");

        runWith(*task, 1);
        EXPECT_EQ(fwtest::readFile(src / "x.txt"), "carried as the disk failed");
        ASSERT_TRUE(fs::exists(dst / "x.txt")) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "x.txt"), "carried as the disk failed") << log.dump(*task);
    }
}

// A journal with damaged bytes: what lies beyond the damage is still
// taken, and the damage is said.
TEST_F(SyncJournal, ADamagedJournalIsToldAndWhatItStillHoldsIsTaken)
{
    const struct {
        const char* name;
        std::function<void(std::string& bytes, std::size_t record)> damage;
    } cases[] = {
        {"a flipped byte", [](std::string& bytes, std::size_t record) { bytes[record + 2] ^= 0x40; }},
        {"a size past any name",
         [](std::string& bytes, std::size_t record) { bytes.replace(record - 9, 4, "\xff\xff\xff\x7f"); }},
        {"junk in the middle",
         [](std::string& bytes, std::size_t record) { bytes.insert(record - 9, std::string(100, 'J')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "synchronised");
        auto task = makeSyncTask(dst);
        runWith(*task, 1);
        for (const std::string& name : kNewFiles) putFile(src / name, name);
        killAfter(*task, "z.txt", dst);

        // The first file's record in the source side's journal is damaged
        // (names there are relative to the side's folder).
        const fs::path journal = journalOf(*task, src);
        std::string bytes = fwtest::readFile(journal);
        const std::size_t record = bytes.find("n1.txt");
        ASSERT_NE(record, std::string::npos);
        c.damage(bytes, record);
        fwtest::writeFile(journal, bytes);
        for (const std::string& name : kNewFiles) fs::remove(dst / name);

        runWith(*task, 1);
        EXPECT_NE(warnings(*task).find("\"" + str(journal) + "\" is damaged"), std::string::npos) << log.dump(*task);
        // Every record past the damage is taken: those deletions stay.
        for (const std::string& name : kNewFiles) {
            if (name == "n1.txt") continue;
            EXPECT_FALSE(fs::exists(dst / name)) << name << "\n" << log.dump(*task);
        }
        for (const std::string& name : kNewFiles) EXPECT_TRUE(fs::exists(src / name)) << name;
    }
}

// A journal that cannot be read (something else stands in its place): the
// run tells it and synchronises nothing, so no deletion it held comes back.
TEST_F(SyncJournal, AnUnreadableJournalStopsTheRunBeforeAnythingIsCarried)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& journal)> replace;
    } cases[] = {
        {"a folder", [](const fs::path& journal) { fs::create_directory(journal); }},
        {"a link", [](const fs::path& journal) { fs::create_symlink(journal.string() + ".elsewhere", journal); }},
        {"a FIFO", [](const fs::path& journal) { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "synchronised");
        auto task = makeSyncTask(dst);
        runWith(*task, 1);
        for (const std::string& name : kNewFiles) putFile(src / name, name);
        killAfter(*task, "z.txt", dst);
        const fs::path journal = journalOf(*task, src);
        fs::rename(journal, journal.string() + ".elsewhere");
        c.replace(journal);
        for (const std::string& name : kNewFiles) fs::remove(dst / name);

        runWith(*task, 1);
        EXPECT_TRUE(log.has(*task, ltError, "\"" + str(journal) + "\" cannot be read")) << log.dump(*task);
        for (const std::string& name : kNewFiles) EXPECT_FALSE(fs::exists(dst / name)) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal))) << "left where it is";
    }
}

// Another task's journal on the same source folder, put under this task's
// name: told, set aside beside it and not taken, so the new files it names
// are carried.
TEST_F(SyncJournal, AnotherTasksJournalIsSetAside)
{
    putFile(src / "a.txt", "synchronised");
    auto task = makeSyncTask(dst);
    runWith(*task, 1);
    const fs::path other = dir / "other";
    auto otherTask = makeSyncTask(other);
    runWith(*otherTask, 1);
    for (const std::string& name : kNewFiles) putFile(src / name, name);
    killAfter(*otherTask, "z.txt", other);
    const fs::path journal = journalOf(*task, src);
    fs::rename(journalOf(*otherTask, src), journal);

    runWith(*task, 1);
    for (const std::string& name : kNewFiles) EXPECT_TRUE(fs::exists(dst / name)) << name << "\n" << log.dump(*task);
    EXPECT_NE(warnings(*task).find("\"" + str(journal) + "\" is not this task's"), std::string::npos)
        << log.dump(*task);
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(src))
        if (entry.path().filename().string().starts_with(journal.filename().string() + ".")) ++aside;
    EXPECT_EQ(aside, 1u) << "set aside, not deleted";
    // Settled: the next run says nothing more, and leaves the journal set
    // aside out like the index file.
    runWith(*task, 1);
    EXPECT_TRUE(warnings(*task).empty()) << log.dump(*task);
    for (const auto& entry : fs::directory_iterator(dst))
        EXPECT_FALSE(entry.path().filename().string().starts_with(journal.filename().string()))
            << "carried as a user's file: " << entry.path();
}

// Killed once a side's index was saved, before its journal went: the next
// run lets that journal go without a word (the index holds all it says),
// and the user's deletion of a file the killed run carried stays.
TEST_F(SyncJournal, AJournalTheSavedIndexHoldsGoesQuietly)
{
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "the destination's index (in the source folder)" : "the source's index");
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "synchronised");
        auto task = makeSyncTask(dst);
        runWith(*task, 1);
        putFile(src / "x.txt", "new");
        killAt(*task, {.backward = backward, .atIndexStored = true}, dst);
        ASSERT_TRUE(fs::exists(journalOf(*task, backward ? src : dst))) << "the moment this case is about";
        fs::remove(dst / "x.txt");  // the user's deletion

        runWith(*task, 1);
        EXPECT_FALSE(fs::exists(dst / "x.txt")) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(src / "x.txt"), "new");
        EXPECT_TRUE(warnings(*task).empty()) << log.dump(*task);
        for (const fs::path& side : {src, dst})
            for (const auto& entry : fs::directory_iterator(side))
                EXPECT_FALSE(entry.path().filename().string().starts_with(task->GetIndexJournalName()))
                    << entry.path() << "\n" << log.dump(*task);
    }
}

// The index files copied in place as a restore or `cp -a` copies them
// (other inodes, the same bytes and times): the journal beside each is
// still theirs, so the user's deletions of what the killed run carried stay.
TEST_F(SyncJournal, AJournalStaysWithItsIndexCopiedElsewhere)
{
    putFile(src / "a.txt", "synchronised");
    auto task = makeSyncTask(dst);
    runWith(*task, 1);
    for (const std::string& name : kNewFiles) putFile(src / name, name);
    killAfter(*task, "z.txt", dst);
    for (const fs::path& side : {src, dst}) {
        const fs::path index = side / task->GetIndexFileName();
        const fs::path copy = side / "index copy";
        fs::copy_file(index, copy);
        fs::last_write_time(copy, fs::last_write_time(index));
        fs::rename(copy, index);
    }
    for (const std::string& name : kNewFiles) fs::remove(dst / name);

    runWith(*task, 1);
    for (const std::string& name : kNewFiles) {
        EXPECT_FALSE(fs::exists(dst / name)) << name << "\n" << log.dump(*task);
        EXPECT_TRUE(fs::exists(src / name)) << name;
    }
    EXPECT_TRUE(warnings(*task).empty()) << log.dump(*task);
}

// A journal cut short (to nothing, to its header, to half of it) is told:
// what it recorded from the cut on is lost, and the run says what it does.
TEST_F(SyncJournal, ACutJournalIsTold)
{
    const struct {
        const char* name;
        std::function<std::size_t(const std::string& bytes)> keep;
    } cases[] = {
        {"to nothing", [](const std::string&) { return std::size_t{0}; }},
        {"to its header", [](const std::string&) { return std::size_t{13}; }},
        // Inside a record: a cut at a record's end cannot be told from an end.
        {"to half", [](const std::string& bytes) { return bytes.size() / 2 + 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "synchronised");
        auto task = makeSyncTask(dst);
        runWith(*task, 1);
        for (const std::string& name : kNewFiles) putFile(src / name, name);
        killAfter(*task, "z.txt", dst);
        const fs::path journal = journalOf(*task, src);
        const std::string bytes = fwtest::readFile(journal);
        fwtest::writeFile(journal, bytes.substr(0, c.keep(bytes)));

        runWith(*task, 1);
        EXPECT_NE(warnings(*task).find("\"" + str(journal) + "\" is cut short"), std::string::npos)
            << log.dump(*task);
        for (const std::string& name : kNewFiles) EXPECT_TRUE(fs::exists(src / name)) << name;
    }
}

// A file that kept the time it had at the last run but not its size, with
// nothing having touched it since, was damaged, not edited: told, never
// carried over its sound counterpart, and mended from it, the damaged file
// kept beside it. So for a copy the run placed that the disk lost after
// its flush, and for either side's file damaged since the last run.
TEST_F(SyncJournal, ADamagedFileIsMendedFromItsSoundSide)
{
    std::string whole(1'000'000, '\0');
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>('a' + i * 7 % 26);
    const struct {
        const char* name;
        bool lostAfterFlush;  // else damaged between two runs
        bool sourceSide;
    } cases[] = {
        {"a copy lost after its flush", true, false},
        {"damaged at the source since the last run", false, true},
        {"damaged at the destination since the last run", false, false},
    };
    for (const int workers : kWorkerCounts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "synchronised");
            auto task = makeSyncTask(dst);
            runWith(*task, workers);
            putFile(src / "big.bin", whole);
            const fs::path victim = (c.sourceSide ? src : dst) / "big.bin";
            if (c.lostAfterFlush) {
                log.lines.clear();
                run(*task, ShorteningStorage::Parts(victim, workers));
                EXPECT_NE(warnings(*task).find("\"" + str(victim) + "\" is not as it was written"), std::string::npos)
                    << log.dump(*task);
            } else {
                runWith(*task, workers);
                shortenKeepingTime(victim);
                recordedAsItIsNow(victim.parent_path() / task->GetIndexFileName(), victim);
                runWith(*task, workers);
            }
            EXPECT_NE(warnings(*task).find("\"" + str(victim) + "\" has the time it had at the last run but not its "
                                           "size"),
                      std::string::npos)
                << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
            EXPECT_TRUE(fwtest::readFile(src / "big.bin") == whole) << "the source's file lost";
            EXPECT_TRUE(fwtest::readFile(dst / "big.bin") == whole) << "not mended";
            // Set aside, never destroyed, and the line says where.
            const std::vector<std::string> kept = conflictCopiesIn(victim.parent_path(), "big");
            ASSERT_EQ(kept.size(), 1u) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(kept[0]), whole.substr(0, kKeptOfLost));
            EXPECT_NE(warnings(*task).find("The damaged file is kept as \"" + kept[0] + "\""), std::string::npos)
                << log.dump(*task);
            // Settled: the next run finds both sides as recorded.
            runWith(*task, workers);
            EXPECT_TRUE(warnings(*task).empty()) << log.dump(*task);
            EXPECT_TRUE(fwtest::readFile(src / "big.bin") == whole);
            EXPECT_TRUE(fwtest::readFile(dst / "big.bin") == whole);
        }
    }
}
