#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <sys/mount.h>
#include <optional>

#include "backup/runner/storage/DatedCopies.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/scan/SourceScan.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/support/BindMount.h"
#include "tests/support/Requirements.h"

namespace {

using namespace runnertest;

// The fake clock starts here.
const std::string kStamp = "2024-03-05 14-07-09";

// ---- The root guard ----

TEST(RootGuardTest, LexicalContainment)
{
    struct Case {
        const char* path;
        const char* root;
        bool allowRoot;
        bool below;
    };
    const Case cases[] = {
        {"/d/a.txt", "/d/", false, true},
        {"/d/sub/a.txt", "/d", false, true},
        {"/d", "/d/", false, false},
        {"/d/", "/d/", true, true},
        {"/dx/a.txt", "/d/", false, false},
        {"/d/../e/a.txt", "/d/", false, false},
        {"/d/sub/../../e", "/d/", false, false},
        {"/d/./a.txt", "/d/", false, false},
        {"/d/..a.txt", "/d/", false, true},
        {"/e/a.txt", "/d/", false, false},
        {"d/a.txt", "d/", false, false},
        {"", "/d/", false, false},
        {"/d/a", "/", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.root);
        EXPECT_EQ(IsLexicallyBelow(c.path, c.root, c.allowRoot), c.below);
    }
}

TEST(RootGuardTest, RealPathsFollowPlantedLinks)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "real");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", root / "link");
    fs::create_directory_symlink(root / "real", root / "inner-link");
    fs::create_symlink(dir / "outside/file", root / "file-link");
    const std::string r = str(root) + "/";

    EXPECT_TRUE(StaysInsideRoot(r + "real/a.txt", r, TLastComponent::Kept));
    EXPECT_TRUE(StaysInsideRoot(r + "real/not/yet/made/", r, TLastComponent::Resolved));
    EXPECT_FALSE(StaysInsideRoot(r + "link/a.txt", r, TLastComponent::Kept));
    EXPECT_FALSE(StaysInsideRoot(r + "link/new/folder/", r, TLastComponent::Resolved));
    EXPECT_TRUE(StaysInsideRoot(r + "inner-link/a.txt", r, TLastComponent::Kept));
    // A link itself lies in the root; deleting it leaves its target alone.
    EXPECT_TRUE(StaysInsideRoot(r + "file-link", r, TLastComponent::Kept));
    EXPECT_FALSE(StaysInsideRoot(r + "link", r, TLastComponent::Resolved));
    // A root reached through a link of its own is judged by where it leads.
    fs::create_directory_symlink(root, dir / "root-link");
    EXPECT_TRUE(StaysInsideRoot(str(dir / "root-link/real/a.txt"), str(dir / "root-link"), TLastComponent::Kept));
}

// ---- Versions ----

class VersionsTest : public StorageFixture {
protected:
    VersionsTest() { task.VersionsKeepType = vkSameFolder; }

    // The destination holds an older copy; the source is newer.
    void prepareChange(const std::string& relative, const std::string& oldContent = "old")
    {
        putFile(dst / relative, oldContent, kBaseTime);
        putFile(src / relative, "new", kBaseTime + 10);
    }
};

TEST_F(VersionsTest, OldFileBecomesADatedVersionBesideTheNewOne)
{
    prepareChange("sub/report.doc");
    EXPECT_TRUE(storage.ProcessFileForward(str(src / "sub/report.doc")));

    const fs::path version = dst / ("sub/report (Version " + kStamp + ").doc");
    EXPECT_EQ(fwtest::readFile(dst / "sub/report.doc"), "new");
    EXPECT_EQ(fwtest::readFile(version), "old");
    const std::string text = "Saving \"" + str(dst / "sub/report.doc") + "\" file version to \"" + str(version) + "\".";
    EXPECT_TRUE(run.logged(ltFile, text));
    ASSERT_GE(run.alerts.size(), 1u);
    EXPECT_EQ(run.alerts[0].kind, akFile);
    EXPECT_EQ(run.alerts[0].text, text);
}

TEST_F(VersionsTest, ArchiveFolderWithAndWithoutStructure)
{
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolder = str(dir / "versions");
    for (const bool keepStruct : {true, false}) {
        SCOPED_TRACE(keepStruct);
        task.VersionsKeepArcFolderKeepStruct = keepStruct;
        task.ResetExpandedPaths();
        prepareChange("sub/a.txt");
        EXPECT_TRUE(storage.ProcessFileForward(str(src / "sub/a.txt")));
        const fs::path folder = keepStruct ? dir / "versions/sub" : dir / "versions";
        EXPECT_EQ(fwtest::readFile(folder / ("a (Version " + kStamp + ").txt")), "old");
    }
}

TEST_F(VersionsTest, QuotaTrimsOnlyThisFilesOwnVersionsOldestFirst)
{
    task.VersionsKeepFilesNum = 3;
    prepareChange("r.doc");
    for (const char* name : {"r (Version 2024-02-01 00-00-00).doc", "r (Version 2024-01-01 00-00-00).doc",
                             "r (Version 2024-03-01 00-00-00).doc", "r (Obsolete 2023-01-01 00-00-00).doc",
                             "R (Version 2023-01-01 00-00-00).doc", "r (Version 2023-01-01 00-00-00).txt",
                             ".r (Version 2023-01-01 00-00-00).doc.~abcdEFGH"})
        putFile(dst / name, "x");

    EXPECT_TRUE(storage.ProcessFileForward(str(src / "r.doc")));

    EXPECT_EQ(namesIn(dst), (std::vector<std::string>{
                                ".r (Version 2023-01-01 00-00-00).doc.~abcdEFGH",
                                "R (Version 2023-01-01 00-00-00).doc",
                                "r (Obsolete 2023-01-01 00-00-00).doc",
                                "r (Version 2023-01-01 00-00-00).txt",
                                "r (Version 2024-02-01 00-00-00).doc",
                                "r (Version 2024-03-01 00-00-00).doc",
                                "r (Version " + kStamp + ").doc",
                                "r.doc",
                            }));
    // A removal that worked is an ordinary line: a refused one stands out.
    EXPECT_EQ(run.texts(ltFile).back(), "Deleting old file version stored over quota \"" + dstRoot()
                                            + "r (Version 2024-01-01 00-00-00).doc\".");
    EXPECT_TRUE(run.texts(ltWarning).empty());
}

// Names without an extension, hidden names, compound endings and names
// whose dated copies must be shortened keep their quota, also over copies
// named as before (the stamp before the last extension).
TEST_F(VersionsTest, EveryKindOfNameKeepsItsQuota)
{
    struct Case {
        std::string name;
        std::vector<std::string> older;  // dated copies there before, oldest first
    };
    const std::string longName = std::string(240, 'n') + ".txt";
    const Case cases[] = {
        {"README", {"README (Version 2024-01-01 00-00-00)", "README (Version 2024-02-01 00-00-00)"}},
        {".hidden", {" (Version 2024-01-01 00-00-00).hidden", ".hidden (Version 2024-02-01 00-00-00)"}},
        {"b.tar.gz", {"b.tar (Version 2024-01-01 00-00-00).gz", "b (Version 2024-02-01 00-00-00).tar.gz"}},
        {longName, {}},
    };
    task.VersionsKeepFilesNum = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::create_directories(dst);
        run.lines.clear();
        prepareChange(c.name);
        for (const std::string& copy : c.older) putFile(dst / copy, "x");

        EXPECT_TRUE(storage.ProcessFileForward(str(src / c.name)));
        putFile(src / c.name, "newer", kBaseTime + 20);
        EXPECT_TRUE(storage.ProcessFileForward(str(src / c.name)));

        // Two versions stay: the two of this run, each named to fit.
        const std::vector<std::string> names = namesIn(dst);
        ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
        EXPECT_EQ(fwtest::readFile(dst / c.name), "newer");
        for (const std::string& name : names) {
            EXPECT_LE(name.size(), kNameLimit) << name;
            EXPECT_EQ(name[0] == '.', c.name[0] == '.') << name;
            if (name != c.name) {
                EXPECT_TRUE(IsDatedCopyOf(name, c.name, kVersionWord)) << name;
            }
        }
        std::size_t removed = 0;
        for (const std::string& line : run.texts(ltFile)) removed += line.starts_with("Deleting old file version");
        EXPECT_EQ(removed, c.older.size());
        EXPECT_TRUE(run.texts(ltWarning).empty());
        EXPECT_TRUE(run.texts(ltError).empty());
    }
}

TEST_F(VersionsTest, SecondVersionWithinTheSameSecondTakesTheNextSerial)
{
    prepareChange("a.txt");
    EXPECT_TRUE(storage.ProcessFileForward(str(src / "a.txt")));
    putFile(src / "a.txt", "newer", kBaseTime + 20);
    EXPECT_TRUE(storage.ProcessFileForward(str(src / "a.txt")));

    EXPECT_EQ(fwtest::readFile(dst / "a (Version 2024-03-05 14-07-09).txt"), "old");
    EXPECT_EQ(fwtest::readFile(dst / "a (Version 2024-03-05 14-07-09 2).txt"), "new");
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "newer");
    EXPECT_EQ(run.slept.count(), 0);
}

TEST_F(VersionsTest, VersionThatCannotBeSetAsideStopsTheOverwrite)
{
    // A versions folder on a file system where nobody, root included, makes files.
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolder = "/proc/self/fdinfo";
    const std::string name = "a.txt";
    prepareChange(name);
    TIndexList list;
    const platform::TDateTime recorded = GetFileDateTime(str(dst / name));
    list.Append(str(dst / name), recorded);
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));

    EXPECT_FALSE(storage.ProcessFileForward(str(src / name)));

    EXPECT_EQ(fwtest::readFile(dst / name), "old");
    EXPECT_TRUE(run.logged(ltError, "Cannot save \"" + str(dst / name) + "\" file version!"));
    EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + str(src / name) + "\" to \"" + str(dst / name) + "\"!"));
    EXPECT_EQ(run.alertCount(akError), 2);
    EXPECT_FALSE(run.stop);
    EXPECT_EQ(storage.FindIndexItem(str(dst / name), TIndexSide::Forward)->FileDate, recorded);
}

// One archive folder without subfolders holds the versions of files of one
// name from different folders: a file's quota counts only its own.
TEST_F(VersionsTest, SharedArchiveFolderQuotaKeepsOtherFilesVersions)
{
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolder = str(dir / "versions");
    task.VersionsKeepArcFolderKeepStruct = false;
    task.VersionsKeepFilesNum = 2;
    task.ResetExpandedPaths();
    // A copy of unknown origin (an older run's, say) is never taken for this file's.
    putFile(dir / "versions/same (Version 2020-01-01 00-00-00).txt", "unknown");

    prepareChange("A/same.txt", "A1");
    ASSERT_TRUE(storage.ProcessFileForward(str(src / "A/same.txt")));
    for (const char* content : {"B1", "B2", "B3"}) {
        putFile(dst / "B/same.txt", content, kBaseTime);
        putFile(src / "B/same.txt", "new", kBaseTime + 10);
        ASSERT_TRUE(storage.ProcessFileForward(str(src / "B/same.txt")));
    }

    std::vector<std::string> contents;
    for (const std::string& name : namesIn(dir / "versions")) contents.push_back(fwtest::readFile(dir / "versions" / name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"A1", "B2", "B3", "unknown"}));
}

// In a shared folder only a copy marked with the file it was made of
// counts toward that file's quota. One run stores A/same.txt once and
// B/same.txt four times (keep 2): where marks are kept, B keeps its two
// newest; a copy without a mark (one from before marks, or every copy on a
// file system that keeps none) is never taken for B's, and the run says
// once that the quota cannot be held there.
TEST_F(VersionsTest, SharedFolderQuotaWithAndWithoutOriginMarks)
{
    struct Case {
        const char* name;
        const char* fileSystem;  // mounted at the versions folder; null for the test's own
        bool unmarkedCopy;       // one from before marks lies there
        std::vector<std::string> kept;
        bool said;
    };
    const std::vector<Case> cases = {
        {"marks kept", nullptr, false, {"A1", "B3", "B4"}, false},
        {"a copy from before marks", nullptr, true, {"A1", "B3", "B4", "unmarked"}, true},
        {"a file system without marks", "ramfs", false, {"A1", "B1", "B2", "B3", "B4"}, true},
    };
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolderKeepStruct = false;
    task.VersionsKeepFilesNum = 2;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path versions = dir / ("versions" + std::to_string(i));
        fs::create_directories(versions);
        std::optional<SmallVolume> volume;
        if (c.fileSystem) {
            volume.emplace(versions, nullptr, c.fileSystem);
            // The last row: the rows before it have been checked.
            if (!volume->mounted()) FW_SKIP_OR_FAIL() << "mounting a " << c.fileSystem << " is not allowed here";
        }
        task.VersionsKeepArcFolder = str(versions);
        task.ResetExpandedPaths();
        if (c.unmarkedCopy) putFile(versions / "same (Version 2020-01-01 00-00-00).txt", "unmarked");
        FakeRunContext caseRun;
        TLocalStorage caseStorage(task, caseRun);
        putFile(dst / "A/same.txt", "A1", kBaseTime);
        putFile(src / "A/same.txt", "A2", kBaseTime + 10);
        ASSERT_TRUE(caseStorage.ProcessFileForward(str(src / "A/same.txt")));
        for (int round = 1; round <= 4; ++round) {
            putFile(dst / "B/same.txt", "B" + std::to_string(round), kBaseTime);
            putFile(src / "B/same.txt", "new", kBaseTime + 10);
            ASSERT_TRUE(caseStorage.ProcessFileForward(str(src / "B/same.txt")));
        }

        std::vector<std::string> contents;
        for (const std::string& name : namesIn(versions)) contents.push_back(fwtest::readFile(versions / name));
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, c.kept);
        std::size_t said = 0;
        for (const std::string& line : caseRun.texts(ltWarning))
            said += line.starts_with("The number of copies kept of each file cannot be held in \"" + str(versions) + "/\"");
        EXPECT_EQ(said, c.said ? 1u : 0u) << testing::PrintToString(caseRun.texts(ltWarning));
    }
}

// The quota removes copies only after a whole listing: a folder listed in
// part would make newer copies look like the oldest.
TEST_F(VersionsTest, QuotaOfAFolderThatCannotBeListedRemovesNothingAndSaysWhy)
{
    TDestinationFolders folders;
    TStoredChanges changes(task);
    TDatedCopies dated(task, run, folders, changes);
    const std::string file = str(dst / "r.doc");
    putFile(dir / "not-a-folder", "x");
    struct Case {
        fs::path folder;
        bool listed;
    };
    for (const Case& c : {Case{dir / "missing", true}, Case{dir / "not-a-folder", false}}) {
        SCOPED_TRACE(c.folder);
        const std::string folder = str(c.folder) + "/";
        std::error_code error;
        EXPECT_TRUE(dated.CopiesOf(folder, file, "Version", nullptr, error).empty());
        EXPECT_EQ(!error, c.listed);
        run.lines.clear();
        dated.TrimQuota(folder, file, "Version", 1, "Deleting \"%s\".", dstRoot(), nullptr);
        EXPECT_EQ(run.logged(ltError, UnreadableFolderText(folder, std::make_error_code(std::errc::not_a_directory))),
                  !c.listed);
    }
    EXPECT_EQ(fwtest::readFile(dir / "not-a-folder"), "x");
}

// A folder is listed once; what the run itself then makes and removes there
// (as it notes each change) is in the listing without a second look.
TEST_F(VersionsTest, AListingTakesTheRunsOwnChanges)
{
    TDestinationFolders folders;
    TStoredChanges changes(task);
    TDatedCopies dated(task, run, folders, changes);
    const std::string folder = str(dst) + "/";
    const std::string file = folder + "r.doc";
    const auto copy = [&](int second) { return folder + "r (Version 2020-01-01 00-00-0" + std::to_string(second) + ").doc"; };
    putFile(copy(1), "1");
    putFile(copy(2), "2");
    const auto copies = [&] {
        std::error_code error;
        std::vector<std::string> names = dated.CopiesOf(folder, file, "Version", nullptr, error);
        EXPECT_FALSE(error);
        return names;
    };
    ASSERT_EQ(copies().size(), 2u);

    putFile(copy(3), "3");
    changes.Noted(copy(3));
    putFile(folder + "r.doc", "stored");
    changes.Noted(folder + "r.doc");
    fs::remove(copy(1));
    changes.Noted(copy(1));
    EXPECT_EQ(copies(), (std::vector<std::string>{fs::path(copy(2)).filename(), fs::path(copy(3)).filename()}));

    // The quota goes by the same listing: the oldest goes, the newest stays.
    dated.TrimQuota(folder, file, "Version", 1, "Deleting \"%s\".", dstRoot(), nullptr);
    EXPECT_FALSE(fs::exists(copy(2)));
    EXPECT_EQ(fwtest::readFile(copy(3)), "3");
    EXPECT_EQ(copies(), std::vector<std::string>{fs::path(copy(3)).filename()});
}

// With helpers the quota removes the same copies, with the same lines in
// the same order, as without; a copy handed on is out of the listing at
// once, before a helper has come to it.
TEST_F(VersionsTest, QuotaRemovalsHandedToHelpersAreTheSame)
{
    const std::string folder = str(dst) + "/";
    const auto copy = [&](int file, int second) {
        return "f" + std::to_string(file) + " (Version 2020-01-01 00-00-0" + std::to_string(second) + ").txt";
    };
    constexpr int kFiles = 60;  // more than wait for a helper
    std::vector<std::string> left, lines;
    for (int i = 0; i < kFiles; ++i) {
        left.push_back(copy(i, 3));
        lines.push_back("Deleting \"" + folder + copy(i, 1) + "\".");
        lines.push_back("Deleting \"" + folder + copy(i, 2) + "\".");
    }
    std::sort(left.begin(), left.end());
    for (const bool helpers : {false, true}) {
        SCOPED_TRACE(helpers);
        fs::remove_all(dst);
        fs::create_directories(dst);
        for (int i = 0; i < kFiles; ++i)
            for (int second = 1; second <= 3; ++second) putFile(folder + copy(i, second), "x");
        FakeRunContext caseRun;
        TDestinationFolders folders;
        TStoredChanges changes(task);
        TDatedCopies dated(task, caseRun, folders, changes);
        if (helpers) dated.RemoveWithHelpers(THelpers::Of(3));
        const auto copies = [&](int file) {
            std::error_code error;
            return dated.CopiesOf(folder, folder + "f" + std::to_string(file) + ".txt", "Version", nullptr, error);
        };
        for (int i = 0; i < kFiles; ++i) {
            dated.TrimQuota(folder, folder + "f" + std::to_string(i) + ".txt", "Version", 1, "Deleting \"%s\".",
                            dstRoot(), nullptr);
            EXPECT_EQ(copies(i), std::vector<std::string>{copy(i, 3)});
        }
        dated.FinishRemovals();
        EXPECT_EQ(namesIn(dst), left);
        EXPECT_EQ(caseRun.texts(ltFile), lines);
        EXPECT_TRUE(caseRun.texts(ltWarning).empty());
        EXPECT_EQ(copies(0), std::vector<std::string>{copy(0, 3)});
    }
}

// A copy the quota cannot remove (here a folder mounted read-only) is said
// to be kept, with the reason, and stays counted: the next look at the
// folder still finds it. With helpers and without.
TEST_F(VersionsTest, QuotaRemovalThatFailsIsLoggedAsFailedAndStaysListed)
{
    const std::string folder = str(dst) + "/";
    const std::vector<std::string> names = {"f (Version 2020-01-01 00-00-01).txt", "f (Version 2020-01-01 00-00-02).txt",
                                            "f (Version 2020-01-01 00-00-03).txt"};
    for (const std::string& name : names) putFile(dst / name, "x");
    fwtest::BindMount bound(dst, dst);
    if (!bound.mounted() || ::mount(nullptr, str(dst).c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        FW_SKIP_OR_FAIL() << "a folder cannot be mounted read-only here";
    for (const bool helpers : {false, true}) {
        SCOPED_TRACE(helpers);
        FakeRunContext caseRun;
        TDestinationFolders folders;
        TStoredChanges changes(task);
        TDatedCopies dated(task, caseRun, folders, changes);
        if (helpers) dated.RemoveWithHelpers(THelpers::Of(2));
        dated.TrimQuota(folder, folder + "f.txt", "Version", 1, "Deleting \"%s\".", dstRoot(), nullptr);
        dated.FinishRemovals();

        const std::string reason = std::generic_category().message(EROFS);
        EXPECT_EQ(caseRun.texts(ltWarning),
                  (std::vector<std::string>{"Cannot delete \"" + folder + names[0] + "\", a copy over the number kept "
                                            "of its file: " + reason + ".",
                                            "Cannot delete \"" + folder + names[1] + "\", a copy over the number kept "
                                            "of its file: " + reason + "."}));
        EXPECT_EQ(caseRun.warningCount, 2);
        EXPECT_EQ(namesIn(dst), names);
        std::error_code error;
        EXPECT_EQ(dated.CopiesOf(folder, folder + "f.txt", "Version", nullptr, error), names);
    }
}

// A removal handed to a helper keeps the root it goes through, even when
// the run opens that root anew meanwhile (one that could not be opened is
// tried again at each use). Run under the sanitizers, this is a use of a
// freed root where the removal only pointed at it.
TEST_F(VersionsTest, PendingRemovalOutlivesTheRootItWasHandedWith)
{
    const std::string folder = str(dst) + "/";
    putFile(dst / "f (Version 2020-01-01 00-00-01).txt", "x");
    putFile(dst / "f (Version 2020-01-01 00-00-02).txt", "x");
    const std::string missingRoot = str(dir / "not-there") + "/";
    FakeRunContext caseRun;
    TDestinationFolders folders;
    TStoredChanges changes(task);
    THelpers helpers = THelpers::Of(1);
    helpers.turns->acquire();  // the helper waits until the root was replaced
    {
        TDatedCopies dated(task, caseRun, folders, changes);
        dated.RemoveWithHelpers(helpers);
        dated.TrimQuota(folder, folder + "f.txt", "Version", 1, "Deleting \"%s\".", missingRoot, nullptr);
        EXPECT_FALSE(folders.Beneath(missingRoot).ok());  // opened anew, the first one let go
        helpers.turns->release();
        dated.FinishRemovals();
        // Nothing could be removed through a root that is not there.
        ASSERT_EQ(caseRun.texts(ltWarning).size(), 1u);
        EXPECT_TRUE(caseRun.texts(ltWarning)[0].starts_with("Cannot delete \"" + folder + "f (Version 2020-01-01 00-00-01).txt\""))
            << caseRun.texts(ltWarning)[0];
    }
    EXPECT_EQ(namesIn(dst).size(), 2u);
}

// A run whose helpers hold at the pause gate until the test opens it; the
// run's own thread passes.
class GatedHelpersRun : public FakeRunContext {
public:
    void WaitWhilePaused() override
    {
        if (std::this_thread::get_id() == runThread_) return;
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    const std::thread::id runThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, open_ = false;
};

// The journal's checkpoint comes from inside an index record: a quota
// removal a helper holds back never holds the record, and is done and
// flushed by the next flush once it may go on.
TEST_F(VersionsTest, RemovalHeldByAHelperHoldsNoIndexRecord)
{
    task.VersionsKeepFilesNum = 1;
    task.DeleteKind = adkDelete;  // a backup that journals
    const std::string oldest = "a (Version 2020-01-01 00-00-01).txt";
    putFile(dst / oldest, "oldest");
    prepareChange("a.txt");
    putFile(src / "b.txt", "new", kBaseTime + 10);
    GatedHelpersRun gated;
    gated.workFolder = run.workFolder;
    TLocalStorage gatedStorage(task, gated);
    // Opened whatever the test's end: the storage waits for its removals as it goes.
    const std::shared_ptr<void> opened(nullptr, [&](void*) { gated.Open(); });
    TRunIndex& index = gatedStorage.Indexes();
    index.Load(gated.workFolder, TIndexSide::Forward);
    index.ResumeJournal(TIndexSide::Forward);
    gatedStorage.FilesAhead(srcRoot(), {}, THelpers::Of(1), [](const TDirEntry&) { return false; });

    // The quota hands the oldest version to the helper, which holds.
    ASSERT_TRUE(gatedStorage.ProcessFileForward(str(src / "a.txt")));
    gated.WaitUntilHeld();
    // A checkpoint is due at the next record.
    gated.clock += 6.0 / 86'400;
    ASSERT_TRUE(gatedStorage.ProcessFileForward(str(src / "b.txt")));
    EXPECT_TRUE(fs::exists(dst / oldest));
    EXPECT_EQ(fwtest::readFile(dst / "b.txt"), "new");

    gated.Open();
    EXPECT_TRUE(index.Flush(TIndexSide::Forward));
    EXPECT_FALSE(fs::exists(dst / oldest));
    EXPECT_EQ(fwtest::readFile(dst / ("a (Version " + kStamp + ").txt")), "old");
}

// A run that ended between keeping a version and replacing the copy left
// the version behind: the next run makes no second one of the same copy.
TEST_F(VersionsTest, VersionLeftByAnEndedRunIsNotMadeAgain)
{
    struct Case {
        const char* name;
        bool link;             // left as a second name of the copy
        const char* content;   // else a copy with this content and the copy's time
        bool madeAgain;
    };
    const std::vector<Case> cases = {
        {"second name of the copy", true, "", false},
        {"copy of it with its time", false, "old", false},
        {"an older version", false, "older", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        prepareChange("a.txt");
        const fs::path left = dst / "a (Version 2024-01-01 00-00-00).txt";
        if (c.link)
            fs::create_hard_link(dst / "a.txt", left);
        else
            putFile(left, c.content, kBaseTime);

        EXPECT_TRUE(storage.ProcessFileForward(str(src / "a.txt")));

        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "new");
        EXPECT_EQ(fwtest::readFile(left), c.link ? "old" : c.content);
        EXPECT_EQ(namesIn(dst).size(), c.madeAgain ? 3u : 2u) << testing::PrintToString(namesIn(dst));
    }
}

TEST_F(VersionsTest, VersionsFolderThatCannotBeMadeStopsTheRun)
{
    putFile(dir / "a-file", "x");
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolder = str(dir / "a-file/versions");
    prepareChange("a.txt");

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "a.txt")));

    EXPECT_TRUE(run.stop);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "old");
    EXPECT_TRUE(run.logged(ltError, "Invalid versions folder \"" + str(dir / "a-file/versions") + "/\"!"));
    ASSERT_EQ(run.alertCount(akError), 1);
    EXPECT_EQ(run.alerts.back().buttons, "S");
}

TEST_F(VersionsTest, NoVersionsForSynchroniseOrWhenOff)
{
    struct Case {
        const char* name;
        void (*set)(TTask&);
        bool conflictCopy;  // the other edit kept beside the new file
    };
    // Without an index a synchronise run cannot tell which side changed:
    // the other edit is a conflict copy, never a version. With versions
    // off a backup simply replaces the file.
    const std::vector<Case> cases = {
        {"synchronise", [](TTask& t) { t.TaskAction = taSynchronize; }, true},
        {"versions off", [](TTask& t) { t.VersionsKeepType = vkNone; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        task.TaskAction = taBackup;
        task.VersionsKeepType = vkSameFolder;
        c.set(task);
        fs::remove_all(dst);
        fs::create_directories(dst);
        prepareChange("a.txt");
        EXPECT_TRUE(storage.ProcessFileForward(str(src / "a.txt")));
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "new");
        std::vector<std::string> others;
        for (const std::string& name : namesIn(dst))
            if (name != "a.txt") others.push_back(name);
        if (!c.conflictCopy) {
            EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
            continue;
        }
        ASSERT_EQ(others.size(), 1u) << testing::PrintToString(others);
        EXPECT_NE(others[0].find(std::string(kConflictWord)), std::string::npos) << others[0];
        EXPECT_EQ(fwtest::readFile(dst / others[0]), "old");
    }
}

// ---- Obsolete files ----

class ObsoleteTest : public StorageFixture {
protected:
    ObsoleteTest() { task.DeleteKind = adkDelete; }

    // Writes and loads an index of these destination files; then the run
    // meets `seen` (which must exist in the source).
    void loadIndex(const std::vector<std::string>& entries, const std::vector<std::string>& seen = {})
    {
        TIndexList list;
        for (const std::string& entry : entries) list.Append(entry, 45000);
        ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
        ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
        for (const std::string& relative : seen) storage.ProcessFileForward(str(src / relative));
        run.lines.clear();
        run.alerts.clear();
    }

    std::size_t entries() { return storage.Indexes().List(TIndexSide::Forward).Count(); }
};

TEST_F(ObsoleteTest, FiveKinds)
{
    struct Case {
        TDeleteKind kind;
        const char* line;                                    // the announcing line
        std::optional<std::vector<std::string>> leftInGone;  // what stays in dst/gone; nullopt: the folder went
        std::size_t entriesLeft;
    };
    const std::string obsoleteName = "old (Obsolete " + kStamp + ").txt";
    const std::vector<Case> cases = {
        {adkLeave, nullptr, std::vector<std::string>{"old.txt"}, 2},
        {adkDelete, "Deleting obsolete file \"", std::nullopt, 1},
        {adkDeleteRecycle, "to the Trash.", std::nullopt, 1},
        {adkMoveSameFolder, "Saving obsolete file \"", std::vector<std::string>{obsoleteName}, 1},
        {adkMoveArcFolder, "Saving obsolete file \"", std::vector<std::string>{}, 1},
    };
    task.ArchiveFolder = str(dir / "deleted");
    task.ArchiveFolderKeepStruct = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        task.DeleteKind = c.kind;
        task.ResetExpandedPaths();
        fs::remove_all(dst);
        fs::remove_all(dir / "deleted");
        putFile(src / "keep.txt", "k");
        putFile(dst / "gone/old.txt", "o");
        FakeRunContext caseRun;
        TLocalStorage caseStorage(task, caseRun);
        TIndexList list;
        list.Append(str(dst / "keep.txt"), 45000);
        list.Append(str(dst / "gone/old.txt"), 45000);
        ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
        ASSERT_TRUE(caseStorage.Indexes().Load(run.workFolder, TIndexSide::Forward));
        caseStorage.ProcessFileForward(str(src / "keep.txt"));

        caseStorage.DeleteObsoleteFiles(TIndexSide::Forward);

        if (c.leftInGone) {
            EXPECT_EQ(namesIn(dst / "gone"), *c.leftInGone);  // moves leave emptied folders
        } else {
            EXPECT_FALSE(fs::exists(dst / "gone"));
        }
        EXPECT_TRUE(fs::exists(dst / "keep.txt"));
        EXPECT_EQ(caseStorage.Indexes().List(TIndexSide::Forward).Count(), c.entriesLeft);
        EXPECT_TRUE(caseRun.texts(ltError).empty()) << caseRun.texts(ltError)[0];
        if (c.line) {
            const TLogType type = c.kind == adkDelete || c.kind == adkDeleteRecycle ? ltWarning : ltFile;
            EXPECT_TRUE(caseRun.logged(type, c.line));
        }
        if (c.kind == adkMoveArcFolder) {
            EXPECT_EQ(fwtest::readFile(dir / "deleted/gone" / obsoleteName), "o");
        }
        if (c.kind == adkDeleteRecycle) {
            const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
            EXPECT_TRUE(fs::exists(trash) && !fs::is_empty(trash));
        }
    }
}

TEST_F(ObsoleteTest, EmptiedFoldersGoUpToButNotIncludingTheRoot)
{
    putFile(dst / "a/b/old.txt", "o");
    fs::create_directories(dst / "a/b/c");  // an empty folder: b still holds it
    fs::create_directories(dst / "x");
    putFile(dst / "x/y/old2.txt", "o");
    loadIndex({str(dst / "a/b/old.txt"), str(dst / "x/y/old2.txt")});
    fs::remove(indexFile());  // nothing else in the root: the climb must still stop below it

    storage.DeleteObsoleteFiles(TIndexSide::Forward);

    EXPECT_TRUE(fs::exists(dst / "a/b/c"));
    EXPECT_FALSE(fs::exists(dst / "x"));
    EXPECT_TRUE(fs::is_directory(dst));
    EXPECT_TRUE(run.logged(ltFile, "Deleting empty obsolete folder: " + str(dst / "x/y")));
    EXPECT_TRUE(run.logged(ltFile, "Deleting empty obsolete folder: " + str(dst / "x")));
    EXPECT_EQ(run.texts(ltFile).size(), 2u);
}

TEST_F(ObsoleteTest, EntriesOutsideTheRootAreDroppedUntouched)
{
    const fs::path outside = dir / "outside";
    putFile(outside / "v1.txt", "1");
    putFile(outside / "v2.txt", "2");
    putFile(outside / "v3.txt", "3");
    loadIndex({str(outside / "v1.txt"), dstRoot() + "../outside/v2.txt", dstRoot() + "sub/../../outside/v3.txt",
               str(src / "v4.txt")});

    storage.DeleteObsoleteFiles(TIndexSide::Forward);

    EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"v1.txt", "v2.txt", "v3.txt"}));
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ObsoleteTest, PlantedLinkLeadsNoDeleteOrMoveOutside)
{
    const fs::path outside = dir / "outside";
    putFile(outside / "victim.txt", "precious");
    fs::create_directory_symlink(outside, dst / "link");
    for (const TDeleteKind kind : {adkDelete, adkDeleteRecycle, adkMoveSameFolder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        task.DeleteKind = kind;
        FakeRunContext caseRun;
        TLocalStorage caseStorage(task, caseRun);
        TIndexList list;
        list.Append(str(dst / "link/victim.txt"), 45000);
        ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
        ASSERT_TRUE(caseStorage.Indexes().Load(run.workFolder, TIndexSide::Forward));

        caseStorage.DeleteObsoleteFiles(TIndexSide::Forward);

        EXPECT_EQ(namesIn(outside), std::vector<std::string>{"victim.txt"});
        EXPECT_EQ(fwtest::readFile(outside / "victim.txt"), "precious");
        EXPECT_TRUE(fs::is_symlink(dst / "link"));
        EXPECT_EQ(caseRun.texts(ltError).size(), 1u);
        // No folder to move it to stops the run; either way the file was not
        // handled and is still there: the entry stays for the next run.
        EXPECT_EQ(caseRun.stop, kind == adkMoveSameFolder);
        EXPECT_EQ(caseStorage.Indexes().List(TIndexSide::Forward).Count(), 1u);
    }
}

TEST_F(ObsoleteTest, NothingAfterADiskChangeOrWithoutIndex)
{
    putFile(dst / "old.txt", "o");
    loadIndex({str(dst / "old.txt")});
    run.diskSpanned = true;
    storage.DeleteObsoleteFiles(TIndexSide::Forward);
    EXPECT_TRUE(fs::exists(dst / "old.txt"));
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(run.texts(ltWarning),
              std::vector<std::string>{"Obsolete files deletion is skipped due to Disk Spanning!"});

    TLocalStorage unloaded(task, run);
    unloaded.Indexes().List(TIndexSide::Forward).Append(str(dst / "old.txt"), 45000);
    run.diskSpanned = false;
    unloaded.DeleteObsoleteFiles(TIndexSide::Forward);
    EXPECT_TRUE(fs::exists(dst / "old.txt"));
    EXPECT_EQ(unloaded.Indexes().List(TIndexSide::Forward).Count(), 1u);

    // Archiving runs handle no obsolete files.
    task.CompressUse = true;
    storage.DeleteObsoleteFiles(TIndexSide::Forward);
    EXPECT_TRUE(fs::exists(dst / "old.txt"));
}

TEST_F(ObsoleteTest, MissingFileLosesItsEntryQuietly)
{
    loadIndex({str(dst / "already-gone.txt")});
    storage.DeleteObsoleteFiles(TIndexSide::Forward);
    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(ObsoleteTest, ObsoleteQuotaKeepsTheNewestCopies)
{
    task.DeleteKind = adkMoveSameFolder;
    task.KeepDeletedFilesNum = 2;
    putFile(dst / "old.txt", "o");
    putFile(dst / "old (Obsolete 2024-01-01 00-00-00).txt", "1");
    putFile(dst / "old (Obsolete 2024-02-01 00-00-00).txt", "2");
    putFile(dst / "old (Version 2020-01-01 00-00-00).txt", "v");
    loadIndex({str(dst / "old.txt")});
    fs::remove(indexFile());

    storage.DeleteObsoleteFiles(TIndexSide::Forward);

    EXPECT_EQ(namesIn(dst),
              (std::vector<std::string>{"old (Obsolete 2024-02-01 00-00-00).txt", "old (Obsolete " + kStamp + ").txt",
                                        "old (Version 2020-01-01 00-00-00).txt"}));
    EXPECT_TRUE(run.logged(ltFile, "Deleting obsolete file stored over quota \"" + dstRoot()
                                          + "old (Obsolete 2024-01-01 00-00-00).txt\"."));
}

// Files of one name from many folders, kept in one folder without the
// tree's structure, each get a name of their own within the same second:
// nothing waits for the clock, and each copy holds its own file.
TEST_F(ObsoleteTest, SameNamedFilesInOneFlatFolderNeverWaitForTheClock)
{
    constexpr int kFiles = 20;
    const auto folderOf = [](int i) { return "d" + std::to_string(i) + "/index.txt"; };
    for (const bool versions : {true, false}) {
        SCOPED_TRACE(versions);
        fs::remove_all(dst);
        fs::remove_all(src);
        fs::remove_all(dir / "flat");
        task.VersionsKeepType = versions ? vkArcFolder : vkNone;
        task.VersionsKeepArcFolder = str(dir / "flat");
        task.VersionsKeepArcFolderKeepStruct = false;
        task.VersionsKeepFilesNum = 2;
        task.DeleteKind = versions ? adkLeave : adkMoveArcFolder;
        task.ArchiveFolder = str(dir / "flat");
        task.ArchiveFolderKeepStruct = false;
        task.KeepDeletedFilesNum = 2;
        task.ResetExpandedPaths();
        FakeRunContext caseRun;
        TLocalStorage caseStorage(task, caseRun);
        TIndexList list;
        for (int i = 0; i < kFiles; ++i) {
            putFile(dst / folderOf(i), "old" + std::to_string(i), kBaseTime);
            if (versions) putFile(src / folderOf(i), "new", kBaseTime + 10);
            list.Append(str(dst / folderOf(i)), 45000);
        }
        if (versions) {
            for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(caseStorage.ProcessFileForward(str(src / folderOf(i))));
        } else {
            ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
            ASSERT_TRUE(caseStorage.Indexes().Load(run.workFolder, TIndexSide::Forward));
            caseStorage.DeleteObsoleteFiles(TIndexSide::Forward);
        }

        const std::string word = versions ? "Version" : "Obsolete";
        std::vector<std::string> expected, contents, held;
        for (int i = 0; i < kFiles; ++i) {
            expected.push_back("index (" + word + " " + kStamp + (i ? " " + std::to_string(i + 1) : "") + ").txt");
            contents.push_back("old" + std::to_string(i));
        }
        std::sort(expected.begin(), expected.end());
        const std::vector<std::string> names = namesIn(dir / "flat");
        EXPECT_EQ(names, expected);
        for (const std::string& name : names) held.push_back(fwtest::readFile(dir / "flat" / name));
        std::sort(held.begin(), held.end());
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(held, contents);
        EXPECT_EQ(caseRun.slept.count(), 0);
        // Each copy is another file's: the quota of each leaves them all.
        EXPECT_TRUE(caseRun.texts(ltError).empty()) << ::testing::PrintToString(caseRun.texts(ltError));
    }
}

TEST_F(ObsoleteTest, StopEndsTheWalk)
{
    putFile(dst / "a.txt", "a");
    putFile(dst / "b.txt", "b");
    loadIndex({str(dst / "a.txt"), str(dst / "b.txt")});
    run.answers = {mrAbort};

    storage.DeleteObsoleteFiles(TIndexSide::Forward);

    EXPECT_TRUE(run.stop);
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
    EXPECT_TRUE(fs::exists(dst / "b.txt"));
    EXPECT_EQ(run.alerts.size(), 1u);
}

}  // namespace
