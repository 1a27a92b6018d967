#include <gtest/gtest.h>

#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

// Paths come back relative to the root, folders with a trailing slash, so comparing whole sets
// also catches an empty folder left behind. The iterator does not descend into linked folders by
// default.
std::set<std::string> entriesUnder(const fs::path& root)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        found.insert(entry.is_directory() ? relative + "/" : relative);
    }
    return found;
}

class ScanRun : public RunFixture {
protected:
    // A compressing task; `separate` makes one archive per file.
    std::unique_ptr<TTask> makeCompressing(bool separate)
    {
        auto task = makeTask();
        task->CompressUse = true;
        task->CompressSeparate = separate;
        // Only the single archive goes by this name; with separate archives the tests expect one
        // named after each file, such as a.txt.zip.
        task->CompressFilename = "backup.zip";
        return task;
    }

    // Looks the file up by its plain destination path, so b.txt and not b.txt.zip. Gives -1 where
    // the index has no entry; an index that cannot be read fails the test without stopping it.
    platform::TDateTime indexedDate(const TTask& task, const fs::path& file)
    {
        TIndexList list;
        EXPECT_TRUE(ReadIndexFile(str(dst / task.GetIndexFileName()), list, nullptr, nullptr, str(dst)));
        const TIndexFileItem* item = list.Find(str(file));
        return item ? item->FileDate : -1;
    }

    // googletest builds a new fixture for each test, so a script never carries over from one test
    // to another.
    ScriptedParts scripted;
};

}  // namespace

TEST_F(ScanRun, SourceFoldersAreScannedInOrderIntoOneTotal)
{
    const fs::path one = dir / "one", two = dir / "two", three = dir / "three";
    // The four files hold 1, 2, 3 and 4 bytes, which gives the 10 bytes of the summary; a folder
    // scanned twice or missed would change that total.
    putFile(one / "a.txt", "a");
    fs::create_directories(two / "empty");
    putFile(two / "sub/b.txt", "bb");
    putFile(three / "c.txt", "ccc");
    putFile(three / "d.txt", "dddd");
    auto task = makeTask();
    task->SourceFolders.Clear();
    for (const fs::path& folder : {one, two, three}) task->SourceFolders.Add(str(folder));

    run(*task);

    // The folders with an accepted file: one, two/sub and three.
    EXPECT_EQ(summary(*task), "Log summary: 3 folders; 4 files, 10 bytes, 0 errors, 0 warnings.");
    // Files land under their path within their own source folder, so two/sub/b.txt becomes
    // sub/b.txt and the names one, two and three do not appear.
    for (const char* name : {"a.txt", "sub/b.txt", "c.txt", "d.txt"}) EXPECT_TRUE(fs::exists(dst / name)) << name;
}

TEST_F(ScanRun, AnArchiveFolderInsideTheSourceIsNotScanned)
{
    putFile(src / "a.txt", "a");
    putFile(src / "Versions/old.txt", "old");
    // Shares its first letters with the archive folder, so leaving out paths by a bare text prefix
    // would wrongly drop it too.
    putFile(src / "VersionsOther/x.txt", "x");
    auto task = makeTask();
    task->VersionsKeepType = vkArcFolder;
    task->VersionsKeepArcFolder = str(src / "Versions");

    run(*task);

    EXPECT_TRUE(fs::exists(dst / "a.txt"));
    EXPECT_TRUE(fs::exists(dst / "VersionsOther/x.txt"));
    EXPECT_FALSE(fs::exists(dst / "Versions"));
}

// ---- One archive for the run ----

TEST_F(ScanRun, ASingleArchiveMoveDeletesOnlyWhatTheArchiveHolds)
{
    putFile(src / "a.txt", "a");
    putFile(src / "locked.txt", "not archived");
    putFile(src / "sub/b.txt", "b");
    // Excluded by the filter, so it is neither archived nor deleted, and its presence is what
    // keeps sub in the source after the move.
    putFile(src / "sub/c.keep", "excluded");
    fs::create_directories(src / "empty/inner");
    auto task = makeCompressing(false);
    task->TaskAction = taMove;
    task->Filters.Clear();
    auto& exclude = task->Filters.Add();
    exclude.FilterType = fitExclude;
    exclude.fnWildcard = "*.keep";
    task->Filters.Add().fnWildcard = "*.*";
    auto& emptyFolders = task->Filters.Add();
    emptyFolders.FilterKind = fikFolderName;
    emptyFolders.frKind = frkEmpty;
    scripted.compressor = [](TextCompressor& c) { c.refuse = {"locked.txt"}; };

    run(*task, scripted.parts());

    // a.txt and sub/b.txt went into the archive and are gone, as are empty and empty/inner, which
    // the folder filter let in. The refused file stays.
    EXPECT_EQ(entriesUnder(src), (std::set<std::string>{"locked.txt", "sub/", "sub/c.keep"})) << log.dump(*task);
    const std::string archive = fwtest::readFile(dst / "backup.zip");
    EXPECT_NE(archive.find(str(src / "sub/b.txt")), std::string::npos);
    EXPECT_EQ(archive.find("locked"), std::string::npos);
    // Counts what the scan accepted, before the compressor refuses anything: 1 byte for a.txt, 12
    // for locked.txt and 1 for sub/b.txt make 14.
    EXPECT_TRUE(log.has(*task, ltSummary, "File list done (3 files, 2 folders, 14 bytes)!"));
    EXPECT_TRUE(log.has(*task, ltFile, "Source file deleted: " + str(src / "a.txt") + "."));
    // The file the archive left out is the run's one error.
    EXPECT_EQ(log.texts(*task, ltError).size(), 1u) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltError, str(src / "locked.txt"))) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltFinished));
}

TEST_F(ScanRun, AMoveDeletesNothingBehindAFolderSwappedForALinkSinceTheScan)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub/b.txt", "b");
    putFile(dir / "outside/b.txt", "not a source");
    auto task = makeCompressing(false);
    task->TaskAction = taMove;
    scripted.compressor = [this](TextCompressor& c) {
        // The swap falls between archiving and deleting. From then on src/sub/b.txt still
        // resolves, but to outside/b.txt, so deleting by path alone would destroy a file the run
        // never read.
        c.afterArchive = [this] {
            fs::rename(src / "sub", dir / "sub-was-here");
            fs::create_directory_symlink(dir / "outside", src / "sub");
        };
    };

    run(*task, scripted.parts());

    EXPECT_EQ(fwtest::readFile(dir / "outside/b.txt"), "not a source");
    // The refusal concerns one file only: a.txt is unchanged and is still deleted as the move
    // asks.
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    // What lies at the name now is not the file that was read.
    EXPECT_EQ(log.texts(*task, ltWarning),
              (std::vector<std::string>{"Source file \"" + str(src / "sub/b.txt")
                                        + "\" changed after it was read to be stored: it is not deleted."}));
    EXPECT_FALSE(log.has(*task, ltFile, "Source file deleted: " + str(src / "sub/b.txt") + "."));
}

TEST_F(ScanRun, AFailedSingleArchiveStoresAndDeletesNothing)
{
    putFile(src / "a.txt", "a");
    auto task = makeCompressing(false);
    task->TaskAction = taMove;
    scripted.compressor = [](TextCompressor& c) { c.fail = true; };

    run(*task, scripted.parts());

    EXPECT_TRUE(log.has(*task, ltError, "Error compressing files!"));
    EXPECT_TRUE(fs::exists(src / "a.txt"));
    EXPECT_FALSE(fs::exists(dst / "backup.zip"));
    // The missing heading shows that the deleting step was not even begun.
    EXPECT_FALSE(log.has(*task, ltSummary, "Deleting Source files..."));
}

TEST_F(ScanRun, AnEncryptedSingleArchiveIsStoredUnderTheEncryptorsExtension)
{
    putFile(src / "a.txt", "a");
    auto task = makeCompressing(false);
    task->CryptUse = true;

    run(*task, scripted.parts());

    // The encryptor's extension replaces the archive's, so backup.zip is stored as backup.crypt.
    EXPECT_TRUE(fwtest::readFile(dst / "backup.crypt").starts_with("ENC:")) << log.dump(*task);
    EXPECT_FALSE(fs::exists(dst / "backup.zip"));
    EXPECT_TRUE(fs::exists(src / "a.txt"));
}

// ---- An archive per file ----

TEST_F(ScanRun, PerFileArchivesFollowTheIndexAndRecordOnlyWhatWasStored)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeCompressing(true);

    run(*task, scripted.parts());
    EXPECT_TRUE(fs::exists(dst / "a.txt.zip"));
    EXPECT_TRUE(fs::exists(dst / "b.txt.zip"));

    // Cleared so that the count below covers the second run alone.
    log.lines.clear();
    run(*task, scripted.parts());
    EXPECT_EQ(log.texts(*task, ltSkipping).size(), 2u) << log.dump(*task);

    // A stored archive deleted at the destination is made again.
    fs::remove(dst / "a.txt.zip");
    log.lines.clear();
    run(*task, scripted.parts());
    EXPECT_TRUE(fs::exists(dst / "a.txt.zip"));
    EXPECT_EQ(log.texts(*task, ltSkipping), (std::vector<std::string>{"Skipping unchanged \"" + str(src / "b.txt") + "\"."}));

    // A changed file that cannot be stored keeps its old date, so it is
    // tried again rather than taken as stored.
    const platform::TDateTime before = indexedDate(*task, dst / "b.txt");
    putFile(src / "b.txt", "b changed", kBaseTime + 60);
    scripted.compressor = [](TextCompressor& c) { c.refuse = {"b.txt"}; };
    run(*task, scripted.parts());
    EXPECT_EQ(indexedDate(*task, dst / "b.txt"), before);
    EXPECT_TRUE(fs::exists(dst / "b.txt.zip"));  // still counts as met, so not obsolete

    // Lifts the refusal without touching b.txt again: the old date kept in the index is enough to
    // have it retried.
    scripted.compressor = [](TextCompressor&) {};
    run(*task, scripted.parts());
    EXPECT_NE(fwtest::readFile(dst / "b.txt.zip").find("b changed"), std::string::npos);
    EXPECT_NE(indexedDate(*task, dst / "b.txt"), before);
}

TEST_F(ScanRun, EncryptedPerFileArchivesTakeTheFilesNameAndLeaveNothingBehind)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    // A temporary folder of the test's own, so that it can be checked for leftovers at the end.
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    setSettings([&](TGlobalSettings& s) {
        s.TempDirDefault = false;
        s.TempDirCustom = str(temp);
    });
    auto task = makeCompressing(true);
    task->CryptUse = true;
    task->TaskAction = taMove;
    // The encryptor is handed the archive rather than the source file, hence the .zip in the
    // refused name.
    scripted.encryptor = [](MarkingEncryptor& e) { e.refuse = {"b.txt.zip"}; };

    run(*task, scripted.parts());

    EXPECT_TRUE(fwtest::readFile(dst / "a.txt.crypt").starts_with("ENC:")) << log.dump(*task);
    EXPECT_FALSE(fs::exists(dst / "a.txt.zip.crypt"));
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    // Not stored, so not deleted.
    EXPECT_TRUE(fs::exists(src / "b.txt"));
    EXPECT_FALSE(fs::exists(dst / "b.txt.crypt"));
    // Holds for the refused file too: its unencrypted archive must not stay behind.
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ScanRun, AnEncryptedMoveDeletesTheSourceOnlyAfterItsCopyWasStored)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeTask();
    task->CryptUse = true;
    task->TaskAction = taMove;
    scripted.encryptor = [](MarkingEncryptor& e) { e.refuse = {"b.txt"}; };

    run(*task, scripted.parts());

    // Without compression the mark is followed directly by the source's own bytes.
    EXPECT_EQ(fwtest::readFile(dst / "a.txt.crypt"), "ENC:a");
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_TRUE(log.has(*task, ltFile, "Source file deleted: " + str(src / "a.txt") + "."));
    EXPECT_TRUE(fs::exists(src / "b.txt"));
}

// A user's own files named like dated copies are stored like any other on
// every road that keeps dated copies: only the run's own copies are passed
// over, and those lie where the scan does not go.
TEST_F(ScanRun, AUsersFilesNamedLikeDatedCopiesAreStored)
{
    const std::vector<std::string> names = {"notes (Version 2025-01-02 03-04-05).txt",
                                            "photo (Obsolete 2024-07-08 09-10-11).jpg"};
    struct Road {
        const char* name;
        std::function<void(TTask&)> set;
    };
    const Road roads[] = {
        {"versions beside the files", [](TTask& t) { t.VersionsKeepType = vkSameFolder; }},
        {"versions in one flat folder",
         [&](TTask& t) {
             t.VersionsKeepType = vkArcFolder;
             t.VersionsKeepArcFolder = str(dir / "versions");
             t.VersionsKeepArcFolderKeepStruct = false;
         }},
        {"obsolete files in one flat folder",
         [&](TTask& t) {
             t.DeleteKind = adkMoveArcFolder;
             t.ArchiveFolder = str(dir / "obsolete");
             t.ArchiveFolderKeepStruct = false;
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Both trees are emptied so that files stored on one road cannot satisfy the checks of the
        // next.
        fs::remove_all(src);
        fs::remove_all(dst);
        // Each file holds its own name as text, so a mix-up of the two would show in the contents.
        for (const std::string& name : names) putFile(src / "sub" / name, name);
        auto task = makeTask(road.name);
        road.set(*task);
        // Has to follow road.set, which may just have given the task new folders.
        task->ResetExpandedPaths();

        run(*task);

        for (const std::string& name : names) EXPECT_EQ(fwtest::readFile(dst / "sub" / name), name) << log.dump(*task);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the summary and leaves the byte count open.
        EXPECT_EQ(summary(*task).rfind("Log summary: 1 folders; 2 files, ", 0), 0u) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    }
}

// A move of one archive whose every file is left out adds no archive: it
// would hold nothing.
TEST_F(ScanRun, AMovedArchiveThatWouldHoldNoFileIsNotAdded)
{
    putFile(src / "only.txt", "o");
    auto task = makeCompressing(false);
    task->TaskAction = taMove;
    scripted.compressor = [](TextCompressor& c) { c.refuse = {"only.txt"}; };

    run(*task, scripted.parts());

    EXPECT_FALSE(fs::exists(dst / "backup.zip")) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(src / "only.txt"), "o");
    // Comparing the whole list also rules out the general compressing error: a file left out is
    // reported by name, and the archiving itself does not count as failed.
    EXPECT_EQ(log.texts(*task, ltError), std::vector<std::string>{"\"" + str(src / "only.txt") + "\" was not stored."});
}
