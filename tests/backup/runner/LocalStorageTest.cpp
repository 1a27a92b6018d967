#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>

#include "backup/runner/storage/local/LocalStorage.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"

namespace {

using namespace runnertest;

// ---- The copy decision ----

struct DecisionCase {
    const char* name;
    std::string srcContent;
    std::time_t srcTime;
    std::optional<std::string> dstContent;
    std::time_t dstTime;
    std::function<void(TTask&)> set;
    bool stored;
    TLogType lineType;     // the warning or skipping line expected
    const char* linePart;  // nullptr: no such line
    int warningAlerts;
};

void resetDecisionSettings(TTask& task)
{
    task.TaskAction = taBackup;
    task.BackupOverwriteNeverDestination = false;
    task.OptionsDontSkipIfDateEqButSrcBiggerDst = true;
    task.CopyIfSourceLengthIsZero = false;
    task.LogIncludeSkipping = true;
}

class CopyDecisionTest : public StorageFixture {};

TEST_F(CopyDecisionTest, DatesSizesAndOptionsDecide)
{
    const std::time_t t = kBaseTime;
    const auto none = [](TTask&) {};
    const std::vector<DecisionCase> cases = {
        {"new file", "abc", t, std::nullopt, 0, none, true, ltWarning, nullptr, 0},
        {"newer source", "new", t + 10, "old", t, none, true, ltWarning, nullptr, 0},
        {"older source", "old", t, "new", t + 10, none, false, ltWarning, "Skipping older file", 1},
        {"older source over newer", "old", t, "new", t + 10, [](TTask& k) { k.BackupOverwriteNeverDestination = true; },
         true, ltWarning, "Overwriting newer destination file", 1},
        {"older source, synchronise", "old", t, "new", t + 10, [](TTask& k) { k.TaskAction = taSynchronize; }, false,
         ltWarning, nullptr, 0},
        {"equal dates, smaller destination", "abcdef", t, "abc", t, none, true, ltWarning,
         "overwriting destination file with bigger source file", 0},
        {"equal dates, smaller destination kept", "abcdef", t, "abc", t,
         [](TTask& k) { k.OptionsDontSkipIfDateEqButSrcBiggerDst = false; }, false, ltWarning,
         "destination size is less than source size", 0},
        {"unchanged", "abc", t, "xyz", t, none, false, ltSkipping, "Skipping unchanged", 0},
        {"unchanged, not logged", "abc", t, "xyz", t, [](TTask& k) { k.LogIncludeSkipping = false; }, false,
         ltSkipping, nullptr, 0},
        // Rewritten within the second the date holds: only the size tells.
        {"equal dates, smaller source", "ab", t, "xyzw", t, none, true, ltWarning, nullptr, 0},
        // Without an index, other bytes on both sides are a conflict: the
        // destination's edit is kept beside the source's (the tie's winner).
        {"equal dates, smaller source, synchronise", "ab", t, "xyzw", t,
         [](TTask& k) { k.TaskAction = taSynchronize; }, true, ltWarning, "was changed on both sides", 1},
        {"one second apart in the same 2-second step", "abc", t, "xyz", t - 1, none, false, ltSkipping,
         "Skipping unchanged", 0},
        {"empty source", "", t + 10, "abc", t, none, false, ltWarning, "Skipping copying empty source file", 1},
        {"empty source copied", "", t + 10, "abc", t, [](TTask& k) { k.CopyIfSourceLengthIsZero = true; }, true,
         ltWarning, "Copying empty source file", 1},
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DecisionCase& c = cases[i];
        SCOPED_TRACE(c.name);
        resetDecisionSettings(task);
        c.set(task);
        run.lines.clear();
        run.alerts.clear();
        const std::string name = "f" + std::to_string(i) + ".txt";
        putFile(src / name, c.srcContent, c.srcTime);
        if (c.dstContent) putFile(dst / name, *c.dstContent, c.dstTime);

        const std::int64_t leftOut = run.filesNotStored;

        // Stored or skipped on purpose, never a failure.
        EXPECT_EQ(storage.ProcessFileForward(str(src / name)), c.stored);
        EXPECT_EQ(run.filesNotStored, leftOut);
        EXPECT_EQ(fwtest::readFile(dst / name), c.stored ? c.srcContent : *c.dstContent);
        EXPECT_EQ(run.logged(ltFile, "Copying \"" + str(src / name) + "\" to \"" + str(dst / name) + "\"."), c.stored);
        const auto lines = run.texts(c.lineType);
        if (c.linePart) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.linePart), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(run.texts(ltWarning).empty());
            EXPECT_TRUE(run.texts(ltSkipping).empty());
        }
        EXPECT_EQ(run.alertCount(akWarning), c.warningAlerts);
        EXPECT_FALSE(run.stop);
    }
}

TEST_F(CopyDecisionTest, IndexDatesStandForTheDestination)
{
    const std::time_t t = kBaseTime;
    putFile(src / "edited.txt", "abc", t);
    putFile(dst / "edited.txt", "xyz", t + 100);  // edited by hand: newer, yet not older than recorded
    putFile(src / "resized.txt", "abc", t);
    putFile(dst / "resized.txt", "resized by hand", t + 100);  // the size tells it from its source
    putFile(src / "unlisted.txt", "abc", t);
    putFile(dst / "unlisted.txt", "newer", t + 100);  // no entry: counts as date 0
    putFile(src / "changed.txt", "new", t + 20);
    putFile(dst / "changed.txt", "old", t);
    putFile(src / "failing.txt", "new", t + 20);
    fs::create_directories(dst / "failing.txt");  // a folder in the way: the copy fails

    const platform::TDateTime recorded = GetFileDateTime(str(src / "edited.txt"));
    TIndexList list;
    for (const char* name : {"edited.txt", "resized.txt", "changed.txt", "failing.txt"})
        list.Append(str(dst / name), recorded);
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));

    for (const char* name : {"edited.txt", "resized.txt", "unlisted.txt", "changed.txt", "failing.txt"})
        storage.ProcessFileForward(str(src / name));

    EXPECT_EQ(fwtest::readFile(dst / "edited.txt"), "xyz");
    EXPECT_EQ(fwtest::readFile(dst / "resized.txt"), "abc");
    EXPECT_EQ(fwtest::readFile(dst / "unlisted.txt"), "abc");
    EXPECT_EQ(fwtest::readFile(dst / "changed.txt"), "new");
    EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + str(src / "failing.txt") + "\""));
    EXPECT_EQ(run.alertCount(akError), 1);

    // Stored or judged files record their source's date; the failed one
    // keeps its old date, so the next run tries again, and still counts as seen.
    const auto entry = [&](const char* name) { return storage.FindIndexItem(str(dst / name), TIndexSide::Forward); };
    EXPECT_EQ(entry("edited.txt")->FileDate, recorded);
    EXPECT_EQ(entry("resized.txt")->FileDate, recorded);
    EXPECT_EQ(entry("unlisted.txt")->FileDate, GetFileDateTime(str(src / "unlisted.txt")));
    EXPECT_EQ(entry("changed.txt")->FileDate, GetFileDateTime(str(src / "changed.txt")));
    EXPECT_EQ(entry("failing.txt")->FileDate, recorded);
    for (const TIndexFileItem& item : storage.Indexes().List(TIndexSide::Forward)) EXPECT_TRUE(item.Seen) << item.FileName;
    EXPECT_EQ(run.progressDone, 3u + 3 + 3 + 3 + 3);
}

// Equal recorded dates in a synchronise run: a source rewritten within the
// recorded second is stored again, while a destination changed since (its
// own date moved on) is left to the pass that carries it back.
TEST_F(CopyDecisionTest, SynchronisingTellsWhichSideChangedBySizeAndDate)
{
    task.TaskAction = taSynchronize;
    const std::time_t t = kBaseTime;
    putFile(src / "rewritten.txt", "ab", t);
    putFile(dst / "rewritten.txt", "xyzw", t);
    putFile(src / "kept.txt", "abc", t);
    putFile(dst / "kept.txt", "changed at the destination", t + 100);
    TIndexList list;
    for (const char* name : {"rewritten.txt", "kept.txt"})
        list.Append(str(dst / name), GetFileDateTime(str(src / name)));
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), list));
    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));

    EXPECT_TRUE(storage.ProcessFileForward(str(src / "rewritten.txt")));
    EXPECT_FALSE(storage.ProcessFileForward(str(src / "kept.txt")));

    EXPECT_EQ(fwtest::readFile(dst / "rewritten.txt"), "ab");
    EXPECT_EQ(fwtest::readFile(dst / "kept.txt"), "changed at the destination");
    EXPECT_TRUE(run.texts(ltWarning).empty());
}

TEST_F(CopyDecisionTest, VerificationReportsADifferentCopy)
{
    task.BackupCompareAfterCopy = true;
    putFile(src / "a.txt", "one");
    putFile(dst / "b.txt", "two");
    EXPECT_FALSE(storage.CompareCopy(str(src / "a.txt"), str(dst / "b.txt")));
    EXPECT_TRUE(run.logged(ltError, "File compare of \"" + str(src / "a.txt") + "\" with \"" + str(dst / "b.txt")
                                        + "\" failed (CRC32 are different)."));
    EXPECT_EQ(run.alertCount(akError), 1);
    putFile(dst / "c.txt", "one");
    EXPECT_TRUE(storage.CompareCopy(str(src / "a.txt"), str(dst / "c.txt")));

    task.BackupCompareAfterCopy = false;
    EXPECT_TRUE(storage.CompareCopy(str(src / "a.txt"), str(dst / "b.txt")));
}

TEST_F(CopyDecisionTest, MoveTakesTheSourceAwayOrLeavesIt)
{
    task.TaskAction = taMove;
    putFile(src / "sub/m.txt", "moved", kBaseTime + 10);
    putFile(src / "old.txt", "older", kBaseTime);
    putFile(dst / "old.txt", "newer", kBaseTime + 10);

    EXPECT_TRUE(storage.ProcessFileForward(str(src / "sub/m.txt")));
    EXPECT_FALSE(storage.ProcessFileForward(str(src / "old.txt")));

    EXPECT_FALSE(fs::exists(src / "sub/m.txt"));
    EXPECT_EQ(fwtest::readFile(dst / "sub/m.txt"), "moved");
    EXPECT_TRUE(run.logged(ltFile, "Moving \"" + str(src / "sub/m.txt") + "\" to \"" + str(dst / "sub/m.txt") + "\"."));
    EXPECT_EQ(fwtest::readFile(src / "old.txt"), "older");
    EXPECT_EQ(fwtest::readFile(dst / "old.txt"), "newer");
    EXPECT_TRUE(run.logged(ltWarning, "Skipping older file"));
    EXPECT_EQ(storage.Indexes().List(TIndexSide::Forward).Count(), 0u);  // a move keeps no index
}

TEST_F(CopyDecisionTest, MovingALinkStoresTheContentAndLeavesItsTarget)
{
    task.TaskAction = taMove;
    fwtest::TempDir elsewhere;
    putFile(elsewhere.path() / "target.txt", "content", kBaseTime);
    fs::create_directories(src / "sub");
    fs::create_symlink("../../" + fs::relative(elsewhere.path() / "target.txt", src.parent_path()).string(),
                       src / "sub/link.txt");
    ASSERT_EQ(fwtest::readFile(src / "sub/link.txt"), "content");

    EXPECT_TRUE(storage.ProcessFileForward(str(src / "sub/link.txt")));
    // The source goes with its batch, once the copies are on the disk.
    EXPECT_TRUE(fs::is_symlink(src / "sub/link.txt"));
    storage.DeleteStoredSources();

    EXPECT_FALSE(fs::is_symlink(dst / "sub/link.txt"));
    EXPECT_EQ(fwtest::readFile(dst / "sub/link.txt"), "content");
    EXPECT_FALSE(fs::exists(fs::symlink_status(src / "sub/link.txt")));
    EXPECT_EQ(fwtest::readFile(elsewhere.path() / "target.txt"), "content");
}

TEST_F(CopyDecisionTest, SynchroniseLeavesFilesDeletedOnTheOtherSide)
{
    task.TaskAction = taSynchronize;
    putFile(src / "deleted-at-destination.txt", "a");
    putFile(src / "new.txt", "b");
    TIndexList forward, backward;
    backward.Append(str(src / "deleted-at-destination.txt"), 1);
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), forward));
    ASSERT_TRUE(WriteIndexFile(str(src / task.GetIndexFileName()), backward));
    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Backward));

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "deleted-at-destination.txt")));
    EXPECT_TRUE(storage.ProcessFileForward(str(src / "new.txt")));
    EXPECT_FALSE(fs::exists(dst / "deleted-at-destination.txt"));
    EXPECT_TRUE(fs::exists(dst / "new.txt"));

    // And back: a destination file goes to the source side.
    putFile(dst / "from-destination.txt", "c");
    EXPECT_TRUE(storage.ProcessFileBackward(str(dst / "from-destination.txt")));
    EXPECT_EQ(fwtest::readFile(src / "from-destination.txt"), "c");
    EXPECT_NE(storage.FindIndexItem(str(src / "from-destination.txt"), TIndexSide::Backward), nullptr);
}

// ---- Destination folders ----

TEST_F(CopyDecisionTest, NewFoldersTakeTheSourceFoldersTimesAndStayWritable)
{
    fs::create_directories(src / "sub/deep");
    setFileTime(src / "sub/deep", kBaseTime - 1000);
    fs::permissions(src / "sub/deep", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    EXPECT_TRUE(storage.PrepareFolderForward(str(src / "sub/deep") + "/"));

    const fs::path made = dst / "sub/deep";
    ASSERT_TRUE(fs::is_directory(made));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, kBaseTime - 1000);
    EXPECT_EQ(info.st_atim.tv_sec, kBaseTime - 1000);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
    EXPECT_EQ(run.texts(ltFile), std::vector<std::string>{"Creating folder \"" + str(made) + "/\"."});
    ASSERT_EQ(run.alerts.size(), 1u);
    EXPECT_EQ(run.alerts[0].kind, akFolder);
    EXPECT_EQ(run.alerts[0].buttons, "CS");
    EXPECT_TRUE(run.texts(ltError).empty());

    // An existing folder is left as it is.
    run.lines.clear();
    EXPECT_TRUE(storage.PrepareFolderForward(str(src / "sub/deep") + "/"));
    EXPECT_TRUE(run.lines.empty());
    fs::permissions(src / "sub/deep", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(CopyDecisionTest, StopAnsweredToTheFolderAlertStopsBeforeCreating)
{
    run.answers = {mrAbort};
    putFile(src / "sub/a.txt", "a");
    EXPECT_FALSE(storage.ProcessFileForward(str(src / "sub/a.txt")));
    EXPECT_TRUE(run.stop);
    EXPECT_FALSE(fs::exists(dst / "sub"));
}

// ---- Temporary files into place ----

TEST_F(CopyDecisionTest, TemporaryArchivesMoveIntoPlace)
{
    task.CompressFilename = "all.zip";
    putFile(src / "sub/x.txt", "x");
    std::string perFile = str(putFile(work / "x.tmp", "archive"));
    std::string single = str(putFile(work / "all.tmp", "everything"));

    ASSERT_TRUE(storage.StoreFileArchive(str(src / "sub/x.txt"), perFile));
    ASSERT_TRUE(storage.StoreSingleArchive(single));

    const fs::path archive = dst / ("sub/x.txt." + task.GetCompressorExtension());
    EXPECT_EQ(fwtest::readFile(archive), "archive");
    EXPECT_EQ(fwtest::readFile(dst / "all.zip"), "everything");
    EXPECT_FALSE(fs::exists(work / "x.tmp"));
    EXPECT_FALSE(fs::exists(work / "all.tmp"));
    EXPECT_TRUE(run.logged(ltFile, "Creating folder \"" + str(dst / "sub") + "/\"."));
    EXPECT_TRUE(run.logged(ltFile, "Moving \"" + str(work / "x.tmp") + "\" to \"" + str(archive) + "\"."));

    // A target that cannot be reached: the single-archive failure line, and
    // the temporary file stays in the work folder.
    task.CompressFilename = "missing/all.zip";
    task.ResetExpandedPaths();
    std::string again = str(putFile(work / "again.tmp", "x"));
    EXPECT_FALSE(storage.StoreSingleArchive(again));
    EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + again + "\" to \"" + str(dst / "missing/all.zip") + "\"!"));
    EXPECT_TRUE(fs::exists(again));
}

// What a killed run left beside an encrypted file or an archive of its own
// goes once the file is in place; what lies beside another file stays.
TEST_F(CopyDecisionTest, LeftoversOfKilledRunsGoBesideEncryptedFilesAndArchives)
{
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "archive");
        const std::string folder = encrypted ? "enc" : "zip";
        const std::string name = "a.txt." + (encrypted ? task.GetEncryptorExtension() : task.GetCompressorExtension());
        const std::string otherName = "b.txt." + (encrypted ? task.GetEncryptorExtension() : task.GetCompressorExtension());
        putFile(src / folder / "a.txt", "a");
        const fs::path left = putFile(dst / folder / platform::files::makeCopyTemporaryName(name), "half");
        const fs::path other = putFile(dst / folder / platform::files::makeCopyTemporaryName(otherName), "half");
        std::string temporary = str(putFile(work / name, "whole"));

        ASSERT_TRUE(encrypted ? storage.StoreFileEncrypted(str(src / folder / "a.txt"), temporary)
                              : storage.StoreFileArchive(str(src / folder / "a.txt"), temporary));

        EXPECT_EQ(fwtest::readFile(dst / folder / name), "whole");
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(other));
    }
}

// ---- A symbolic link planted in the destination ----

TEST_F(CopyDecisionTest, PlantedLinkDoesNotLeadTheCopyOutside)
{
    const fs::path outside = dir / "outside";
    putFile(outside / "victim.txt", "precious", kBaseTime);
    fs::create_directory_symlink(outside, dst / "link");
    putFile(src / "link/victim.txt", "replacement", kBaseTime + 100);
    putFile(src / "link/deeper/new.txt", "new", kBaseTime);
    task.VersionsKeepType = vkSameFolder;

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "link/victim.txt")));
    EXPECT_FALSE(storage.ProcessFileForward(str(src / "link/deeper/new.txt")));

    EXPECT_EQ(fwtest::readFile(outside / "victim.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + str(src / "link/victim.txt") + "\""));
    EXPECT_TRUE(run.logged(ltError, "Unable to create folder \"" + str(dst / "link/deeper") + "/\"!"));
}

// The run holds the folder it stores into open; one removed and made anew
// meanwhile is looked at again, not taken for empty.
TEST_F(CopyDecisionTest, AFolderMadeAnewDuringTheRunIsLookedAtAgain)
{
    putFile(src / "sub/a.txt", "a", kBaseTime);
    putFile(src / "sub/a2.txt", "a", kBaseTime);
    ASSERT_TRUE(storage.ProcessFileForward(str(src / "sub/a.txt")));  // makes the folder
    ASSERT_TRUE(storage.ProcessFileForward(str(src / "sub/a2.txt")));  // looks at it open

    fs::remove_all(dst / "sub");
    putFile(dst / "sub/b.txt", "newer", kBaseTime + 20);
    putFile(src / "sub/b.txt", "older", kBaseTime);
    putFile(src / "sub/c.txt", "c", kBaseTime);

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "sub/b.txt")));
    EXPECT_TRUE(storage.ProcessFileForward(str(src / "sub/c.txt")));

    EXPECT_EQ(fwtest::readFile(dst / "sub/b.txt"), "newer");
    EXPECT_TRUE(run.logged(ltWarning, "Skipping older file"));
    EXPECT_EQ(fwtest::readFile(dst / "sub/c.txt"), "c");
}

// ---- Durable before indexed ----

class FlushRecordingStorage : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    std::vector<std::string> events;

    TStoredFlush FlushStored(TIndexSide side) override
    {
        const TStoredFlush flushed = TLocalStorage::FlushStored(side);
        events.push_back(flushed == TStoredFlush::Nothing ? "nothing to flush" : "flushed");
        return flushed;
    }
    bool StoreIndexFile(const std::string& file, TIndexSide side) override
    {
        events.push_back("index");
        return TLocalStorage::StoreIndexFile(file, side);
    }
};

// What a run stored reaches the disk before an index says it is there,
// also under an index that stays as it was; a run that stored nothing
// flushes nothing.
TEST_F(CopyDecisionTest, StoredFilesAreFlushedBeforeTheIndexRecordsThem)
{
    struct Case {
        const char* name;
        std::function<void()> before;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"first copy", [] {}, {"flushed", "index"}},
        {"unchanged", [] {}, {"nothing to flush"}},
        {"stored again under the same entry", [&] { fs::remove(dst / "a.txt"); }, {"flushed"}},
    };
    putFile(src / "a.txt", "a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        FakeRunContext caseRun;
        caseRun.workFolder = run.workFolder;
        FlushRecordingStorage caseStorage(task, caseRun);
        caseStorage.Indexes().Load(run.workFolder, TIndexSide::Forward);
        caseStorage.ProcessFileForward(str(src / "a.txt"));
        ASSERT_TRUE(caseStorage.Indexes().Save(run.workFolder, TIndexSide::Forward));
        EXPECT_EQ(caseStorage.events, c.events);
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "a");
    }
}

// ---- A step that throws ----

// Its copy of a file named so throws once the store is under way; the
// journal's intents its stores write are noted by the temporary name alone.
class ThrowingCopyStorage : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    std::string throwsFor;
    std::vector<std::string> intents;

    bool CopyFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& root) override
    {
        if (!throwsFor.empty() && from.ends_with(throwsFor)) throw std::runtime_error("the copy broke");
        return TLocalStorage::CopyFileTo(from, to, errorCode, root);
    }

protected:
    void JournalIntent(const TStorePlace&, const TFileFacts&, const std::string& temporary) override
    {
        intents.push_back(temporary);
    }
};

// Thrown after the stored file was set aside (as a version, or as the
// losing edit of a conflict): it stays as it was, and no second name of it
// is left to count as a version or as a copy of the user's edit.
TEST_F(CopyDecisionTest, ACopyThatThrowsLeavesTheStoredFileAsItWas)
{
    task.VersionsKeepType = vkSameFolder;
    for (const TTaskAction action : {taBackup, taSynchronize}) {
        SCOPED_TRACE(static_cast<int>(action));
        task.TaskAction = action;
        putFile(dst / "a.txt", "stored", kBaseTime);
        putFile(src / "a.txt", "new", kBaseTime + 10);
        ThrowingCopyStorage throwing(task, run);
        throwing.throwsFor = "/a.txt";
        EXPECT_FALSE(throwing.ProcessFileForward(str(src / "a.txt")));
        EXPECT_EQ(namesIn(dst), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "stored");
        EXPECT_EQ(fwtest::readFile(src / "a.txt"), "new");
    }
}

// A copy that throws leaves no hook of its store behind: the next whole
// copy, the index file's, takes its name with no intent of the broken store.
TEST_F(CopyDecisionTest, ACopyThatThrowsLeavesNoHookForTheNextCopy)
{
    putFile(src / "b.txt", "b");
    ThrowingCopyStorage throwing(task, run);
    throwing.throwsFor = "/b.txt";
    EXPECT_FALSE(throwing.ProcessFileForward(str(src / "b.txt")));
    const fs::path index = putFile(work / "index", "entries");
    EXPECT_TRUE(throwing.StoreIndexFile(str(index), TIndexSide::Forward));
    EXPECT_EQ(fwtest::readFile(dst / "index"), "entries");
    EXPECT_TRUE(throwing.intents.empty());
}

// ---- The name taken last ----

// Runs `meanwhile` while the store's whole copy waits under its temporary
// name: as a file another program writes at the target during the copy.
class MeanwhileStorage : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    std::function<void(const TStorePlace&)> meanwhile;

protected:
    void JournalIntent(const TStorePlace& place, const TFileFacts& source, const std::string& temporary) override
    {
        TLocalStorage::JournalIntent(place, source, temporary);
        if (meanwhile) std::exchange(meanwhile, nullptr)(place);
    }
};

// The target is checked as the decision saw it just before the copy takes
// its name: a file that appeared there, or a stored copy that changed,
// while the copy was made is left as it is and told (an edit there, no
// error), never replaced; a version set aside for it goes back.
TEST_F(CopyDecisionTest, AFileThatChangedAtTheTargetDuringItsCopyIsNeverReplaced)
{
    struct Case {
        const char* name;
        TTaskAction action;
        std::optional<std::string> stored;  // at the target when the store is decided
    };
    const std::vector<Case> cases = {
        {"new file", taBackup, std::nullopt},
        {"over a stored copy, versions kept", taBackup, "stored"},
        {"new file, synchronise", taSynchronize, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::create_directories(dst);
        task.TaskAction = c.action;
        task.VersionsKeepType = vkSameFolder;
        putFile(src / "a.txt", "source", kBaseTime + 10);
        if (c.stored) putFile(dst / "a.txt", *c.stored, kBaseTime);
        MeanwhileStorage meanwhile(task, run);
        meanwhile.meanwhile = [&](const TStorePlace& place) { fwtest::writeFile(place.to, "user's own"); };
        const std::int64_t leftOut = run.filesNotStored;
        run.lines.clear();

        EXPECT_FALSE(meanwhile.ProcessFileForward(str(src / "a.txt")));
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "user's own");
        EXPECT_EQ(fwtest::readFile(src / "a.txt"), "source");
        // Nothing else is left: no temporary copy, no version of a file that was not replaced.
        EXPECT_EQ(namesIn(dst), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(run.filesNotStored, leftOut + 1);
        EXPECT_TRUE(run.logged(ltWarning, "\"" + str(src / "a.txt") + "\" is not stored: \"" + str(dst / "a.txt")
                                              + "\" changed while the copy was made"));
        EXPECT_TRUE(run.texts(ltError).empty());
    }
}

// A copy is checked before it takes its name: on a disk that loses what is
// written past its first page, the copy never takes the name, and a stored
// copy stays as it was.
TEST_F(CopyDecisionTest, ACopyThatFailsTheComparisonNeverTakesTheName)
{
    const fs::path backing = dir / "backing";
    const fs::path disk = dir / "disk";
    fs::create_directories(backing);
    fs::create_directories(disk);
    fwtest::FaultyMount mount(backing, disk, {.directIo = true});
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    task.DestLocal = str(disk);
    task.BackupCompareAfterCopy = true;
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "over a stored copy" : "a new file");
        mount.setRules("");
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
        putFile(src / "a.txt", std::string(3 * 4096, 'c'), kBaseTime + 10);
        if (stored) putFile(disk / "a.txt", "stored", kBaseTime);
        mount.setRules("lose-writes-beyond * 4096\n");
        run.lines.clear();
        TLocalStorage onDisk(task, run);

        EXPECT_FALSE(onDisk.ProcessFileForward(str(src / "a.txt")));
        mount.setRules("");
        // The short copy is caught by its size before the comparison reads it:
        // one error naming the file either way.
        const auto errors = run.texts(ltError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(str(src / "a.txt")), std::string::npos) << errors[0];
        EXPECT_EQ(namesIn(disk), stored ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
        if (stored) {
            EXPECT_EQ(fwtest::readFile(disk / "a.txt"), "stored");
        }
    }
}

// ---- Free space ----

class FreeSpaceTest : public StorageFixture {
protected:
    void SetUp() override
    {
        if (!volume.mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";
        task.DestLocal = str(dir / "small");
        task.ResetExpandedPaths();
    }

    SmallVolume volume{dir / "small", "64k"};
};

TEST_F(FreeSpaceTest, FullDiskUsesUpTheRetryBudgetThenStops)
{
    run.maxNumberOfRetries = 2;
    putFile(src / "big.bin", std::string(200 * 1024, 'x'));

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "big.bin")));

    EXPECT_TRUE(run.stop);
    EXPECT_FALSE(fs::exists(dir / "small/big.bin"));
    const auto errors = run.texts(ltError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Destination location \"" + str(dir / "small") + "/\" out of free space (free "),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("but needed 204800 bytes)!"), std::string::npos) << errors[0];
    EXPECT_EQ(run.texts(ltWarning),
              std::vector<std::string>{"Retry attempts left: 1; pause before next retry: 1 second(s)."});
    EXPECT_EQ(run.slept, std::chrono::milliseconds(1500));
    ASSERT_EQ(run.alertCount(akError), 2);
    EXPECT_EQ(run.alerts.back().buttons, "RS");
}

TEST_F(FreeSpaceTest, SpaceThatFreesUpDuringThePauseLetsTheCopyGoOn)
{
    putFile(dir / "small/filler.bin", std::string(48 * 1024, 'f'));
    putFile(src / "mid.bin", std::string(30 * 1024, 'm'));
    run.onSleep = [&](std::chrono::milliseconds) { fs::remove(dir / "small/filler.bin"); };

    EXPECT_TRUE(storage.ProcessFileForward(str(src / "mid.bin")));
    EXPECT_FALSE(run.stop);
    EXPECT_EQ(fs::file_size(dir / "small/mid.bin"), 30u * 1024);
    EXPECT_EQ(run.texts(ltError).size(), 1u);
}

TEST_F(FreeSpaceTest, RetryChecksAgainAndStopEndsTheRun)
{
    // Retry to the first out-of-space alert, Stop to the second.
    std::deque<int> errorAnswers = {mrRetry, mrAbort};
    run.answer = [&](const FakeRunContext::Asked& a) {
        if (a.kind != akError) return mrNone;
        EXPECT_EQ(a.buttons, "RS");
        const int answer = errorAnswers.front();
        errorAnswers.pop_front();
        return answer;
    };
    putFile(src / "big.bin", std::string(200 * 1024, 'x'));
    EXPECT_FALSE(storage.ProcessFileForward(str(src / "big.bin")));
    EXPECT_TRUE(run.stop);
    EXPECT_EQ(run.alertCount(akError), 2);
    EXPECT_EQ(run.slept, std::chrono::milliseconds(0));
}

// With versions kept, a copy that does not fit leaves the stored copy under
// its name and no version of it; once there is room the next run stores it.
TEST_F(FreeSpaceTest, FullDiskKeepsTheCurrentCopyWhenVersionsAreKept)
{
    struct Case {
        const char* name;
        bool trueFreeSpace;  // else the drive claims room the copy then does not find
    };
    for (const Case& c : {Case{"free space looked at first", true}, Case{"copy runs out of room", false}}) {
        SCOPED_TRACE(c.name);
        FakeRunContext caseRun;
        caseRun.maxNumberOfRetries = 1;
        task.VersionsKeepType = vkSameFolder;
        TLocalStorage caseStorage(task, caseRun);
        if (!c.trueFreeSpace) {
            TVolumeProbe probe = TVolumeProbe::system();
            probe.freeSpace = [](const std::string&) { return std::int64_t{1} << 40; };
            caseStorage.SetVolumeProbe(probe);
        }
        for (const auto& entry : fs::directory_iterator(dir / "small")) fs::remove_all(entry.path());
        putFile(dir / "small/a.txt", std::string(24 * 1024, 'o'), kBaseTime);
        putFile(src / "a.txt", std::string(48 * 1024, 'n'), kBaseTime + 10);

        EXPECT_FALSE(caseStorage.ProcessFileForward(str(src / "a.txt")));
        EXPECT_EQ(fwtest::readFile(dir / "small/a.txt"), std::string(24 * 1024, 'o'));
        EXPECT_EQ(namesIn(dir / "small"), std::vector<std::string>{"a.txt"});

        putFile(src / "a.txt", std::string(16 * 1024, 'n'), kBaseTime + 20);
        FakeRunContext nextRun;
        TLocalStorage next(task, nextRun);
        EXPECT_TRUE(next.ProcessFileForward(str(src / "a.txt")));
        EXPECT_EQ(fwtest::readFile(dir / "small/a.txt"), std::string(16 * 1024, 'n'));
        EXPECT_EQ(namesIn(dir / "small").size(), 2u);
    }
}

// Archives and encrypted files of their own into a full destination: the
// run ends for space as it does for plain copies, and a move that fails
// says why.
TEST_F(FreeSpaceTest, FullDiskEndsPerFileArchivesAndEncryptedFilesForSpace)
{
    struct Case {
        const char* name;
        bool encrypted;
        bool trueFreeSpace;  // else the drive claims room the move then does not find
    };
    const std::vector<Case> cases = {
        {"archive", false, true},
        {"encrypted", true, true},
        {"archive, drive claims room", false, false},
        {"encrypted, drive claims room", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunContext caseRun;
        caseRun.maxNumberOfRetries = 1;
        caseRun.workFolder = run.workFolder;
        TLocalStorage caseStorage(task, caseRun);
        if (!c.trueFreeSpace) {
            TVolumeProbe probe = TVolumeProbe::system();
            probe.freeSpace = [](const std::string&) { return std::int64_t{1} << 40; };
            caseStorage.SetVolumeProbe(probe);
        }
        putFile(src / "a.txt", "a");
        const std::string extension = c.encrypted ? task.GetEncryptorExtension() : task.GetCompressorExtension();
        std::string temporary = str(putFile(work / ("a.txt." + extension), std::string(200 * 1024, 'x')));

        EXPECT_FALSE(c.encrypted ? caseStorage.StoreFileEncrypted(str(src / "a.txt"), temporary)
                                 : caseStorage.StoreFileArchive(str(src / "a.txt"), temporary));

        const std::string target = str(dir / "small/a.txt.") + extension;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(caseRun.stop, c.trueFreeSpace);
        EXPECT_EQ(caseRun.logged(ltError, "Destination location \"" + str(dir / "small") + "/\" out of free space"),
                  c.trueFreeSpace);
        // One line for the file left out, naming it and the reason.
        EXPECT_TRUE(caseRun.logged(ltError, "Can't copy file \"" + str(src / "a.txt") + "\" to \"" + target
                                                + "\"! (Description: " + SysErrorMessage(ENOSPC)
                                                + "; System error code: " + std::to_string(ENOSPC) + ")."));
    }
}

// The removable branch asks for a new disk; no test machine has a removable
// drive, so the drive is scripted.
TEST_F(CopyDecisionTest, FullRemovableDiskAsksForANewOne)
{
    struct Case {
        const char* name;
        int answer;  // to the new-disk request
        bool dialog;
        bool stored;
        bool stopped;
        bool spanned;
    };
    const std::vector<Case> cases = {
        {"retry with a new disk", mrRetry, true, true, false, true},
        {"stop", mrAbort, true, false, true, false},
        {"no dialog shown", mrNone, true, false, true, false},
        {"another answer tries anyway", mrYes, true, true, false, false},
    };
    task.EventAlertsUseDefault = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunContext caseRun;
        caseRun.answer = [&](const FakeRunContext::Asked& a) { return a.kind == akDiskSpan ? c.answer : mrNone; };
        TLocalStorage caseStorage(task, caseRun);
        task.ScheduledAlerts[TAlertEvent::DiskSpan].Dialog = c.dialog;
        int checks = 0;
        TVolumeProbe probe;
        probe.freeSpace = [&](const std::string&) { return checks++ == 0 ? std::int64_t{10} : std::int64_t{1} << 40; };
        probe.driveKind = [](const std::string&) { return platform::files::DriveKind::Removable; };
        probe.driveRoot = [](const std::string&) { return std::string("/media/usb"); };
        caseStorage.SetVolumeProbe(probe);
        putFile(src / "a.txt", "hundred bytes or so");
        fs::remove(dst / "a.txt");

        EXPECT_EQ(caseStorage.ProcessFileForward(str(src / "a.txt")), c.stored);
        EXPECT_EQ(fs::exists(dst / "a.txt"), c.stored);
        EXPECT_EQ(caseRun.stop, c.stopped);
        EXPECT_EQ(caseRun.diskSpanned, c.spanned);
        ASSERT_EQ(caseRun.alertCount(akDiskSpan), 1);
        EXPECT_TRUE(caseRun.logged(ltWarning,
                                   "Destination removable disk \"/media/usb\" out of free space (free 10 "
                                   "bytes, but needed 19 bytes)! Please, insert new disk!"));
    }
}

TEST_F(CopyDecisionTest, RemovableDiskWithoutTheDialogCountsAsFixed)
{
    task.EventAlertsUseDefault = false;
    task.ScheduledAlerts[TAlertEvent::DiskSpan].Dialog = false;
    run.maxNumberOfRetries = 1;
    TVolumeProbe probe;
    probe.freeSpace = [](const std::string&) { return std::int64_t{0}; };
    probe.driveKind = [](const std::string&) { return platform::files::DriveKind::Removable; };
    probe.driveRoot = [](const std::string&) { return std::string("/media/usb"); };
    storage.SetVolumeProbe(probe);
    putFile(src / "a.txt", "abc");

    EXPECT_FALSE(storage.ProcessFileForward(str(src / "a.txt")));
    EXPECT_TRUE(run.stop);
    EXPECT_EQ(run.alertCount(akDiskSpan), 0);
    EXPECT_TRUE(run.logged(ltError, "Destination location \"" + dstRoot() + "\" out of free space (free 0 bytes"));
}

}  // namespace

namespace {

// The drive is asked once per folder while what was stored since fits into
// what it had free, and again once it would not.
TEST_F(CopyDecisionTest, FreeSpaceIsAskedAgainOnlyWhenWhatWasWrittenWouldNotFit)
{
    int asked = 0;
    TVolumeProbe probe;
    probe.freeSpace = [&](const std::string&) {
        ++asked;
        return std::int64_t{250};
    };
    probe.driveKind = [](const std::string&) { return platform::files::DriveKind::Fixed; };
    probe.driveRoot = [](const std::string& folder) { return folder; };
    storage.SetVolumeProbe(probe);
    for (const char* name : {"a.txt", "b.txt"}) {
        putFile(src / name, std::string(100, 'x'));
        ASSERT_TRUE(storage.ProcessFileForward(str(src / name)));
    }
    EXPECT_EQ(asked, 1);
    putFile(src / "c.txt", std::string(100, 'x'));
    ASSERT_TRUE(storage.ProcessFileForward(str(src / "c.txt")));
    EXPECT_EQ(asked, 2) << "300 bytes would pass the 250 free";
}

}  // namespace

namespace {

// What a killed run left beside a stored file goes through the folder as it
// was listed: a folder swapped for a link to elsewhere meanwhile costs
// nothing there, not even a file of a leftover's name.
TEST(CopyLeftoversTest, LeftoversGoFromTheFolderListedWhateverItsNameLeadsToNow)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "root", folder = root / "sub", outside = dir / "outside";
    const std::string leftA = platform::files::makeCopyTemporaryName("a.txt");
    const std::string leftB = platform::files::makeCopyTemporaryName("b.txt");
    putFile(folder / leftA, "half");
    putFile(folder / leftB, "half");
    putFile(outside / leftB, "someone else's");
    TFoldersAhead ahead;
    TCopyLeftovers leftovers(ahead);
    const platform::files::BeneathRoot opened(root);
    const auto none = [](const std::string&) { return false; };

    leftovers.Remove(str(folder / "a.txt"), opened, none);
    EXPECT_FALSE(fs::exists(folder / leftA));
    fs::rename(folder, root / "moved");
    fs::create_directory_symlink(outside, folder);
    leftovers.Remove(str(folder / "b.txt"), opened, none);

    EXPECT_FALSE(fs::exists(root / "moved" / leftB));
    EXPECT_EQ(fwtest::readFile(outside / leftB), "someone else's");
}

}  // namespace
