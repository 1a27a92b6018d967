// Where a synchronise run keeps its history: in index files and journals
// inside the two folders, named relative to them, so that the pair keeps it
// wherever both folders go; an index that is there and cannot be read stops
// the run with both sides as they are; and one run at a time holds a pair.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>

#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/BindMount.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestProcess.h"

using namespace runnertest;

namespace {

constexpr const char* kPairTaskId = "{5F1C0A44-0000-4000-8000-000000000152}";
// Where a child run finds its pair: "source\ndestination".
constexpr const char* kChildPair = "FW_SYNC_INDEX_CHILD_PAIR";

std::unique_ptr<TTask> pairTask(const fs::path& source, const fs::path& destination)
{
    auto task = std::make_unique<TTask>();
    task->Name = "Pair";
    task->ID = kPairTaskId;
    task->TaskAction = taSynchronize;
    task->SourceFolders.Add(str(source));
    task->DestLocal = str(destination);
    task->Filters.Add().fnWildcard = "*.*";
    return task;
}

bool isTasksOwnFile(const std::string& name, const TTask& task)
{
    const std::string index = task.GetIndexFileName();
    return name == index || IsIndexJournalName(name, index) || IsIndexLockName(name, index);
}

// The user's files below the root, relative to it, with their bytes.
std::map<std::string, std::string> userFiles(const fs::path& root, const TTask& task)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || isTasksOwnFile(entry.path().filename().string(), task)) continue;
        files[fs::relative(entry.path(), root).string()] = fwtest::readFile(entry.path());
    }
    return files;
}

std::vector<std::string> conflictCopies(const std::map<std::string, std::string>& files)
{
    std::vector<std::string> found;
    for (const auto& [name, bytes] : files)
        if (name.find(" (Conflict ") != std::string::npos) found.push_back(name);
    return found;
}

// A command the test runs as a user would; true when it ended well.
bool runCommand(const std::vector<std::string>& argv)
{
    fwtest::TestProcess command(argv);
    return command.started() && command.waitForExit(std::chrono::minutes(1)) == 0;
}

// A folder on another file system than `than`, for the test's files; none
// where the machine has no such place.
std::optional<fs::path> elsewhereThan(const fs::path& than)
{
    struct stat here {};
    struct stat shm {};
    if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        return std::nullopt;
    return fs::path("/dev/shm") / ("fw-sync-pair-" + std::to_string(::getpid()));
}

class SyncIndexPlace : public RunFixture {
protected:
    void runWith(TTask& task, int workers = 1)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        run(task, parts);
    }
    // Files on both sides in a few folders, synchronised once.
    std::unique_ptr<TTask> synchronisedPair(const fs::path& pair)
    {
        fs::remove_all(pair);
        for (int i = 0; i < 12; ++i)
            putFile(pair / "src" / ("folder " + std::to_string(i % 3)) / ("s" + std::to_string(i) + ".txt"),
                    "source file " + std::to_string(i), kBaseTime + i);
        for (int i = 0; i < 6; ++i)
            putFile(pair / "dst" / "theirs" / ("d" + std::to_string(i) + ".txt"), "destination file " + std::to_string(i),
                    kBaseTime + 50 + i);
        auto task = pairTask(pair / "src", pair / "dst");
        runWith(*task);
        EXPECT_EQ(userFiles(pair / "src", *task), userFiles(pair / "dst", *task)) << log.dump(*task);
        return task;
    }
    void moveTaskTo(TTask& task, const fs::path& pair)
    {
        task.SourceFolders.Clear();
        task.SourceFolders.Add(str(pair / "src"));
        task.DestLocal = str(pair / "dst");
        task.ResetExpandedPaths();
    }
    // The user's changes, on both sides, after the move; what the next run
    // must make of them is checked by expectUserChangesKept.
    static void userChanges(const fs::path& pair)
    {
        fs::remove(pair / "src" / "folder 0" / "s3.txt");
        fs::remove(pair / "src" / "theirs" / "d1.txt");
        fs::remove(pair / "dst" / "folder 1" / "s4.txt");
        fs::remove(pair / "dst" / "theirs" / "d2.txt");
        putFile(pair / "dst" / "folder 2" / "s5.txt", "edited at the destination", kBaseTime + 500);
        putFile(pair / "src" / "theirs" / "d3.txt", "edited at the source", kBaseTime + 500);
        putFile(pair / "src" / "new.txt", "new at the source", kBaseTime + 500);
    }
    // A synchronise run leaves a file deleted on one side alone on the other.
    void expectUserChangesKept(const TTask& task, const fs::path& pair)
    {
        const auto source = userFiles(pair / "src", task);
        const auto destination = userFiles(pair / "dst", task);
        for (const char* gone : {"folder 0/s3.txt", "theirs/d1.txt"}) {
            EXPECT_FALSE(source.contains(gone)) << gone << " came back\n" << log.dump(task);
            EXPECT_TRUE(destination.contains(gone)) << gone;
        }
        for (const char* gone : {"folder 1/s4.txt", "theirs/d2.txt"}) {
            EXPECT_FALSE(destination.contains(gone)) << gone << " came back\n" << log.dump(task);
            EXPECT_TRUE(source.contains(gone)) << gone;
        }
        EXPECT_EQ(source.count("folder 2/s5.txt") ? source.at("folder 2/s5.txt") : "", "edited at the destination");
        EXPECT_EQ(destination.count("theirs/d3.txt") ? destination.at("theirs/d3.txt") : "", "edited at the source");
        EXPECT_EQ(destination.count("new.txt"), 1u);
        EXPECT_TRUE(conflictCopies(source).empty()) << log.dump(task);
        EXPECT_TRUE(conflictCopies(destination).empty()) << log.dump(task);
        EXPECT_TRUE(log.texts(task, ltWarning).empty()) << log.dump(task);
        EXPECT_EQ(log.texts(task, ltError), std::vector<std::string>{}) << log.dump(task);
    }
    fs::path indexOf(const TTask& task, const fs::path& side) const { return side / task.GetIndexFileName(); }
};

}  // namespace

// Both folders moved together, by `mv` on the same and onto another file
// system, copied with `cp -a`, or seen through a bind mount: the next run
// knows what it synchronised, so the user's deletions stay and the edits
// make no conflict copies.
TEST_F(SyncIndexPlace, BothFoldersMovedTogetherKeepTheirHistory)
{
    const std::optional<fs::path> otherSystem = elsewhereThan(dir.path());
    struct Way {
        const char* name;
        // Puts the pair at `to`; what keeps it there for the run.
        std::function<std::shared_ptr<void>(const fs::path& from, const fs::path& to)> move;
        bool needsRoot;
    };
    const auto commandWay = [](std::vector<std::string> command) {
        return [command](const fs::path& from, const fs::path& to) -> std::shared_ptr<void> {
            std::vector<std::string> argv = command;
            argv.push_back(from.string());
            argv.push_back(to.string());
            return runCommand(argv) ? std::make_shared<int>(0) : nullptr;
        };
    };
    const Way ways[] = {
        {"mv", commandWay({"mv"}), false},
        {"mv onto another file system", commandWay({"mv"}), false},
        {"cp -a", commandWay({"cp", "-a"}), false},
        {"a bind mount",
         [](const fs::path& from, const fs::path& to) -> std::shared_ptr<void> {
             auto mount = std::make_shared<fwtest::BindMount>(from, to);
             return mount->mounted() ? mount : nullptr;
         },
         true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const bool elsewhere = std::string_view(way.name).ends_with("file system");
        // Only root mounts; /dev/shm may lie on the test's own file system.
        if ((way.needsRoot && ::geteuid() != 0) || (elsewhere && !otherSystem)) {
            if (fwtest::mustRunEverything()) ADD_FAILURE() << "cannot be tried here";
            continue;
        }
        const fs::path pair = dir / "pair";
        const fs::path moved = elsewhere ? *otherSystem : dir / "moved" / "pair";
        fs::remove_all(moved);
        fs::create_directories(moved.parent_path());
        auto task = synchronisedPair(pair);

        const std::shared_ptr<void> there = way.move(pair, moved);
        ASSERT_TRUE(there) << "could not put the pair at " << moved;
        moveTaskTo(*task, moved);
        userChanges(moved);
        runWith(*task);
        EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded from source (")) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded from destination (")) << log.dump(*task);
        expectUserChangesKept(*task, moved);
        if (!way.needsRoot) fs::remove_all(moved);
    }
}

// An index saved with full names (as every one was before) is read, and
// saved with names relative to its folder at the next run: from then on
// the pair may move.
TEST_F(SyncIndexPlace, AnIndexWithFullNamesIsReadAndSavedRelative)
{
    const fs::path pair = dir / "pair";
    auto task = synchronisedPair(pair);
    for (const fs::path& side : {pair / "src", pair / "dst"}) {
        TIndexList list;
        std::string identity;
        ASSERT_TRUE(ReadIndexFile(str(indexOf(*task, side)), list, nullptr, &identity, str(side)));
        ASSERT_TRUE(WriteIndexFile(str(indexOf(*task, side)), list, identity));
        ASSERT_NE(fwtest::readFile(indexOf(*task, side)).find(str(side) + "/"), std::string::npos);
    }
    fs::remove(pair / "dst" / "folder 0" / "s0.txt");
    runWith(*task);
    EXPECT_FALSE(fs::exists(pair / "dst" / "folder 0" / "s0.txt")) << log.dump(*task);
    EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
    for (const fs::path& side : {pair / "src", pair / "dst"}) {
        EXPECT_EQ(fwtest::readFile(indexOf(*task, side)).find(str(pair)), std::string::npos)
            << "full names left in " << indexOf(*task, side);
        EXPECT_EQ(indexEntries(indexOf(*task, side)).count(str(side / "folder 1" / "s1.txt")), 1u);
    }

    const fs::path moved = dir / "moved";
    fs::rename(pair, moved);
    moveTaskTo(*task, moved);
    userChanges(moved);
    runWith(*task);
    expectUserChangesKept(*task, moved);
}

// A run killed mid-way leaves its journals beside the indexes; the pair
// copied with `cp -a` keeps them (a journal names the index it belongs to
// by the identity the copy keeps), and the next run there takes them in:
// what the killed run carried and the user deleted since stays deleted.
TEST_F(SyncIndexPlace, ACopiedPairKeepsWhatAKilledRunJournalled)
{
    const fs::path pair = dir / "pair";
    auto task = synchronisedPair(pair);
    const std::vector<std::string> added = {"n1.txt", "n2.txt", "n3.txt"};
    for (const std::string& name : added) putFile(pair / "src" / name, name, kBaseTime + 600);
    Instant instant({pair / "src", pair / "dst"}, dir / "instant");
    RunEnd end{.name = "n2.txt"};
    end.then = [&instant] { instant.take(); };
    log.lines.clear();
    run(*task, EndingStorage::Parts(end, 1));
    ASSERT_TRUE(instant.taken()) << log.dump(*task);
    instant.putBack();
    ASSERT_TRUE(fs::exists(pair / "dst" / task->GetIndexJournalName())) << log.dump(*task);

    const fs::path copy = dir / "copy";
    ASSERT_TRUE(runCommand({"cp", "-a", pair.string(), copy.string()}));
    moveTaskTo(*task, copy);
    std::vector<std::string> carried;
    for (const std::string& name : added)
        if (fs::exists(copy / "dst" / name)) carried.push_back(name);
    ASSERT_FALSE(carried.empty()) << log.dump(*task);
    for (const std::string& name : carried) fs::remove(copy / "dst" / name);  // the user's deletions

    runWith(*task);
    for (const std::string& name : carried) EXPECT_FALSE(fs::exists(copy / "dst" / name)) << name << " came back";
    EXPECT_TRUE(log.has(*task, ltSummary, "taken from its journals")) << log.dump(*task);
    EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
}

// An index that is there and is not whole (damaged bytes, cut short)
// cannot tell what was deleted since: the run says which file and what the
// user can do, stops before it judges anything, and leaves the file as it
// is. Moved aside, the next run starts afresh and deletes nothing.
TEST_F(SyncIndexPlace, ADamagedIndexStopsTheRunAndStaysAsItIs)
{
    const struct {
        const char* name;
        std::function<void(std::string& bytes)> damage;
    } damages[] = {
        {"not an index", [](std::string& bytes) { bytes = "not an index"; }},
        // Inside the records: a cut in the blocks after them only loses their facts.
        {"cut short", [](std::string& bytes) { bytes.resize(bytes.find("IndexFileEnd") / 2); }},
        {"a separator gone", [](std::string& bytes) { bytes[bytes.find('c', 40)] = 'x'; }},
        {"empty", [](std::string& bytes) { bytes.clear(); }},
    };
    for (const bool forward : {true, false})
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(damage.name) + (forward ? " in the destination" : " in the source"));
            const fs::path pair = dir / "pair";
            auto task = synchronisedPair(pair);
            const fs::path index = indexOf(*task, pair / (forward ? "dst" : "src"));
            std::string bytes = fwtest::readFile(index);
            damage.damage(bytes);
            fwtest::writeFile(index, bytes);
            fs::remove(pair / "dst" / "folder 0" / "s0.txt");
            putFile(pair / "src" / "new.txt", "new");
            const auto before = userFiles(pair / "dst", *task);

            runWith(*task);
            const std::vector<std::string> errors = log.texts(*task, ltError);
            ASSERT_EQ(errors.size(), 1u) << log.dump(*task);
            EXPECT_NE(errors[0].find("\"" + str(index) + "\" is damaged"), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("move it aside"), std::string::npos) << errors[0];
            EXPECT_EQ(userFiles(pair / "dst", *task), before) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(index), bytes) << "the index was touched";

            fs::rename(index, index.string() + ".aside");
            runWith(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(pair / "dst" / "new.txt"), "new");
            EXPECT_TRUE(fs::exists(pair / "src" / "folder 0" / "s0.txt")) << "a first run deletes nothing";
        }
}

namespace {

// A local storage that holds its run at the first file it is handed until
// the test lets it go.
class HeldStorage : public TLocalStorage {
public:
    HeldStorage(TTask& task, TRunContext& run, std::shared_future<void> release, std::promise<void>& reached)
        : TLocalStorage(task, run), release_(std::move(release)), reached_(reached)
    {
    }
    TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                            const TFileFacts* target) override
    {
        hold();
        return TLocalStorage::ProcessScannedFileForward(file, source, target);
    }
    bool ProcessFileForward(const std::string& file) override
    {
        hold();
        return TLocalStorage::ProcessFileForward(file);
    }

private:
    void hold()
    {
        if (std::exchange(held_, true)) return;
        reached_.set_value();
        release_.wait();
    }
    std::shared_future<void> release_;
    std::promise<void>& reached_;
    bool held_ = false;
};

}  // namespace

// The child's side: one run of the pair its parent names, its error lines
// on standard output, and a failing status where it logged one.
TEST_F(SyncIndexPlace, DISABLED_ChildRun)
{
    const char* spec = std::getenv(kChildPair);
    if (!spec) GTEST_SKIP() << "run by SyncIndexPlace.ASecondRunOfThePairEndsAtOnce";
    std::istringstream in(spec);
    std::string source, destination;
    std::getline(in, source);
    std::getline(in, destination);
    auto task = pairTask(source, destination);
    runWith(*task);
    for (const std::string& line : log.texts(*task, ltError)) std::cout << "ERROR: " << line << std::endl;
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

// A second run of the same task in another process while the first holds
// the pair: it ends at once with one line and a failing status, touching
// neither side, and the first run ends as if alone. Once it has ended, the
// pair is free again.
TEST_F(SyncIndexPlace, ASecondRunOfThePairEndsAtOnce)
{
    const fs::path pair = dir / "pair";
    auto task = synchronisedPair(pair);
    putFile(pair / "src" / "folder 0" / "s0.txt", "edited at the source", kBaseTime + 700);
    putFile(pair / "dst" / "folder 1" / "s1.txt", "edited at the destination", kBaseTime + 700);
    putFile(pair / "src" / "new.txt", "new");
    const auto child = [&] {
        fwtest::TestProcess::Options options;
        options.environment = {{kChildPair, str(pair / "src") + "\n" + str(pair / "dst")}};
        return std::make_unique<fwtest::TestProcess>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=SyncIndexPlace.DISABLED_ChildRun",
                                     "--gtest_also_run_disabled_tests"},
            options);
    };

    std::promise<void> release;
    std::promise<void> reached;
    TRunParts parts = TRunParts::Default();
    parts.workers = 1;
    parts.storage = [&, released = release.get_future().share()](TTask& t, TRunContext& run)
        -> std::unique_ptr<TCustomStorage> { return std::make_unique<HeldStorage>(t, run, released, reached); };
    log.lines.clear();
    startRun(*task, parts);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    {
        const auto second = child();
        ASSERT_TRUE(second->started());
        const std::optional<int> status = second->waitForExit(std::chrono::minutes(2));
        release.set_value();
        const std::string output = second->takeOutput();
        EXPECT_EQ(status, 1) << output;
        std::vector<std::string> errors;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ERROR: ")) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << output;
        EXPECT_TRUE(errors[0].starts_with("ERROR: Another run of this task is synchronising \"")) << errors[0];
    }
    ASSERT_TRUE(waitForEnd(*task)) << log.dump(*task);
    const auto source = userFiles(pair / "src", *task);
    EXPECT_EQ(source, userFiles(pair / "dst", *task)) << log.dump(*task);
    EXPECT_TRUE(conflictCopies(source).empty()) << log.dump(*task);
    EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    for (const char* side : {"src", "dst"}) EXPECT_FALSE(fs::exists(pair / side / task->GetIndexLockName())) << side;

    const auto third = child();
    ASSERT_TRUE(third->started());
    EXPECT_EQ(third->waitForExit(std::chrono::minutes(2)), 0) << third->takeOutput();
}

// An index or journal that is there and answers a read with EIO: the run
// names the file and the system's error, stops before it judges anything,
// and the file stays as it is; no read ends the process (a journal mapped
// into memory would end it with SIGBUS). Once the disk reads it again, the
// next run takes the history up where it was.
TEST_F(SyncIndexPlace, AnIndexOrJournalThatCannotBeReadStopsTheRun)
{
    const fs::path backing = dir / "backing";
    fs::create_directories(backing);
    fwtest::FaultyMount mount(backing, dir / "mounted");
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "the journal" : "the index");
        auto task = synchronisedPair(backing / "pair");
        // A run killed once it carried the new files leaves its journals.
        const std::vector<std::string> added = {"n1.txt", "n2.txt"};
        for (const std::string& name : added) putFile(backing / "pair" / "src" / name, name, kBaseTime + 600);
        Instant instant({backing / "pair" / "src", backing / "pair" / "dst"}, dir / "instant");
        RunEnd end{.name = "n2.txt"};
        end.then = [&instant] { instant.take(); };
        log.lines.clear();
        run(*task, EndingStorage::Parts(end, 1));
        ASSERT_TRUE(instant.taken()) << log.dump(*task);
        instant.putBack();
        ASSERT_TRUE(fs::exists(backing / "pair" / "dst" / "n1.txt")) << log.dump(*task);
        fs::remove(backing / "pair" / "dst" / "n1.txt");  // the user's deletion
        putFile(backing / "pair" / "src" / "later.txt", "later");

        const std::string name = journal ? task->GetIndexJournalName() : task->GetIndexFileName();
        const fs::path file = mount.root() / "pair" / "dst" / name;
        const std::string bytes = fwtest::readFile(backing / "pair" / "dst" / name);
        ASSERT_FALSE(bytes.empty());
        mount.setRules("eio-read /pair/dst/" + name + " 0 *\n");
        moveTaskTo(*task, mount.root() / "pair");
        runWith(*task);
        const std::vector<std::string> errors = log.texts(*task, ltError);
        ASSERT_EQ(errors.size(), 1u) << log.dump(*task);
        EXPECT_NE(errors[0].find("\"" + str(file) + "\" cannot be read"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("System error code: 5"), std::string::npos) << errors[0];
        EXPECT_FALSE(fs::exists(backing / "pair" / "dst" / "later.txt")) << log.dump(*task);
        EXPECT_FALSE(fs::exists(backing / "pair" / "dst" / "n1.txt")) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(backing / "pair" / "dst" / name), bytes);
        EXPECT_FALSE(mount.failedReads().empty());

        mount.setRules("");
        runWith(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        EXPECT_FALSE(fs::exists(backing / "pair" / "dst" / "n1.txt")) << "a deletion the journal knew of came back";
        EXPECT_EQ(fwtest::readFile(backing / "pair" / "dst" / "later.txt"), "later");
    }
}
