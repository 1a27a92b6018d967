// Runs whose helper threads read folders and copy new files ahead of the
// scan: what they log, index and store is what the single-threaded run
// does, and stop and pause hold as they do there.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/crypt/CryptFile.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/scan/SourceScan.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;
using namespace std::chrono_literals;

namespace {

const auto kWorkersBase = fs::file_time_type::clock::now() - std::chrono::hours(240);

void putDated(const fs::path& file, const std::string& content, int minutes)
{
    fwtest::writeFile(file, content);
    fs::last_write_time(file, kWorkersBase + std::chrono::minutes(minutes));
}

// Nested folders of small files, a link to a file, a link to a folder (never
// entered) and an empty folder; every date fixed.
void makeWorkersTree(const fs::path& root)
{
    for (int top = 0; top < 6; ++top) {
        for (int sub = 0; sub < 4; ++sub) {
            const fs::path folder = root / ("t" + std::to_string(top)) / ("s" + std::to_string(sub));
            fs::create_directories(folder);
            for (int i = 0; i < 6; ++i) {
                const fs::path file = folder / ("f" + std::to_string(i) + ".txt");
                putDated(file, std::string(10 * (i + 1), char('a' + top)), top * 100 + sub * 10 + i);
                if (i >= 4) ::chmod(file.c_str(), i == 4 ? 0600 : 0640);
            }
        }
        putDated(root / ("t" + std::to_string(top)) / "top.txt", "top", top);
    }
    putDated(root / "root.txt", "root", 1);
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "root.txt", root / "link.txt");
    fs::create_symlink(root / "t0", root / "linked-folder");
}

// Changed, older, deleted and new files for the second run.
void changeTree(const fs::path& root)
{
    putDated(root / "t1/s2/f3.txt", "changed", 5000);
    putDated(root / "t4/s0/f0.txt", "older", -5000);
    fs::remove(root / "t2/s1/f5.txt");
    fs::remove_all(root / "t5/s3");
    putDated(root / "t3/new.txt", "new", 6000);
    fs::create_directories(root / "t6/deep/er");
    putDated(root / "t6/deep/er/n.txt", "newest", 7000);
}

// Changes on both sides of a synchronise task: files deleted, changed and
// added on each. Files deleted at the destination lie among new source files
// (in the first folder and in a later one), so helpers meet them.
void changeBothSides(const fs::path& source, const fs::path& destination)
{
    for (const char* name : {"t1/s0/f1.txt", "t1/s0/f3.txt", "t2/s2/f0.txt"}) fs::remove(destination / name);
    fs::remove_all(destination / "t2/s3");
    for (const char* name : {"t1/s0/n1.txt", "t1/s0/n2.txt", "t1/s0/n3.txt", "t2/s2/n1.txt", "t2/s2/n2.txt"})
        putDated(source / name, name, 6000);
    putDated(source / "t1/s2/f3.txt", "changed at the source", 5000);
    fs::remove(source / "t3/s1/f2.txt");
    putDated(destination / "t4/s1/f1.txt", "changed at the destination", 5000);
    putDated(destination / "t4/new.txt", "new at the destination", 6000);
    fs::create_directories(source / "t6");
    putDated(source / "t6/n.txt", "new folder", 7000);
}

// Many small folders, a deep chain and folders the filters leave out, some
// with folders below them: helpers read far ahead of the scan, below
// folders it then passes over.
void makeWideTree(const fs::path& root)
{
    for (int wide = 0; wide < 30; ++wide) {
        for (int sub = 0; sub < 2; ++sub) {
            const fs::path folder = root / ("w" + std::to_string(wide)) / ("s" + std::to_string(sub));
            fs::create_directories(folder);
            putDated(folder / "f.txt", "f" + std::to_string(wide), wide * 10 + sub);
            putDated(folder / "g.txt", "g" + std::to_string(sub), wide * 10 + sub + 5);
        }
    }
    fs::path deep = root / "a";
    for (const char* part : {"b", "c", "d", "e", "f"}) {
        fs::create_directories(deep);
        putDated(deep / "x.txt", deep.string(), 3);
        deep /= part;
    }
    fs::create_directories(root / "skip1/x/y");
    putDated(root / "skip1/x/y/n.txt", "left out", 4);
    fs::create_directories(root / "w3/skip2/deeper");
    putDated(root / "w3/skip2/deeper/z.txt", "left out too", 4);
}

void changeWideTree(const fs::path& root)
{
    putDated(root / "w7/s1/f.txt", "changed", 5000);
    fs::remove_all(root / "w12");
    fs::create_directories(root / "a/b/c/new");
    putDated(root / "a/b/c/new/n.txt", "new", 6000);
}

// Path -> content and date, folders with an empty content.
std::map<std::string, std::pair<std::string, fs::file_time_type>> treeOf(const fs::path& root)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[relative + "/"] = {};
        else
            tree[relative] = {fwtest::readFile(entry.path()), fs::last_write_time(entry.path())};
    }
    return tree;
}

// The log file's lines without their times.
std::vector<std::string> linesOf(const fs::path& file)
{
    std::vector<std::string> lines;
    const std::string text = fwtest::readFile(file);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        const std::size_t dash = line.find(" - ");
        const std::size_t colon = line.find(": ", dash);
        if (dash != std::string::npos && colon != std::string::npos) line.erase(dash, colon - dash);
        lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

class TaskThreadWorkers : public RunFixture {
protected:
    using Tree = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
    struct Outcome {
        std::vector<std::string> log;
        std::string index;
        Tree tree;
        // Of the source side, which only a synchronise run changes.
        std::string sourceIndex;
        Tree sourceTree;
    };
    using Change = std::function<void(const fs::path& source, const fs::path& destination)>;

    // A first copy and, after changes, a second run of a fresh tree with
    // that many workers, through the real task log.
    Outcome twoRuns(int workers, void (*make)(const fs::path&) = makeWorkersTree,
                    void (*change)(const fs::path&) = changeTree, void (*setUp)(TTask&) = nullptr)
    {
        return runTwice(workers, make, [change](const fs::path& source, const fs::path&) { change(source); }, setUp);
    }

    Outcome runTwice(int workers, void (*make)(const fs::path&), const Change& change, void (*setUp)(TTask&))
    {
        fs::remove_all(src);
        fs::remove_all(dst);
        make(src);
        const fs::path logFile = dir / ("run" + std::to_string(workers) + ".log");
        fs::remove(logFile);
        InstallTaskLogger();
        auto task = makeTask("Workers");
        task->ID = "fixed-id";
        task->LogUseDefault = false;
        task->LogFileName = str(logFile);
        task->LogIncludeSkipping = true;
        if (setUp) setUp(*task);
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) change(src, dst);
            task->Logger->Log(ltStarted, {});
            run(*task, parts);
        }
        // The index files' bytes are compared, their times are the run's,
        // and so is the identity each saved file is given; the inodes and
        // change times of a synchronised pair's files are those of this
        // run's tree.
        const std::string indexName = task->GetIndexFileName();
        const auto indexOf = [](const fs::path& file) {
            std::string bytes = fwtest::readFile(file);
            if (const std::size_t identity = bytes.rfind(kIndexIdentityHeader); identity != std::string::npos)
                bytes.resize(identity);
            if (const std::size_t stamps = bytes.rfind(kIndexStampsHeader); stamps != std::string::npos)
                bytes.resize(stamps);
            return bytes;
        };
        Outcome outcome{linesOf(logFile), indexOf(dst / indexName), treeOf(dst), {}, treeOf(src)};
        if (fs::exists(src / indexName)) outcome.sourceIndex = indexOf(src / indexName);
        outcome.tree.erase(indexName);
        outcome.sourceTree.erase(indexName);
        return outcome;
    }
};

}  // namespace

TEST_F(TaskThreadWorkers, FourWorkersLogIndexAndStoreWhatOneDoes)
{
    const Outcome one = twoRuns(1);
    const Outcome four = twoRuns(4);

    ASSERT_GT(one.log.size(), 300u);
    EXPECT_EQ(four.log, one.log);
    EXPECT_FALSE(one.index.empty());
    EXPECT_EQ(four.index, one.index);
    EXPECT_EQ(four.tree, one.tree);
    // The run met every kind of step: new, changed, older and unchanged files.
    for (const char* part : {"Copying \"", "Skipping unchanged", "Skipping older file", "Creating folder"})
        EXPECT_TRUE(std::any_of(one.log.begin(), one.log.end(),
                                [&](const std::string& line) { return line.find(part) != std::string::npos; }))
            << part;
}

TEST_F(TaskThreadWorkers, HelpersReadingFarAheadChangeNothing)
{
    const auto leaveOutSkip = [](TTask& task) {
        task.Filters.Clear();
        TTaskFilterItem& leaveOut = task.Filters.Add();
        leaveOut.FilterType = fitExclude;
        leaveOut.FilterKind = fikFolderName;
        leaveOut.frContains = "skip";
        task.Filters.Add().fnWildcard = "*.*";
    };
    const Outcome one = twoRuns(1, makeWideTree, changeWideTree, leaveOutSkip);
    const Outcome four = twoRuns(4, makeWideTree, changeWideTree, leaveOutSkip);

    ASSERT_GT(one.log.size(), 200u);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.index, one.index);
    EXPECT_EQ(four.tree, one.tree);
    EXPECT_TRUE(one.tree.count("a/b/c/d/e/x.txt"));
    EXPECT_TRUE(one.tree.count("a/b/c/new/n.txt"));
    EXPECT_FALSE(one.tree.count("skip1/x/y/n.txt"));
    EXPECT_FALSE(one.tree.count("w3/skip2/deeper/z.txt"));
}

// What the user did on either side of a synchronise task stays done: a file
// deleted at the destination is not put back from the source (nor one
// deleted at the source from the destination), whatever the helpers copy
// ahead of the scan.
TEST_F(TaskThreadWorkers, SynchronisingKeepsWhatTheUserDidOnEitherSide)
{
    const auto synchronise = [](TTask& task) { task.TaskAction = taSynchronize; };
    const Outcome one = runTwice(1, makeWorkersTree, changeBothSides, synchronise);

    ASSERT_FALSE(one.index.empty());
    ASSERT_FALSE(one.sourceIndex.empty());
    const auto deletionsKept = [](const Outcome& outcome) {
        EXPECT_FALSE(outcome.tree.count("t2/s3/")) << "a folder deleted at the destination made again";
        for (const char* deleted : {"t1/s0/f1.txt", "t1/s0/f3.txt", "t2/s2/f0.txt", "t2/s3/f5.txt"}) {
            EXPECT_FALSE(outcome.tree.count(deleted)) << deleted << " put back";
            EXPECT_TRUE(outcome.sourceTree.count(deleted)) << deleted;
        }
    };
    deletionsKept(one);
    EXPECT_FALSE(one.sourceTree.count("t3/s1/f2.txt"));
    EXPECT_TRUE(one.tree.count("t3/s1/f2.txt"));
    EXPECT_EQ(one.tree.at("t1/s0/n2.txt").first, "t1/s0/n2.txt");
    EXPECT_EQ(one.tree.at("t1/s2/f3.txt").first, "changed at the source");
    EXPECT_EQ(one.sourceTree.at("t4/s1/f1.txt").first, "changed at the destination");
    EXPECT_EQ(one.sourceTree.at("t4/new.txt").first, "new at the destination");

    // The helpers' timing varies: a few runs give them their chances.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const Outcome four = runTwice(4, makeWorkersTree, changeBothSides, synchronise);
        deletionsKept(four);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(four.index, one.index);
        EXPECT_EQ(four.sourceIndex, one.sourceIndex);
        EXPECT_EQ(four.tree, one.tree);
        EXPECT_EQ(four.sourceTree, one.sourceTree);
    }
}

// Helpers copy new files ahead of the scan; where the kernel refuses the
// in-kernel copy or the file system has no unnamed files, the scan copies
// them as one worker does. Either way the run is the one-worker run.
TEST_F(TaskThreadWorkers, FilesCopiedAheadAreStoredAsOneWorkerStoresThem)
{
    const Outcome one = twoRuns(1);
    for (const char* refused : {"nothing", "copy_file_range", "unnamed files"}) {
        SCOPED_TRACE(refused);
        platform::files::refuseCopyFileRangeForTesting(std::string(refused) == "copy_file_range");
        platform::files::refuseUnnamedFilesForTesting(std::string(refused) == "unnamed files");
        const Outcome four = twoRuns(4);
        platform::files::refuseCopyFileRangeForTesting(false);
        platform::files::refuseUnnamedFilesForTesting(false);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(four.index, one.index);
        EXPECT_EQ(four.tree, one.tree);
        for (const auto& [relative, facts] : four.tree) {
            struct stat stored {}, source {};
            // Folders, and files kept from a source that has gone.
            if (relative.ends_with('/') || ::stat((src / relative).c_str(), &source) != 0) continue;
            ASSERT_EQ(::stat((dst / relative).c_str(), &stored), 0) << relative;
            EXPECT_EQ(stored.st_mode, source.st_mode) << relative;
        }
    }
}

// Helpers remove the versions the quota decides to remove while the scan
// goes on (more than wait for them in one folder, so the scan removes some
// itself). Three runs over changed files, keeping one version each, beside
// the files and in one flat folder: the run logs what one worker logs, in
// its order, and leaves the same files.
TEST_F(TaskThreadWorkers, VersionsOverTheQuotaGoAsOneWorkerRemovesThem)
{
    const std::regex stamp(R"( \(Version \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( [1-9]\d*)?\))");
    const fs::path versions = dir / "versions";
    // After three runs: the log's lines and every file with its content,
    // the versions' stamps taken out (one version of each file stays).
    const auto threeRuns = [&](bool flat, int workers) {
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::remove_all(versions);
        fs::create_directories(src / "many");
        fs::create_directories(src / "one");
        auto task = makeTask(flat ? "Flat" : "Beside");
        task->VersionsKeepType = flat ? vkArcFolder : vkSameFolder;
        task->VersionsKeepArcFolder = str(versions);
        task->VersionsKeepArcFolderKeepStruct = false;
        task->VersionsKeepFilesNum = 1;
        task->ResetExpandedPaths();
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 80; ++i)
                putDated(src / "many" / ("f" + std::to_string(i) + ".txt"), "round " + std::to_string(round), round);
            putDated(src / "one/g.txt", "one " + std::to_string(round), round);
            run(*task, parts);
        }
        // The removals in their own order: helpers log them once done, so
        // they fall between other file lines elsewhere than one worker's.
        std::vector<std::string> lines, removals;
        for (const TLogType type : {ltFile, ltWarning, ltError})
            for (const std::string& line : log.texts(*task, type))
                (line.starts_with("Deleting old file version") ? removals : lines)
                    .push_back(std::regex_replace(line, stamp, " (Version)"));
        lines.insert(lines.end(), removals.begin(), removals.end());
        std::map<std::string, std::string> files;
        for (const fs::path& root : {dst, versions}) {
            if (!fs::exists(root)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file() && entry.path().filename() != task->GetIndexFileName())
                    files.emplace(
                        std::regex_replace(fs::relative(entry.path(), dir.path()).string(), stamp, " (Version)"),
                        fwtest::readFile(entry.path()));
        }
        return std::make_pair(lines, files);
    };
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat folder" : "beside the files");
        const auto one = threeRuns(flat, 1);
        const auto four = threeRuns(flat, 4);
        const std::string kept = flat ? "versions/f5 (Version).txt" : "dst/many/f5 (Version).txt";
        // Each file and one version of it, from the run before the last.
        ASSERT_EQ(one.second.size(), 2u * 81u) << testing::PrintToString(one.second);
        EXPECT_EQ(one.second.at(flat ? "versions/g (Version).txt" : "dst/one/g (Version).txt"), "one 1");
        EXPECT_EQ(one.second.at(kept), "round 1");
        EXPECT_EQ(std::count_if(one.first.begin(), one.first.end(),
                                [](const std::string& line) { return line.starts_with("Deleting old file version"); }),
                  81);
        EXPECT_EQ(four.first, one.first);
        EXPECT_EQ(four.second, one.second);
    }
}

void encrypt(TTask& task)
{
    task.CryptUse = true;
    task.CryptType = DefaultExternalEncryptors()[0].Name;
    task.CryptPassword = "pass word";
}

// An encrypting run: helpers encrypt new and changed files ahead of the scan
// in this process, straight into unnamed files put in place as copies are
// (or, where the drive has no unnamed files, into the work folder for the
// scan to move), and the run logs, names and indexes what one worker does.
// The names of the run's work folder differ from run to run; each run
// derives one key, so the stored files carry one salt per run.
TEST_F(TaskThreadWorkers, FilesEncryptedAheadAreStoredAsOneWorkerStoresThem)
{
    platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
    const std::regex workFolder("~Vellumkeep-[A-Za-z0-9]{6}/");
    const auto shown = [&](const Outcome& outcome, std::set<std::string>* folders) {
        std::vector<std::string> lines;
        for (const std::string& line : outcome.log) {
            if (std::smatch found; folders && std::regex_search(line, found, workFolder)) folders->insert(found.str());
            lines.push_back(std::regex_replace(line, workFolder, "~Vellumkeep-*/"));
        }
        return lines;
    };
    // Stored name -> plain content; and the salts of the stored files.
    std::set<std::string> salts;
    const auto opened = [&](const Outcome& outcome) {
        std::map<std::string, std::string> plain;
        vkcrypt::Keyring keys("pass word");
        for (const auto& [relative, facts] : outcome.tree) {
            if (relative.ends_with('/')) {
                plain[relative] = {};
                continue;
            }
            fwtest::writeFile(dir / "sealed", facts.first);
            salts.insert(facts.first.substr(16, 16));
            EXPECT_TRUE(keys.decryptFile(str(dir / "sealed"), str(dir / "opened"))) << relative;
            plain[relative] = fwtest::readFile(dir / "opened");
        }
        return plain;
    };

    // Every stored file carries its source's last-write time, however it was made.
    const auto keepsSourceTimes = [](const Outcome& outcome) {
        int files = 0;
        for (const auto& [relative, facts] : outcome.tree) {
            // The source made older is skipped: its copy keeps the first run's time.
            if (!relative.ends_with(".crypt") || relative == "t4/s0/f0.txt.crypt") continue;
            const auto source = outcome.sourceTree.find(relative.substr(0, relative.size() - 6));
            if (source == outcome.sourceTree.end()) continue;
            EXPECT_EQ(facts.second, source->second.second) << relative;
            ++files;
        }
        EXPECT_GT(files, 100);
    };

    const Outcome one = twoRuns(1, makeWorkersTree, changeTree, encrypt);
    ASSERT_GT(one.log.size(), 300u);
    keepsSourceTimes(one);
    const std::map<std::string, std::string> plainOne = opened(one);
    EXPECT_EQ(salts.size(), 2u);
    EXPECT_EQ(plainOne.at("t1/s2/f3.txt.crypt"), "changed");
    EXPECT_EQ(plainOne.at("t6/deep/er/n.txt.crypt"), "newest");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no unnamed files" : "unnamed files");
        // Only the destination refuses them: the work folder still has them.
        platform::files::refuseUnnamedFilesForTesting(refused, fs::weakly_canonical(dst));
        const Outcome four = twoRuns(4, makeWorkersTree, changeTree, encrypt);
        platform::files::refuseUnnamedFilesForTesting(false);

        std::set<std::string> folders;
        EXPECT_EQ(shown(four, &folders), shown(one, nullptr));
        EXPECT_EQ(four.index, one.index);
        keepsSourceTimes(four);
        salts.clear();
        EXPECT_EQ(opened(four), plainOne);
        EXPECT_EQ(salts.size(), 2u);
        // Nothing made ahead is left behind: no temporary names, and the work folders went.
        for (const auto& [relative, facts] : four.tree)
            EXPECT_FALSE(platform::files::isCopyTemporaryName(fs::path(relative).filename().string())) << relative;
        // The log names no work file: files encrypted here never lay in one.
        EXPECT_TRUE(folders.empty());
        for (const std::string& folder : folders)
            EXPECT_FALSE(fs::exists(fs::temp_directory_path() / folder)) << folder;
    }
    platform::setProgramFolderOverride({});
}

// Stopped while helpers have encrypted files and put them in place ahead of
// it, an encrypting run leaves only what the scan stored: each file whole
// and readable with the password, none the scan never came to.
TEST_F(TaskThreadWorkers, AStoppedEncryptingRunLeavesWhatItStored)
{
    platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
    makeWorkersTree(src);
    auto task = makeTask();
    encrypt(*task);
    ScriptedParts scripted;
    std::atomic<int> handled{0};
    scripted.afterFile = [&](TRunContext& run, const std::string&) {
        if (++handled == 20) dynamic_cast<TTaskThread&>(run).SetSuspended(true);
    };
    TRunParts parts = scripted.parts();
    parts.encryptor = TRunParts::Default().encryptor;
    parts.workers = 4;

    TTaskThread& thread = startRun(*task, parts);
    while (handled < 20) pumpEvents(1ms);
    pumpEvents(300ms);
    EXPECT_EQ(handled, 20) << "nothing is handled while paused";
    thread.Terminate();
    ASSERT_TRUE(waitForEnd(*task));
    platform::setProgramFolderOverride({});

    vkcrypt::Keyring keys("pass word");
    std::size_t stored = 0;
    for (const auto& [relative, facts] : treeOf(dst)) {
        if (relative.ends_with('/') || relative == task->GetIndexFileName()) continue;
        ASSERT_TRUE(relative.ends_with(".crypt")) << relative;
        EXPECT_TRUE(keys.decryptFile(str(dst / relative), str(dir / "opened"))) << relative;
        EXPECT_EQ(fwtest::readFile(dir / "opened"), fwtest::readFile(src / relative.substr(0, relative.size() - 6)))
            << relative;
        ++stored;
    }
    EXPECT_EQ(stored, 20u);
    EXPECT_NE(summary(*task).find("; 20 files,"), std::string::npos) << summary(*task);
    // The index records what was stored, and nothing else.
    const auto indexed = indexEntries(dst / task->GetIndexFileName());
    EXPECT_EQ(indexed.size(), 20u);
    for (const auto& [name, date] : indexed) EXPECT_TRUE(fs::exists(name + ".crypt")) << name;
}

// A pause holds the scan however far the helpers have read; a stop then
// ends the run with only whole files stored (those handled, and copies the
// helpers had put in place a little ahead of the scan) and an index that
// records them.
TEST_F(TaskThreadWorkers, PauseHoldsAndStopEndsAMultiWorkerRun)
{
    makeWorkersTree(src);
    auto task = makeTask();
    ScriptedParts scripted;
    std::atomic<int> handled{0};
    scripted.afterFile = [&](TRunContext& run, const std::string&) {
        if (++handled == 20) dynamic_cast<TTaskThread&>(run).SetSuspended(true);
    };
    TRunParts parts = scripted.parts();
    parts.workers = 4;

    TTaskThread& thread = startRun(*task, parts);
    while (handled < 20) pumpEvents(1ms);
    pumpEvents(300ms);
    EXPECT_EQ(handled, 20) << "nothing is handled while paused";
    const auto paused = treeOf(dst);
    thread.Terminate();
    ASSERT_TRUE(waitForEnd(*task));

    EXPECT_EQ(handled, 20);
    // Nothing stored after the stop; copies helpers had put in place ahead
    // of the scan where it never came are gone again: what stays is what the
    // scan stored, and what the summary counts.
    std::size_t stored = 0;
    for (const auto& entry : treeOf(dst)) {
        const auto& [relative, facts] = entry;
        if (relative == task->GetIndexFileName()) continue;
        EXPECT_TRUE(paused.count(relative) && paused.at(relative) == facts) << relative << ": stored after the stop";
        if (relative.ends_with('/')) continue;
        EXPECT_FALSE(platform::files::isCopyTemporaryName(fs::path(relative).filename().string())) << relative;
        EXPECT_EQ(facts.first, fwtest::readFile(src / relative)) << relative;
        ++stored;
    }
    EXPECT_EQ(stored, 20u);
    EXPECT_EQ(summary(*task).rfind("Log summary: ", 0), 0u);
    EXPECT_NE(summary(*task).find("; 20 files,"), std::string::npos) << summary(*task);
    const auto indexed = indexEntries(dst / task->GetIndexFileName());
    EXPECT_EQ(indexed.size(), 20u);
    for (const auto& [name, date] : indexed) EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(log.has(*task, ltAborted));
}

// The default run has helpers at every CPU setting; the setting is the
// priority of the worker and of every helper it starts.
TEST_F(TaskThreadWorkers, HelpersOfTheDefaultRunWorkAtTheTasksPriority)
{
    ASSERT_GT(RunWorkers(), 1);
    setSettings([](TGlobalSettings& s) { s.CpuPerformance = 0; });
    // Small: at the lowest priority a loaded machine gives the run little time.
    for (int i = 0; i < 8; ++i) {
        const fs::path folder = src / ("f" + std::to_string(i));
        fs::create_directories(folder);
        putDated(folder / "a.txt", "a", i);
    }
    auto task = makeTask();
    std::mutex mutex;
    std::condition_variable listed;
    std::map<pid_t, int> niceOfThread;
    bool held = false;
    const auto bare = [](const fs::path& path) {
        const fs::path normal = path.lexically_normal();
        return normal.has_filename() ? normal : normal.parent_path();
    };
    TRunParts parts = TRunParts::Default();
    ASSERT_EQ(parts.workers, 0);
    parts.lister = [&](const std::string& folder, std::uint32_t wanted) {
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        std::unique_lock lock(mutex);
        niceOfThread[::gettid()] = nice;
        listed.notify_all();
        // The first thread into a subfolder waits for another to list one, so
        // a fast scan cannot do all the listing before a helper gets a core.
        if (!held && bare(folder) != bare(src)) {
            held = true;
            listed.wait_for(lock, 30s, [&] { return niceOfThread.size() > 1; });
        }
        lock.unlock();
        return ListFolder(folder, wanted);
    };

    run(*task, parts);

    EXPECT_TRUE(log.has(*task, ltFinished));
    EXPECT_GT(niceOfThread.size(), 1u) << "helpers listed folders";
    for (const auto& [thread, nice] : niceOfThread) EXPECT_EQ(nice, 19) << thread;
}
