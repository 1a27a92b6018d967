// Synchronise runs over rounds of changes on both sides: what each side
// holds afterwards, what the summary counts and which lines warn.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

// Every file and folder below the root, folders ending in "/"; index files left out.
std::set<std::string> treeOf(const fs::path& root, const std::string& indexName)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == indexName) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        found.insert(entry.is_directory() ? relative + "/" : relative);
    }
    return found;
}

class SynchroniseRun : public RunFixture {
protected:
    std::unique_ptr<TTask> makeSyncTask(const std::string& name = "Sync")
    {
        auto task = makeTask(name);
        task->TaskAction = taSynchronize;
        return task;
    }
    void runWith(TTask& task, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        run(task, parts);
    }
    static void includeEmptyFolders(TTask& task)
    {
        TTaskFilterItem& item = task.Filters.Add();
        item.FilterKind = fikFolderName;
        item.frKind = frkEmpty;
        item.FilterType = fitInclude;
    }
};

constexpr int kWorkerCounts[] = {1, 4};

}  // namespace

// A file that could not be stored in one run (a file stood where its folder
// goes) was not synchronised: once the way is free it is stored, not taken
// for a file the user deleted on the other side.
TEST_F(SynchroniseRun, AFileWhoseFirstStoreFailedIsStoredOnceTheWayIsFree)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "alpha");
        putFile(src / "sub/b.txt", "bravo");
        putFile(dst / "back/c.txt", "charlie");
        putFile(src / "back", "in the way of the folder");
        putFile(dst / "sub", "in the way of the folder");
        auto task = makeSyncTask("Sync " + std::to_string(workers));

        runWith(*task, workers);
        ASSERT_TRUE(log.has(*task, ltError)) << log.dump(*task);
        ASSERT_FALSE(fs::exists(src / "back/c.txt"));

        fs::remove(dst / "sub");
        fs::remove(src / "back");
        runWith(*task, workers);
        EXPECT_EQ(fwtest::readFile(dst / "sub/b.txt"), "bravo") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(src / "back/c.txt"), "charlie") << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    }
}

// The summary counts each file that is the same on both sides after the
// run once, whichever pass carried it over, and none that was left alone.
TEST_F(SynchroniseRun, TheSummaryCountsWhatBothPassesCarriedOver)
{
    struct Round {
        const char* name;
        std::function<void(const fs::path& src, const fs::path& dst)> change;
        const char* summary;  // its start: folders, files, bytes
    };
    const std::vector<Round> rounds = {
        {"first run: one file each way, three back",
         [](const fs::path& s, const fs::path& d) {
             putFile(s / "a.txt", "alpha");
             putFile(d / "b.txt", "bravo");
             putFile(d / "sub/c.txt", "charlie");
             putFile(d / "sub/d.txt", "dd");
         },
         "Log summary: 2 folders; 4 files, 19 bytes, 0 errors"},
        {"unchanged", [](const fs::path&, const fs::path&) {}, "Log summary: 2 folders; 4 files, 19 bytes, 0 errors"},
        {"deleted on the destination: left alone, not counted",
         [](const fs::path&, const fs::path& d) { fs::remove(d / "a.txt"); },
         "Log summary: 2 folders; 3 files, 14 bytes, 0 errors"},
        {"changed on the destination: counted once, going back",
         [](const fs::path&, const fs::path& d) { putFile(d / "b.txt", "bravo, again", kBaseTime + 100); },
         "Log summary: 2 folders; 3 files, 21 bytes, 0 errors"},
    };
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(src);
        fs::create_directories(dst);
        auto task = makeSyncTask("Sync " + std::to_string(workers));
        for (const Round& round : rounds) {
            SCOPED_TRACE(round.name);
            round.change(src, dst);
            runWith(*task, workers);
            EXPECT_EQ(summary(*task).rfind(round.summary, 0), 0u) << log.dump(*task);
        }
        EXPECT_EQ(fwtest::readFile(src / "b.txt"), "bravo, again");
        EXPECT_TRUE(fs::exists(src / "a.txt"));
        EXPECT_FALSE(fs::exists(dst / "a.txt"));
    }
}

// No index on either side is a task's first run, not a warning; an index
// missing on one side only is one (deletions cannot be told there).
TEST_F(SynchroniseRun, OnlyAMissingIndexOnOneSideWarns)
{
    putFile(src / "a.txt", "alpha");
    auto task = makeSyncTask();

    runWith(*task, 1);
    EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file not found or can't be loaded from source."));
    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 1 files, 5 bytes, 0 errors, 0 warnings.");

    fs::remove(dst / task->GetIndexFileName());
    runWith(*task, 1);
    EXPECT_EQ(log.texts(*task, ltWarning),
              std::vector<std::string>{"Index file not found or can't be loaded from source."})
        << log.dump(*task);
}

// The two index files are read at once: a bad one on either side (or both)
// is told by its name and stops the run, with every index file as it was.
TEST_F(SynchroniseRun, ABadIndexOnEitherSideStopsTheRun)
{
    const struct {
        const char* name;
        bool forwardBad, backwardBad;
    } cases[] = {{"source's index bad", true, false}, {"destination's index bad", false, true}, {"both bad", true, true}};
    for (const int workers : kWorkerCounts)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "alpha");
            putFile(dst / "b.txt", "bravo");
            auto task = makeSyncTask("Sync " + std::to_string(workers));
            runWith(*task, workers);
            // "Source" names the index kept in the destination root.
            const fs::path forward = dst / task->GetIndexFileName();
            const fs::path backward = src / task->GetIndexFileName();
            if (c.forwardBad) putFile(forward, "not an index");
            if (c.backwardBad) putFile(backward, "not an index");
            const std::string forwardBytes = fwtest::readFile(forward);
            const std::string backwardBytes = fwtest::readFile(backward);
            putFile(src / "c.txt", "charlie");

            runWith(*task, workers);
            const auto errors = log.texts(*task, ltError);
            ASSERT_EQ(errors.size(), std::size_t{c.forwardBad} + std::size_t{c.backwardBad}) << log.dump(*task);
            for (const auto& [bad, file] : {std::pair{c.forwardBad, forward}, std::pair{c.backwardBad, backward}}) {
                EXPECT_EQ(log.has(*task, ltError, "\"" + str(file) + "\" is damaged"), bad) << log.dump(*task);
            }
            EXPECT_FALSE(fs::exists(dst / "c.txt")) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(forward), forwardBytes);
            EXPECT_EQ(fwtest::readFile(backward), backwardBytes);
        }
}

// With empty folders kept, a folder deleted on one side since the last run
// stays deleted there and is left alone on the other, as a file would be.
TEST_F(SynchroniseRun, AnEmptyFolderDeletedOnOneSideStaysDeleted)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(src / "empty-src/deeper");
        fs::create_directories(dst / "empty-dst");
        putFile(src / "a.txt", "alpha");
        auto task = makeSyncTask("Sync " + std::to_string(workers));
        includeEmptyFolders(*task);

        runWith(*task, workers);
        ASSERT_TRUE(fs::is_directory(dst / "empty-src/deeper")) << log.dump(*task);
        ASSERT_TRUE(fs::is_directory(src / "empty-dst")) << log.dump(*task);

        fs::remove_all(dst / "empty-src");
        fs::remove(src / "empty-dst");
        fs::create_directories(dst / "new-empty");
        runWith(*task, workers);
        EXPECT_EQ(treeOf(dst, task->GetIndexFileName()), (std::set<std::string>{"a.txt", "empty-dst/", "new-empty/"}))
            << log.dump(*task);
        EXPECT_EQ(treeOf(src, task->GetIndexFileName()),
                  (std::set<std::string>{"a.txt", "empty-src/", "empty-src/deeper/", "new-empty/"}))
            << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

        // Unchanged since: nothing comes back.
        runWith(*task, workers);
        EXPECT_EQ(treeOf(dst, task->GetIndexFileName()), (std::set<std::string>{"a.txt", "empty-dst/", "new-empty/"}));
        EXPECT_FALSE(fs::exists(src / "empty-dst"));
    }
}

// A user's file named like an unfinished copy is a file like any other: it
// is carried over and never deleted. What a run's own copy left is passed
// over and goes once its file is stored again.
TEST_F(SynchroniseRun, OnlyTheRunsOwnUnfinishedCopiesArePassedOverAndRemoved)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        const std::string lookalike = ".f1.txt.~Ab12Cd34";
        const std::string leftover = platform::files::makeCopyTemporaryName("f1.txt");
        putFile(src / "f1.txt", "one");
        putFile(src / lookalike, "the user's own");
        auto task = makeSyncTask("Sync " + std::to_string(workers));
        runWith(*task, workers);
        ASSERT_EQ(fwtest::readFile(dst / lookalike), "the user's own") << log.dump(*task);

        // f1.txt comes back from the destination, changed there, beside a
        // leftover of a killed copy of it.
        putFile(dst / "f1.txt", "one, changed", kBaseTime + 100);
        putFile(src / leftover, "half");
        runWith(*task, workers);
        EXPECT_EQ(fwtest::readFile(src / "f1.txt"), "one, changed") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(src / lookalike), "the user's own") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / lookalike), "the user's own") << log.dump(*task);
        EXPECT_FALSE(fs::exists(src / leftover)) << log.dump(*task);
        EXPECT_FALSE(fs::exists(dst / leftover)) << "never carried over";
        EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
    }
}

// An edit on both sides since the last run: the later one takes the file's
// place on both sides, the other is kept beside it on its own side under a
// name that says so, with a warning naming the file. Neither is lost.
TEST_F(SynchroniseRun, AnEditOnBothSidesKeepsTheLaterInPlaceAndTheOtherBesideIt)
{
    struct Case {
        const char* name;
        std::time_t sourceTime;
        std::time_t destinationTime;
        bool sourceWins;
    };
    const std::vector<Case> cases = {
        {"the source's edit is later", kBaseTime + 200, kBaseTime + 100, true},
        {"the destination's edit is later", kBaseTime + 100, kBaseTime + 200, false},
        {"both in the same second: the source's takes the place", kBaseTime + 100, kBaseTime + 100, true},
    };
    const auto conflictCopies = [](const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("a (Conflict ") && name.ends_with(").txt")) found.push_back(name);
        }
        return found;
    };
    for (const int workers : kWorkerCounts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            fs::remove_all(src);
            fs::remove_all(dst);
            putFile(src / "a.txt", "as synchronised");
            putFile(src / "b.txt", "untouched");
            auto task = makeSyncTask("Sync " + std::to_string(workers));
            runWith(*task, workers);
            ASSERT_EQ(fwtest::readFile(dst / "a.txt"), "as synchronised");

            putFile(src / "a.txt", "edited at the source", c.sourceTime);
            putFile(dst / "a.txt", "edited at the destination!", c.destinationTime);
            runWith(*task, workers);

            const std::string winner = c.sourceWins ? "edited at the source" : "edited at the destination!";
            const std::string other = c.sourceWins ? "edited at the destination!" : "edited at the source";
            const fs::path otherSide = c.sourceWins ? dst : src;
            EXPECT_EQ(fwtest::readFile(src / "a.txt"), winner) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(dst / "a.txt"), winner) << log.dump(*task);
            const auto copies = conflictCopies(otherSide);
            ASSERT_EQ(copies.size(), 1u) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(otherSide / copies[0]), other);
            EXPECT_TRUE(conflictCopies(c.sourceWins ? src : dst).empty());
            const auto warnings = log.texts(*task, ltWarning);
            ASSERT_EQ(warnings.size(), 1u) << log.dump(*task);
            EXPECT_EQ(warnings[0], "\"" + str(otherSide / "a.txt") + "\" was changed on both sides since the last run: "
                                   "the later edit takes its place, the other is kept as \"" + str(otherSide / copies[0])
                                   + "\".");
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

            // Settled: the next run changes nothing.
            runWith(*task, workers);
            EXPECT_EQ(fwtest::readFile(src / "a.txt"), winner);
            EXPECT_EQ(fwtest::readFile(dst / "a.txt"), winner);
            EXPECT_EQ(conflictCopies(otherSide).size(), 1u);
            EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
        }
    }
}

// Deletions over several runs: one on one side is kept there, one on both
// sides is forgotten, so a file made again later under the name is new.
TEST_F(SynchroniseRun, AFileDeletedOnBothSidesAndMadeAgainIsCarriedOver)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "x.txt", "first");
        putFile(src / "sub/y.txt", "first");
        auto task = makeSyncTask("Sync " + std::to_string(workers));
        runWith(*task, workers);

        fs::remove(dst / "x.txt");
        fs::remove(src / "sub/y.txt");
        runWith(*task, workers);
        ASSERT_TRUE(fs::exists(src / "x.txt"));
        ASSERT_FALSE(fs::exists(src / "sub/y.txt"));

        fs::remove(src / "x.txt");
        fs::remove(dst / "sub/y.txt");
        runWith(*task, workers);

        putFile(dst / "x.txt", "made again at the destination", kBaseTime + 100);
        putFile(src / "sub/y.txt", "made again at the source", kBaseTime + 100);
        runWith(*task, workers);
        EXPECT_EQ(fwtest::readFile(src / "x.txt"), "made again at the destination") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "sub/y.txt"), "made again at the source") << log.dump(*task);
    }
}

// A name at the file system's limit leaves no room for the stamp: the copy
// of the edit that lost its place is named within the limit, stays on its
// side, and the next run settles.
TEST_F(SynchroniseRun, AConflictOfANameAtTheLimitSettles)
{
    const std::string name = std::string(251, 'n') + ".txt";
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / name, "as synchronised");
        auto task = makeSyncTask("Sync " + std::to_string(workers));
        runWith(*task, workers);
        ASSERT_EQ(fwtest::readFile(dst / name), "as synchronised") << log.dump(*task);

        putFile(dst / name, "edited there", kBaseTime + 100);
        putFile(src / name, "edited here", kBaseTime + 200);
        runWith(*task, workers);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / name), "edited here");
        const std::set<std::string> there = treeOf(dst, task->GetIndexFileName());
        ASSERT_EQ(there.size(), 2u) << log.dump(*task);
        for (const std::string& copy : there) {
            if (copy == name) continue;
            EXPECT_LE(copy.size(), 255u);
            EXPECT_NE(copy.find(" (Conflict "), std::string::npos) << copy;
            EXPECT_EQ(fwtest::readFile(dst / copy), "edited there");
        }

        runWith(*task, workers);
        EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltFile)) << log.dump(*task);
        EXPECT_EQ(treeOf(src, task->GetIndexFileName()), std::set<std::string>{name});
    }
}

// A file the filters left out for a while has no entries when it is taken
// again: edits made on both sides meanwhile are both kept.
TEST_F(SynchroniseRun, AFileLeftOutForAWhileKeepsTheEditsOfBothSides)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "x.txt", "as synchronised");
        putFile(src / "y.txt", "always taken");
        const auto taskLeavingOut = [&](bool leftOut) {
            auto task = makeSyncTask("Sync " + std::to_string(workers));
            task->ID = "left-out-" + std::to_string(workers);
            TTaskFilterItem& item = task->Filters.Add();
            item.fnWildcard = "x.txt";
            item.FilterType = fitExclude;
            item.Enabled = leftOut;
            task->Filters.Move(1, 0);  // the exclusion decides first
            return task;
        };
        runWith(*taskLeavingOut(false), workers);
        ASSERT_EQ(fwtest::readFile(dst / "x.txt"), "as synchronised");
        runWith(*taskLeavingOut(true), workers);

        putFile(src / "x.txt", "edited here", kBaseTime + 100);
        putFile(dst / "x.txt", "edited there", kBaseTime + 200);
        auto task = taskLeavingOut(false);
        runWith(*task, workers);
        EXPECT_EQ(fwtest::readFile(src / "x.txt"), "edited there") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "x.txt"), "edited there");
        std::set<std::string> contents;
        for (const auto& entry : fs::directory_iterator(src)) contents.insert(fwtest::readFile(entry.path()));
        EXPECT_TRUE(contents.contains("edited here")) << log.dump(*task);
    }
}

// Rounds of random edits (with times older and newer than before),
// deletions and new files on both sides, each followed by a run that ends
// whole, is stopped anywhere, or is killed anywhere in either pass.
// After every run, every content a user wrote that no later action of the
// user replaced or deleted is still on some side, as its file or a
// conflict copy, and no file the user deleted on a side is back there.
TEST_F(SynchroniseRun, RandomRoundsLoseNoEditAndBringNothingBack)
{
    const std::vector<std::string> names = {"a.txt", "b.txt", "Makefile", "sub/c.txt", "sub/.hidden", "sub/d.tar.gz"};
    constexpr int kRounds = 14;
    for (const int workers : kWorkerCounts) {
        for (const unsigned seed : {11u, 23u, 37u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, seed " + std::to_string(seed));
            fs::remove_all(src);
            fs::remove_all(dst);
            fs::create_directories(src);
            fs::create_directories(dst);
            auto task = makeSyncTask("Sync " + std::to_string(workers) + " " + std::to_string(seed));
            const std::string index = task->GetIndexFileName();
            const fs::path sides[2] = {src, dst};
            std::mt19937 random(seed);
            const auto pick = [&random](int count) { return static_cast<int>(random() % unsigned(count)); };

            std::set<std::string> live;                 // contents that must be somewhere
            std::set<std::pair<int, std::string>> gone;  // deleted by the user on that side
            int written = 0;
            const auto check = [&](const std::string& when) {
                SCOPED_TRACE(when);
                std::set<std::string> found;
                for (const fs::path& side : sides)
                    for (const auto& entry : fs::recursive_directory_iterator(side))
                        if (entry.is_regular_file() && entry.path().filename() != index)
                            found.insert(fwtest::readFile(entry.path()));
                for (const std::string& content : live)
                    EXPECT_TRUE(found.contains(content)) << content << "\n" << log.dump(*task);
                for (const auto& [side, name] : gone)
                    EXPECT_FALSE(fs::exists(sides[side] / name)) << sides[side] / name << "\n" << log.dump(*task);
            };

            for (int round = 0; round < kRounds; ++round) {
                const int actions = 1 + pick(3);
                for (int i = 0; i < actions; ++i) {
                    const int side = pick(2);
                    const std::string& name = names[static_cast<std::size_t>(pick(int(names.size())))];
                    const fs::path file = sides[side] / name;
                    std::optional<std::string> before;
                    if (fs::exists(file)) before = fwtest::readFile(file);
                    if (before) live.erase(*before);  // the user replaces what was there
                    if (before && pick(4) == 0) {
                        // Only a file the pair holds as synchronised (the same
                        // content on both sides) is one the user deleted from it;
                        // one never carried is a new file of the other side.
                        const fs::path other = sides[1 - side] / name;
                        if (fs::exists(other) && fwtest::readFile(other) == *before) gone.insert({side, name});
                        fs::remove(file);
                        continue;
                    }
                    const std::string content = "content " + std::to_string(++written);
                    // Some edits carry a time older than what was there.
                    putFile(file, content, kBaseTime + round * 100 + pick(600) - 300);
                    live.insert(content);
                    // A name made anew where it was not: a new file for both sides.
                    if (!before) {
                        gone.erase({0, name});
                        gone.erase({1, name});
                    }
                }

                log.lines.clear();
                const int ending = pick(5);
                const auto anyName = [&] {
                    return fs::path(names[static_cast<std::size_t>(pick(int(names.size())))]).filename().string();
                };
                if (ending == 0) {
                    // Stopped anywhere: the run's own end follows.
                    const RunEnd end{.name = anyName(), .backward = pick(2) == 1};
                    run(*task, EndingStorage::Parts(end, workers));
                } else if (ending <= 2) {
                    // Killed anywhere in either pass (before or after a file is
                    // handled, as it is copied, as a conflict copy is marked):
                    // nothing after that instant.
                    Instant instant({src, dst}, dir / "instant");
                    RunEnd end{.name = anyName(), .backward = pick(2) == 1, .then = [&instant] { instant.take(); }};
                    switch (pick(4)) {
                    case 0: end.before = true; break;
                    case 1: end.atCopy = true; break;
                    case 2: end.atMark = true; break;
                    default: break;
                    }
                    run(*task, EndingStorage::Parts(end, workers));
                    instant.putBack();
                } else {
                    runWith(*task, workers);
                    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
                }
                check("round " + std::to_string(round) + ", ending " + std::to_string(ending));
            }

            // Whole runs settle: the second stores nothing.
            runWith(*task, workers);
            check("the first whole run after the rounds");
            runWith(*task, workers);
            check("the second");
            // A conflict copy stays on the side it was made on.
            for (const auto& entry : fs::recursive_directory_iterator(dst)) {
                if (entry.path().filename().string().find(" (Conflict ") != std::string::npos) {
                    EXPECT_FALSE(fs::exists(src / fs::relative(entry.path(), dst))) << entry.path();
                }
            }
            EXPECT_FALSE(log.has(*task, ltFile)) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
            EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
        }
    }
}

namespace {

// A local storage that counts the flushes that had something to flush.
class FlushCountingStorage : public TLocalStorage {
public:
    FlushCountingStorage(TTask& task, TRunContext& run, std::atomic<int>& flushes)
        : TLocalStorage(task, run), flushes_(flushes)
    {
    }
    TStoredFlush FlushStored(TIndexSide side) override
    {
        const TStoredFlush flushed = TLocalStorage::FlushStored(side);
        if (flushed == TStoredFlush::Flushed) ++flushes_;
        return flushed;
    }

    static TRunParts Parts(std::atomic<int>& flushes, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        parts.storage = [&flushes](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<FlushCountingStorage>(task, run, flushes);
        };
        return parts;
    }

private:
    std::atomic<int>& flushes_;
};

}  // namespace

// A run that finds both sides as the last one left them writes nothing, so
// it has nothing to flush; a flush costs a pass over each file system's
// dirty pages, on either side.
TEST_F(SynchroniseRun, AnUnchangedRunFlushesNothing)
{
    for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "alpha");
        putFile(src / "sub/b.txt", "bravo");
        putFile(dst / "back/c.txt", "charlie");
        auto task = makeSyncTask("Sync " + std::to_string(workers));

        std::atomic<int> flushes = 0;
        log.lines.clear();
        run(*task, FlushCountingStorage::Parts(flushes, workers));
        ASSERT_EQ(fwtest::readFile(src / "back/c.txt"), "charlie") << log.dump(*task);
        EXPECT_GT(flushes, 0);

        for (const char* round : {"the first unchanged run", "the second"}) {
            SCOPED_TRACE(round);
            flushes = 0;
            log.lines.clear();
            run(*task, FlushCountingStorage::Parts(flushes, workers));
            EXPECT_EQ(flushes, 0) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltFile)) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        }
    }
}

namespace {

// A local storage that keeps what the way back was given of each file's
// counterpart on the source side (none: it looks itself).
class BackLookStorage : public TLocalStorage {
public:
    using Looks = std::map<std::string, std::optional<TFileFacts>>;
    BackLookStorage(TTask& task, TRunContext& run, Looks& looks) : TLocalStorage(task, run), looks_(looks) {}

    TStoreOutcome ProcessScannedFileBackward(const std::string& file, const TFileFacts& source,
                                             const TFileFacts* target) override
    {
        looks_[file] = target ? std::optional(*target) : std::nullopt;
        return TLocalStorage::ProcessScannedFileBackward(file, source, target);
    }

    static TRunParts Parts(Looks& looks, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        parts.storage = [&looks](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<BackLookStorage>(task, run, looks);
        };
        return parts;
    }

private:
    Looks& looks_;
};

}  // namespace

// With helpers, the way back is handed what they found of each file on the
// source side as they read the destination's folders ahead (the root, a
// folder the source has, one it lacks), as the way there is for the
// destination; what it carries is the same as with its own look.
TEST_F(SynchroniseRun, TheWayBackTakesWhatTheHelpersFoundOnTheSourceSide)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "bravo");
    putFile(dst / "sub/c.txt", "charlie");
    putFile(dst / "only/d.txt", "delta");
    auto task = makeSyncTask();
    runWith(*task, 4);
    ASSERT_EQ(fwtest::readFile(src / "only/d.txt"), "delta") << log.dump(*task);

    putFile(dst / "only/e.txt", "echo, new");
    putFile(dst / "new/f.txt", "foxtrot, new");
    putFile(dst / "sub/c.txt", "charlie, edited", kBaseTime + 100);
    const std::set<std::string> files = {"a.txt", "sub/b.txt", "sub/c.txt", "only/d.txt", "only/e.txt", "new/f.txt"};
    std::map<std::string, std::optional<std::uintmax_t>> sourceSizes;
    for (const std::string& file : files)
        if (fs::exists(src / file)) sourceSizes[file] = fs::file_size(src / file);

    BackLookStorage::Looks looks;
    log.lines.clear();
    run(*task, BackLookStorage::Parts(looks, 4));
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto look = looks.find((dst / file).string());
        ASSERT_NE(look, looks.end());
        ASSERT_TRUE(look->second.has_value());
        const TFileFacts& found = *look->second;
        EXPECT_EQ(found.Exists, sourceSizes.contains(file));
        if (found.Exists) {
            EXPECT_EQ(found.Size, static_cast<std::int64_t>(*sourceSizes[file]));
        }
    }
    EXPECT_EQ(fwtest::readFile(src / "only/e.txt"), "echo, new");
    EXPECT_EQ(fwtest::readFile(src / "new/f.txt"), "foxtrot, new");
    EXPECT_EQ(fwtest::readFile(src / "sub/c.txt"), "charlie, edited");
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha");
}

namespace {

// A local storage that notes each source-side folder the way back's own
// look reads (none where it was handed what the first pass listed).
class BackFolderLookStorage : public TLocalStorage {
public:
    BackFolderLookStorage(TTask& task, TRunContext& run, std::vector<std::string>& looked)
        : TLocalStorage(task, run), looked_(looked)
    {
    }

    TTargetLook TargetLook(TIndexSide side) override
    {
        TTargetLook look = TLocalStorage::TargetLook(side);
        if (side != TIndexSide::Backward || !look) return look;
        return [this, look](const std::string& folder, TFolderEntries& entries) {
            {
                std::lock_guard lock(mutex_);
                looked_.push_back(folder);
            }
            look(folder, entries);
        };
    }

    static TRunParts Parts(std::vector<std::string>& looked, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        parts.storage = [&looked](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<BackFolderLookStorage>(task, run, looked);
        };
        return parts;
    }

private:
    std::mutex mutex_;
    std::vector<std::string>& looked_;
};

}  // namespace

// The way back takes what the first pass listed of the source side instead
// of reading every file there again; a folder that pass did not list, or
// did not list a file of, is looked at as before, and what is carried is
// the same.
TEST_F(SynchroniseRun, TheWayBackLooksOnlyAtSourceFoldersTheFirstPassDidNotList)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "bravo");
    putFile(dst / "only/d.txt", "delta");
    auto task = makeSyncTask();
    runWith(*task, 4);
    ASSERT_EQ(fwtest::readFile(src / "only/d.txt"), "delta") << log.dump(*task);

    const auto lookedBelow = [&](const std::vector<std::string>& looked) {
        std::set<std::string> relative;
        for (std::string folder : looked) {
            while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
            relative.insert(fs::path(folder).lexically_relative(src).string());
        }
        return relative;
    };
    std::vector<std::string> looked;
    log.lines.clear();
    run(*task, BackFolderLookStorage::Parts(looked, 4));
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_TRUE(looked.empty()) << ::testing::PrintToString(lookedBelow(looked));

    putFile(dst / "new/f.txt", "foxtrot, new");
    putFile(dst / "sub/g.txt", "golf, new");
    putFile(dst / "only/d.txt", "delta, edited", kBaseTime + 100);
    looked.clear();
    log.lines.clear();
    run(*task, BackFolderLookStorage::Parts(looked, 4));
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(lookedBelow(looked), (std::set<std::string>{"new", "sub"}));
    EXPECT_EQ(fwtest::readFile(src / "new/f.txt"), "foxtrot, new");
    EXPECT_EQ(fwtest::readFile(src / "sub/g.txt"), "golf, new");
    EXPECT_EQ(fwtest::readFile(src / "only/d.txt"), "delta, edited");
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha");
}
