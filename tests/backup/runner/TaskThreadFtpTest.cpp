// Whole runs through the worker thread into a real FTP server.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files/ThrottledCopy.h"
#include "platform/security/SecretBox.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

namespace {

using namespace runnertest;

class FtpRun : public RunFixture {
protected:
    explicit FtpRun(const QStringList& serverArgs = {}) : server(serverArgs) {}

    std::unique_ptr<TTask> makeFtpTask()
    {
        auto task = makeTask();
        setFtpServer(*task, server);
        return task;
    }
    fs::path remote(const std::string& relative) const { return server.root() / "backup" / relative; }
    long countCommands(const std::string& verb) const
    {
        const auto commands = server.commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& line) { return line.rfind(verb, 0) == 0; });
    }
    std::vector<std::string> remoteNames(const std::string& relative = {}) const { return namesIn(remote(relative)); }

    fwtest::FtpServer server;
    ScriptedParts scripted;
};

TEST_F(FtpRun, BackupThenAnUnchangedRunUploadsNothing)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub" / "b.txt", "bb");
    auto task = makeFtpTask();

    run(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltFinished));
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "a");
    EXPECT_EQ(fwtest::readFile(remote("sub/b.txt")), "bb");
    EXPECT_TRUE(fs::exists(remote(task->GetIndexFileName())));
    EXPECT_TRUE(log.has(*task, ltFtp, "\u00BB PASS ************; "));

    server.clearCommands();
    log.lines.clear();
    run(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    // Nothing goes up: no file changed, so neither did the index.
    EXPECT_EQ(countCommands("STOR"), 0) << log.dump(*task);
    EXPECT_TRUE(fs::exists(remote(task->GetIndexFileName())));
    EXPECT_TRUE(log.has(*task, ltSkipping, "Skipping unchanged"));
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded (2 records)."));
}

TEST_F(FtpRun, TheNextRunRemovesTheCopiesAKilledRunLeftAndNothingElse)
{
    putFile(src / "big1.bin", std::string(40000, 'b'));
    putFile(src / "sub" / "b.txt", "bb");
    putFile(src / "a.txt", "a");
    // A user's file named like a copy in progress, backed up as a file.
    putFile(src / ".a.txt.~Keep1234", "mine");
    // What a run killed during its uploads leaves beside the targets.
    fs::create_directories(remote("sub"));
    fwtest::writeFile(remote(platform::files::makeCopyTemporaryName("big1.bin")), std::string(20000, 'b'));
    fwtest::writeFile(remote("sub/" + platform::files::makeCopyTemporaryName("b.txt")), "b");
    // Names that are not the run's own copies of its files: another file's,
    // and files the user named alike, one beside a file stored again.
    const std::vector<std::string> foreign = {platform::files::makeCopyTemporaryName("notes.txt"), ".a.txt.~short",
                                              "a.txt.~Ab3dE6gH", ".big1.bin.~Ab3dE6gH"};
    for (const std::string& name : foreign) fwtest::writeFile(remote(name), "keep");
    auto task = makeFtpTask();

    run(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(remote("big1.bin")).size(), 40000u);
    std::vector<std::string> expected = foreign;
    for (std::string name : {std::string("a.txt"), std::string(".a.txt.~Keep1234"), std::string("big1.bin"),
                             std::string("sub"), task->GetIndexFileName()})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remoteNames(), expected);
    EXPECT_EQ(remoteNames("sub"), std::vector<std::string>{"b.txt"});

    // Beside a file that is unchanged and not sent again, too.
    fwtest::writeFile(remote(platform::files::makeCopyTemporaryName("a.txt")), "a");
    server.clearCommands();
    run(*task);
    EXPECT_EQ(countCommands("STOR"), 0) << log.dump(*task);
    EXPECT_EQ(remoteNames(), expected);
    EXPECT_EQ(fwtest::readFile(remote(".a.txt.~Keep1234")), "mine");
}

// Nothing can be read back from a server, so a synchronise task with an FTP
// destination (the task window refuses the pair; stored or imported tasks
// still hold it) is refused before it touches either side: a change made on
// the server is never overwritten by an older copy.
TEST_F(FtpRun, SynchroniseToAServerIsRefusedAndChangesNothing)
{
    putFile(src / "a.txt", "the source's older copy", kBaseTime);
    putFile(src / "new-here.txt", "new at the source", kBaseTime);
    fs::create_directories(remote(""));
    fwtest::writeFile(remote("a.txt"), "changed on the server");
    fwtest::writeFile(remote("new-there.txt"), "new on the server");
    auto task = makeFtpTask();
    task->TaskAction = taSynchronize;
    task->DestLocal.clear();  // nothing local stands for the server

    run(*task);

    EXPECT_EQ(log.texts(*task, ltError),
              std::vector<std::string>{"Synchronization is possible only with local or LAN destination folder."})
        << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltAborted)) << log.dump(*task);
    EXPECT_TRUE(server.commands().empty()) << "not even connected";
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "changed on the server");
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"a.txt", "new-there.txt"}));
    EXPECT_EQ(namesIn(src), (std::vector<std::string>{"a.txt", "new-here.txt"}));
    EXPECT_EQ(summary(*task), "Log summary: 0 folders; 0 files, 0 bytes, 1 errors, 0 warnings.");
}

TEST_F(FtpRun, VersionsAreKeptOverRuns)
{
    const fs::path file = putFile(src / "a.txt", "first", kBaseTime);
    auto task = makeFtpTask();
    task->VersionsKeepType = vkSameFolder;

    run(*task);
    putFile(file, "second", kBaseTime + 100);
    run(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "second");
    const auto names = remoteNames();
    const auto version = std::find_if(names.begin(), names.end(),
                                      [](const std::string& name) { return name.starts_with("a (Version "); });
    ASSERT_NE(version, names.end()) << testing::PrintToString(names);
    EXPECT_EQ(fwtest::readFile(remote(*version)), "first");
}

TEST_F(FtpRun, MoveDeletesOnlyTheSourcesThatWereUploaded)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    // A folder in the way of b.txt: its upload cannot be put in place.
    fs::create_directories(remote("b.txt") / "inside");
    auto task = makeFtpTask();
    task->TaskAction = taMove;

    run(*task);

    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "a");
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_TRUE(fs::exists(src / "b.txt"));
    EXPECT_TRUE(log.has(*task, ltFile, "Source file deleted: " + str(src / "a.txt") + "."));
    EXPECT_TRUE(log.has(*task, ltError, "Can't copy file \"" + str(src / "b.txt")));
    // No half-stored file stays behind.
    for (const std::string& name : remoteNames())
        EXPECT_FALSE(platform::files::isCopyTemporaryName(name)) << name;
}

TEST_F(FtpRun, ArchivesAndEncryptedFilesAreStoredOnTheServer)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub" / "b.txt", "b");

    auto perFile = makeFtpTask();
    perFile->CompressUse = true;
    perFile->CompressSeparate = true;
    perFile->CompressFilename = "backup.zip";
    perFile->CryptUse = true;
    run(*perFile, scripted.parts());
    EXPECT_FALSE(log.has(*perFile, ltError)) << log.dump(*perFile);
    const std::string extension = perFile->GetEncryptorExtension();
    EXPECT_TRUE(fwtest::readFile(remote("a.txt." + extension)).starts_with("ENC:"));
    EXPECT_TRUE(fwtest::readFile(remote("sub/b.txt." + extension)).starts_with("ENC:"));

    fs::remove_all(server.root() / "backup");
    auto single = makeFtpTask();
    single->CompressUse = true;
    single->CompressFilename = "backup.zip";
    run(*single, scripted.parts());
    EXPECT_FALSE(log.has(*single, ltError)) << log.dump(*single);
    const std::string archive = fwtest::readFile(remote("backup.zip"));
    EXPECT_NE(archive.find(str(src / "a.txt")), std::string::npos);
    EXPECT_NE(archive.find(str(src / "sub" / "b.txt")), std::string::npos);
    // Nothing is left in the work folder.
    for (const std::string& name : remoteNames())
        EXPECT_FALSE(platform::files::isCopyTemporaryName(name)) << name;
}

TEST_F(FtpRun, AnUnreadableFolderDeletesNothingOnTheServer)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub" / "b.txt", "b");
    auto task = makeFtpTask();
    task->DeleteKind = adkDelete;
    run(*task);
    ASSERT_TRUE(fs::exists(remote("sub/b.txt")));

    fs::remove(src / "a.txt");
    TRunParts parts = TRunParts::Default();
    parts.lister = [sub = str(src / "sub")](const std::string& folder, std::uint32_t wanted) {
        if (folder != sub) return ListFolder(folder, wanted);
        TFolderEntries nothing;
        nothing.error = std::make_error_code(std::errc::io_error);
        return nothing;
    };
    log.lines.clear();
    run(*task, parts);

    // The file that is gone is handled; the one that could not be seen stays.
    EXPECT_FALSE(fs::exists(remote("a.txt"))) << log.dump(*task);
    EXPECT_TRUE(fs::exists(remote("sub/b.txt")));
    TIndexList index;
    ASSERT_TRUE(ReadIndexFile(str(remote(task->GetIndexFileName())), index));
    EXPECT_TRUE(index.Find("/backup/sub/b.txt"));
}

TEST_F(FtpRun, APasswordThatCannotBeOpenedIsNeverSent)
{
    putFile(src / "a.txt", "a");
    auto task = makeFtpTask();
    // As settings restored for another user hold it.
    task->FtpServer.Password = std::string(platform::security::kSealedMarker) + "c2VhbGVkIGVsc2V3aGVyZSBzZWFsZWQ=";
    run(*task);

    EXPECT_TRUE(log.has(*task, ltError,
                        "The password of the FTP server cannot be opened on this computer; enter it again in the "
                        "task's properties"))
        << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_TRUE(server.commands().empty()) << "not even a connection";
    EXPECT_TRUE(remoteNames().empty());
}

// Two names that are not UTF-8 would reach a server that takes UTF-8 names
// as one name: each is left out, named (the source, not a work file) in one
// error, and a move keeps both sources. A server that takes names as bytes
// stores them as they are.
TEST_F(FtpRun, NamesThatAreNotUtf8AreNeverStoredUnderAnotherName)
{
    const std::vector<std::string> raw{"caf\xE9.txt", "caf\xE8.txt"};
    struct Road {
        const char* name;
        TTaskAction action;
        void (*setUp)(TTask&);
    };
    const std::vector<Road> roads{
        {"copy", taBackup, [](TTask&) {}},
        {"move", taMove, [](TTask&) {}},
        {"encrypted", taBackup, [](TTask& t) { t.CryptUse = true; }},
        {"archive per file", taBackup,
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressSeparate = true;
             t.CompressFilename = "backup.zip";
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(server.root() / "backup");
        log.lines.clear();
        putFile(src / raw[0], "acute");
        putFile(src / raw[1], "grave");
        putFile(src / "plain.txt", "plain");
        auto task = makeFtpTask();
        task->TaskAction = road.action;
        road.setUp(*task);
        run(*task, scripted.parts());

        for (const std::string& name : raw) {
            const auto errors = log.texts(*task, ltError);
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [&](const std::string& line) { return line.find(str(src / name)) != line.npos; }),
                      1)
                << name << "\n" << log.dump(*task);
            EXPECT_TRUE(log.has(*task, ltError, "Can't copy file \"" + str(src / name) + "\"")) << name;
            EXPECT_TRUE(fs::exists(src / name)) << name;
        }
        EXPECT_TRUE(log.has(*task, ltError, "the server takes UTF-8 names only"));
        EXPECT_EQ(fs::exists(src / "plain.txt"), road.action != taMove);
        for (const std::string& name : remoteNames()) {
            EXPECT_FALSE(name.starts_with("caf")) << name;
        }
        if (road.action == taMove) {
            EXPECT_EQ(fwtest::readFile(remote("plain.txt")), "plain");
        }
    }
}

// Names with a backslash, and a file beside a folder that spells the same
// path with "/", on copy and move.
struct BackslashCase {
    const char* name;
    TTaskAction action;
};
const BackslashCase kBackslashRoads[] = {{"copy", taBackup}, {"move", taMove}};

void putBackslashSources(const fs::path& src)
{
    putFile(src / "back\\slash.txt", "backslash");
    putFile(src / "a\\b.txt", "the name with a backslash");
    putFile(src / "a" / "b.txt", "the file in folder a");
    putFile(src / "dir\\x" / "in.txt", "in a folder with a backslash");
    putFile(src / "plain.txt", "plain");
}

// A server that holds a backslash in a name gets each name as it is: four files
// and a folder, none of them at another path.
TEST_F(FtpRun, BackslashNamesAreStoredAsTheyAre)
{
    for (const BackslashCase& road : kBackslashRoads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(server.root() / "backup");
        log.lines.clear();
        putBackslashSources(src);
        auto task = makeFtpTask();
        task->TaskAction = road.action;
        run(*task);

        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(remote("back\\slash.txt")), "backslash");
        EXPECT_EQ(fwtest::readFile(remote("a\\b.txt")), "the name with a backslash");
        EXPECT_EQ(fwtest::readFile(remote("a/b.txt")), "the file in folder a");
        EXPECT_EQ(fwtest::readFile(remote("dir\\x/in.txt")), "in a folder with a backslash");
        EXPECT_FALSE(fs::exists(remote("back"))) << "a folder made of the name";
        EXPECT_FALSE(fs::exists(remote("dir")));
        if (road.action == taMove) {
            for (const fs::path& file : {src / "back\\slash.txt", src / "a\\b.txt", src / "a" / "b.txt"})
                EXPECT_FALSE(fs::exists(file)) << file;
        }
    }
}

class FtpBackslashSplitRun : public FtpRun {
protected:
    FtpBackslashSplitRun() : FtpRun({"--backslash-separates"}) {}
};

// A server that splits paths at a backslash would store such a name elsewhere, or
// over another file: each file is left out with one error naming it, its
// source kept, and nothing of it lies on the server. The rest is stored,
// and the run goes on to its end.
TEST_F(FtpBackslashSplitRun, BackslashNamesAreLeftOutWithOneErrorEach)
{
    for (const BackslashCase& road : kBackslashRoads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(server.root() / "backup");
        log.lines.clear();
        putBackslashSources(src);
        // A folder of the user's where the upload of the first name would land.
        fs::create_directories(remote(".back"));
        auto task = makeFtpTask();
        task->TaskAction = road.action;
        run(*task);

        const auto errors = log.texts(*task, ltError);
        // The folder with a backslash, once the server was seen to split, is left out as a whole.
        for (const fs::path& left : {src / "back\\slash.txt", src / "a\\b.txt", src / "dir\\x"}) {
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [&](const std::string& line) { return line.find(str(left)) != line.npos; }),
                      1)
                << left << "\n" << log.dump(*task);
            EXPECT_TRUE(fs::exists(left)) << left;
        }
        EXPECT_EQ(errors.size(), 3u) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltAborted)) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(remote("a/b.txt")), "the file in folder a");
        EXPECT_EQ(fwtest::readFile(remote("plain.txt")), "plain");
        EXPECT_TRUE(namesIn(remote(".back")).empty());
        EXPECT_FALSE(fs::exists(remote("back")));
        EXPECT_FALSE(fs::exists(remote("dir")));
        EXPECT_EQ(fs::exists(src / "a" / "b.txt"), road.action != taMove);
    }
}

// A folder whose name is not UTF-8 cannot be named to a server that takes
// UTF-8 names: it is left out with one error naming it, in every run, and
// the folders after it are stored.
TEST_F(FtpRun, AFolderNamedInAnotherEncodingIsLeftOutAndTheRestStored)
{
    for (const BackslashCase& road : kBackslashRoads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(server.root() / "backup");
        putFile(src / "caf\xE9" / "a.txt", "a");
        putFile(src / "caf\xE9" / "deeper" / "b.txt", "b");
        putFile(src / "later" / "c.txt", "c");
        putFile(src / "plain.txt", "plain");
        auto task = makeFtpTask();
        task->TaskAction = road.action;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            log.lines.clear();
            run(*task);
            const auto errors = log.texts(*task, ltError);
            ASSERT_EQ(errors.size(), 1u) << log.dump(*task);
            EXPECT_NE(errors[0].find("\"" + str(src / "caf\xE9") + "\""), std::string::npos) << errors[0];
            EXPECT_FALSE(log.has(*task, ltAborted)) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(remote("later/c.txt")), "c");
            EXPECT_EQ(fwtest::readFile(remote("plain.txt")), "plain");
            EXPECT_EQ(fwtest::readFile(src / "caf\xE9" / "a.txt"), "a");
            EXPECT_EQ(fwtest::readFile(src / "caf\xE9" / "deeper" / "b.txt"), "b");
        }
    }
}

// The user's own files named like versions of notes.txt are stored files: a
// server keeps no mark of the run's copies, and the index tells them apart.
TEST_F(FtpRun, UsersFilesNamedLikeVersionsAreNeverRemovedByTheQuota)
{
    const std::vector<std::string> usersOwn = {"notes (Version 2025-01-02 03-04-05).txt",
                                               "notes (Version 2025-01-02 03-04-05 2).txt",
                                               "sub/notes (Version 2025-01-02 03-04-05).txt"};
    for (const int keep : {1, 2}) {
        SCOPED_TRACE(keep);
        fs::remove_all(src);
        fs::remove_all(server.root() / "backup");
        for (const std::string& name : usersOwn) putFile(src / name, "the user's own " + name, kBaseTime);
        auto task = makeFtpTask();
        task->VersionsKeepType = vkSameFolder;
        task->VersionsKeepFilesNum = keep;
        log.lines.clear();
        for (int edit = 0; edit <= keep + 1; ++edit) {
            putFile(src / "notes.txt", "edit " + std::to_string(edit), kBaseTime + 100 * edit);
            putFile(src / "sub" / "notes.txt", "edit " + std::to_string(edit), kBaseTime + 100 * edit);
            run(*task);
        }

        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        for (const std::string& name : usersOwn)
            EXPECT_EQ(fwtest::readFile(remote(name)), "the user's own " + name) << name << "\n" << log.dump(*task);
        for (const std::string folder : {"", "sub"}) {
            std::size_t versions = 0;
            for (const std::string& name : remoteNames(folder))
                versions += name.starts_with("notes (Version ") && !name.starts_with("notes (Version 2025-01-02");
            EXPECT_EQ(versions, static_cast<std::size_t>(keep)) << folder << testing::PrintToString(remoteNames(folder));
        }
    }
}

class FtpBytesRun : public FtpRun {
protected:
    FtpBytesRun() : FtpRun({"--bytes-names"}) {}
};

TEST_F(FtpBytesRun, NamesThatAreNotUtf8AreStoredAsTheyAre)
{
    putFile(src / "caf\xE9.txt", "acute");
    putFile(src / "caf\xE8.txt", "grave");
    auto task = makeFtpTask();
    task->TaskAction = taMove;
    run(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(remote("caf\xE9.txt")), "acute");
    EXPECT_EQ(fwtest::readFile(remote("caf\xE8.txt")), "grave");
    EXPECT_TRUE(namesIn(src).empty());
}

// The server cuts the connection once while the big file goes up.
class FtpCutRun : public FtpRun {
protected:
    FtpCutRun() : FtpRun({"--drop", "big.bin=100000"}) {}
};

TEST_F(FtpCutRun, TheSummaryCountsWhatWasStored)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) putFile(src / name, "12345");
    putFile(src / "big.bin", std::string(2 << 20, 'n'));
    auto task = makeFtpTask();
    task->MaxNumberOfRetries = 0;
    run(*task);

    EXPECT_FALSE(fs::exists(remote("big.bin")));
    EXPECT_EQ(remoteNames().size(), 5u) << log.dump(*task);  // four files and the index
    EXPECT_TRUE(log.has(*task, ltSummary, "Log summary: 1 folders; 4 files, 20 bytes,")) << log.dump(*task);

    // The next run stores what is missing.
    log.lines.clear();
    run(*task);
    EXPECT_EQ(fwtest::readFile(remote("big.bin")).size(), std::size_t{2} << 20);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

}  // namespace

// A folder on the server where a file goes is nobody's copy of it: the file
// is refused with an error naming it, as the local roads refuse it, in every
// run, and the folder is neither replaced nor kept as a version.
TEST_F(FtpRun, AFolderWhereAFileGoesIsRefusedAndNeverKeptAsAVersion)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    fs::create_directories(remote("b.txt") / "inside");
    auto task = makeFtpTask();
    task->VersionsKeepType = vkSameFolder;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        putFile(src / "b.txt", "b" + std::to_string(round), 1'700'000'000 + round * 100);
        log.lines.clear();
        run(*task);
        const auto errors = log.texts(*task, ltError);
        ASSERT_EQ(errors.size(), 1u) << log.dump(*task);
        EXPECT_TRUE(errors[0].starts_with("Can't copy file \"" + str(src / "b.txt") + "\" to \"/backup/b.txt\"!"))
            << errors[0];
        EXPECT_NE(errors[0].find(std::generic_category().message(EISDIR)), std::string::npos) << errors[0];
        EXPECT_TRUE(fs::is_directory(remote("b.txt") / "inside"));
        for (const std::string& name : remoteNames()) EXPECT_FALSE(name.starts_with("b (Version")) << name;
    }
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "a");
}
