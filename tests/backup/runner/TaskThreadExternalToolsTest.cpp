// Whole runs whose archives and encrypted copies come from real outside
// programs, made by the worker's own parts.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "backup/model/RunOutcomes.h"
#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "platform/core/ProgramFolder.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/support/ProcessTestSupport.h"

using namespace runnertest;

namespace {

// Runs whole backup tasks with real programs (7z, openssl, zip, tar) and opens the results by
// calling those programs directly, so what was stored is judged from outside the worker. The
// fixture puts the compressor and encryptor definitions into the settings, makeTask builds a task
// that picks them by name, and run fills the log and the destination folder that the tests then
// check. A definition has to be in the settings before the run that names it. Tests that run a
// task more than once mostly clear log.lines in between, because the log checks look through
// everything gathered so far.
const std::string kOpenssl = "openssl enc -aes-256-cbc -pbkdf2 -in %%S -out %%D -pass pass:%%P";

class ExternalToolsRun : public RunFixture {
protected:
    ExternalToolsRun()
    {
        setSettings([](TGlobalSettings& s) {
            // The tests pick TAR, GZip and BZip by name without defining them, so they count on
            // the built-in definitions.
            s.ExternalCompressors.AddDefaults();
            TExternalCompressorCommands sevenZip;
            sevenZip.Name = "7Z";
            // -y answers 7z's questions, which nobody could do during a run, and -scsUTF-8 makes
            // it read the list file as UTF-8. At level 9 the logged command contains "-mx=9
            // backup.7z @": {%%S} became the level's switch, %%A the archive and @%%LN the list
            // file.
            sevenZip.AddFiles = sevenZip.AddFilesAndFolders = "7z a -y -scsUTF-8 {-p%%P} {%%S} %%A @%%LN";
            sevenZip.ArchiveExtension = "7z";
            sevenZip.LevelMax = "-mx=9";
            addCompressor(s, sevenZip);

            auto encryptor = std::make_unique<TExternalEncryptorSettings>();
            // The last field is the extension of the encrypted copies: the tests look for "a
            // b.txt.enc" and "backup.enc".
            encryptor->SetCommands({"AES", "", kOpenssl, "", "enc"});
            s.ExternalEncryptors.Add(std::move(encryptor));
        });
    }

    static void addCompressor(TGlobalSettings& s, const TExternalCompressorCommands& commands)
    {
        auto item = std::make_unique<TExternalCompressorSettings>();
        item->SetCommands(commands);
        s.ExternalCompressors.Add(std::move(item));
    }

    // Hides the base class's makeTask, so the call below has to be qualified, and so does that of
    // a test wanting a task without compression. CompressLevel 9 selects LevelMax, and the
    // encryption password is set even when encrypt is false.
    std::unique_ptr<TTask> makeTask(const std::string& compressor, bool separate, bool encrypt)
    {
        auto task = RunFixture::makeTask();
        task->CompressUse = true;
        task->CompressType = compressor;
        task->CompressSeparate = separate;
        task->CompressFilename = "backup.arc";
        task->CompressLevel = 9;
        task->CryptUse = encrypt;
        task->CryptType = "AES";
        task->CryptPassword = "crypt pw";
        return task;
    }

    // The plain form of an encrypted file the run stored.
    std::string decrypted(const fs::path& file, const std::string& name)
    {
        const fs::path out = dir / name;
        // Cipher, -pbkdf2 and password must match kOpenssl and makeTask; a change there needs the
        // same change here. Each argument is an element of its own, so the space in the password
        // needs no quoting.
        const ToolResult result = runTool({"openssl", "enc", "-d", "-aes-256-cbc", "-pbkdf2", "-in", str(file), "-out",
                                           str(out), "-pass", "pass:crypt pw"});
        // An ASSERT cannot be used in a function that returns a value, so after a failure the path
        // is still returned and the caller's own checks run on it.
        EXPECT_EQ(result.exitCode, 0) << str(file);
        return str(out);
    }

    // Looks at the task's log lines of every type, since a password could turn up in a console
    // line as well as in a summary or an error.
    bool passwordLogged(const TTask& task, const std::string& password) const
    {
        return std::any_of(log.lines.begin(), log.lines.end(), [&](const LoggedLine& line) {
            return line.task == task.Name && line.text.find(password) != std::string::npos;
        });
    }
};

}  // namespace

TEST_F(ExternalToolsRun, PerFileArchivesEachEncrypted)
{
    // The spaces in this name and in both passwords check that each reaches the outside program as
    // one argument.
    putFile(src / "a b.txt", "alpha");
    putFile(src / "sub/c.txt", "gamma");
    auto task = makeTask("7Z", true, true);
    task->CompressPassword = "zip pw";

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    for (const char* name : {"a b.txt", "sub/c.txt"}) {
        // Per file, the encryptor's extension is added to the source's full name and the archive's
        // own does not show: "sub/c.txt" is stored as "sub/c.txt.enc".
        const std::string archive = decrypted(dst / (std::string(name) + ".enc"), "plain.7z");
        const ToolResult listing = runTool({"7z", "l", "-pzip pw", archive});
        EXPECT_EQ(listing.exitCode, 0) << name;
        EXPECT_NE(listing.output.find(fs::path(name).filename().string()), std::string::npos) << listing.output;
        // Both passes use the name plain.7z; removing it keeps a failed decryption from being
        // hidden by the archive of the pass before.
        fs::remove(archive);
    }
    EXPECT_TRUE(log.has(*task, ltConsole, "7z: "));
    EXPECT_TRUE(log.has(*task, ltSummary, "Command executed (openssl enc "));
    // The openssl command is in the log, as just checked, and its template contains the password,
    // so the logged form must differ from the one that was run.
    EXPECT_FALSE(passwordLogged(*task, "zip pw"));
    EXPECT_FALSE(passwordLogged(*task, "crypt pw"));
}

TEST_F(ExternalToolsRun, OneArchivePerRunWithTheBuiltInTarThenEncrypted)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "beta");
    auto task = makeTask("TAR", false, true);
    task->CompressFilename = "backup.tar";

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    // For a single archive the extension is replaced, not added: "backup.tar" becomes
    // "backup.enc".
    const std::string archive = decrypted(dst / "backup.enc", "backup.tar");
    const ToolResult listing = runTool({"tar", "-tf", archive});
    EXPECT_EQ(listing.exitCode, 0);
    // tar drops the leading "/" from member names, so "/x/src/a.txt" is listed as "x/src/a.txt";
    // substr(1) does the same to the expected path.
    EXPECT_NE(listing.output.find(str(src / "a.txt").substr(1)), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find(str(src / "sub/b.txt").substr(1)), std::string::npos) << listing.output;
    EXPECT_FALSE(fs::exists(dst / "backup.tar"));
}

TEST_F(ExternalToolsRun, OneArchivePerRunWithAListFile)
{
    putFile(src / "a.txt", "alpha");
    // The name starts with a UTF-8 "ü", which only survives if the list file is written and read
    // in the same encoding. The space also ends the escape \xBC: "b" and "e" are hex digits and
    // would be taken into it.
    putFile(src / "sub/\xC3\xBC berall.txt", "beta");
    auto task = makeTask("7Z", false, false);
    task->CompressFilename = "backup.7z";

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    const ToolResult listing = runTool({"7z", "l", str(dst / "backup.7z")});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.output.find("\xC3\xBC berall.txt"), std::string::npos) << listing.output;
    EXPECT_TRUE(log.has(*task, ltSummary, "-mx=9 backup.7z @"));
}

TEST_F(ExternalToolsRun, AMoveWhosePerEntryArchiverFailsOnOneEntryKeepsOnlyThatSource)
{
    putFile(src / "a.txt", "a");
    putFile(src / "bad.txt", "b");
    putFile(src / "sub/c.txt", "c");
    // zip, refusing one name.
    const fs::path zip =
        fwtest::writeScript(dir / "zip-but-bad", "case \"$2\" in *bad*) exit 3;; esac\nexec zip -q \"$1\" \"$2\"\n");
    setSettings([&](TGlobalSettings& s) {
        TExternalCompressorCommands commands;
        commands.Name = "ZIPF";
        // %%F makes this one call per entry, with the archive as $1 and the entry as $2. zip adds
        // to an archive that exists, so the calls build up one file.
        commands.AddFiles = commands.AddFilesAndFolders = str(zip) + " %%A %%F";
        commands.ArchiveExtension = "zip";
        addCompressor(s, commands);
    });
    auto task = makeTask("ZIPF", false, false);
    task->CompressFilename = "backup.zip";
    task->TaskAction = taMove;

    run(*task);

    // Only the refused entry keeps its source. The others are deleted although one call failed, so
    // success is tracked per entry and not per archive.
    EXPECT_TRUE(fs::exists(src / "bad.txt"));
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_FALSE(fs::exists(src / "sub/c.txt"));
    EXPECT_TRUE(log.has(*task, ltError, "Command executed, but abnormal exit code returned: 3."));
    const ToolResult test = runTool({"unzip", "-t", str(dst / "backup.zip")});
    EXPECT_EQ(test.exitCode, 0);
    EXPECT_NE(test.output.find("sub/c.txt"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("bad.txt"), std::string::npos) << test.output;
}

// An outside archiver cannot carry a file's entry over from the archive it
// replaces: a file it leaves out that the backup held keeps that archive as
// it is, and this run's goes beside it under a name of its own; a file the
// backup never held keeps nothing from being replaced.
TEST_F(ExternalToolsRun, AnArchiveLeavingOutAFileTheBackupHeldKeepsTheEarlierArchive)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "b.txt", "bravo");
    putFile(src / "c.txt", "charlie");
    // zip, refusing the names listed in `refused` (one per line).
    const fs::path refused = dir / "refused";
    // grep -xF matches whole lines literally, so "b.txt" in the list does not refuse "ab.txt".
    // While the list does not exist grep fails and nothing is refused, which is what the first run
    // relies on.
    const fs::path zip = fwtest::writeScript(
        dir / "zip-but-refused",
        "if grep -qxF \"$(basename \"$2\")\" '" + str(refused) + "' 2>/dev/null; then exit 3; fi\n"
        "exec zip -q \"$1\" \"$2\"\n");
    setSettings([&](TGlobalSettings& s) {
        TExternalCompressorCommands commands;
        commands.Name = "ZIPF";
        commands.AddFiles = commands.AddFilesAndFolders = str(zip) + " %%A %%F";
        commands.ArchiveExtension = "zip";
        addCompressor(s, commands);
    });
    auto task = makeTask("ZIPF", false, false);
    task->CompressFilename = "backup.zip";
    // Gives bare file names as a set, so neither the order of the entries nor their folders
    // matter.
    const auto entries = [&](const fs::path& archive) {
        std::set<std::string> names;
        std::istringstream lines(runTool({"unzip", "-Z1", str(archive)}).output);
        for (std::string line; std::getline(lines, line);) names.insert(fs::path(line).filename().string());
        return names;
    };
    // zip stores paths without the leading "/", so the member is asked for in that form.
    const auto content = [&](const fs::path& archive, const std::string& name) {
        return runTool({"unzip", "-p", str(archive), str(src / name).substr(1)}).output;
    };
    // Stops before the punctuation on purpose: a file the backup held goes on with ": the earlier
    // archive keeps", one it never held ends with ".".
    const auto leftOutLine = [&](const std::string& name) {
        return "\"" + str(src / name) + "\" was not stored";
    };
    run(*task);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    const std::string first = fwtest::readFile(dst / "backup.zip");

    // b.txt, held, and new.txt, never stored, are left out.
    putFile(src / "c.txt", "charlie, edited");
    putFile(src / "new.txt", "new");
    fwtest::writeFile(refused, "b.txt\nnew.txt\n");
    log.lines.clear();
    const std::uint32_t failedBefore = FailedRunsOf(task->ID);
    run(*task);
    // Comparing all the bytes shows that the earlier archive was not even rewritten, which a look
    // at its entries could not.
    EXPECT_EQ(fwtest::readFile(dst / "backup.zip"), first) << log.dump(*task);
    EXPECT_EQ(entries(dst / "backup (2).zip"), (std::set<std::string>{"a.txt", "c.txt"})) << log.dump(*task);
    EXPECT_EQ(content(dst / "backup (2).zip", "c.txt"), "charlie, edited");
    EXPECT_EQ(content(dst / "backup.zip", "b.txt"), "bravo");
    const auto errors = log.texts(*task, ltError);
    const auto naming = [&](const std::string& name) {
        return std::count_if(errors.begin(), errors.end(),
                             [&](const std::string& line) { return line.find(str(src / name)) != std::string::npos; });
    };
    EXPECT_EQ(naming("b.txt"), 1) << log.dump(*task);
    EXPECT_EQ(naming("new.txt"), 1) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltError,
                        leftOutLine("b.txt") + ": the earlier archive keeps its copy and stays beside this run's."))
        << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltError, leftOutLine("new.txt") + "."));
    EXPECT_TRUE(log.has(*task, ltSummary,
                        "\"" + str(dst / "backup.zip") + "\" keeps the copies of files this run left out: this run's "
                        "archive is \"" + str(dst / "backup (2).zip") + "\"."))
        << log.dump(*task);
    // Two files were left out, but the run counts as one failure.
    EXPECT_EQ(FailedRunsOf(task->ID), failedBefore + 1);

    // Read again, everything goes into the archive under its own name.
    fs::remove(refused);
    log.lines.clear();
    run(*task);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(entries(dst / "backup.zip"), (std::set<std::string>{"a.txt", "b.txt", "c.txt", "new.txt"}));
    EXPECT_EQ(content(dst / "backup.zip", "c.txt"), "charlie, edited");
    EXPECT_TRUE(fs::exists(dst / "backup (2).zip")) << "never removed";

    // Only a file the backup never held is left out: nothing to keep.
    putFile(src / "newer.txt", "newer");
    fwtest::writeFile(refused, "newer.txt\n");
    log.lines.clear();
    run(*task);
    EXPECT_TRUE(log.has(*task, ltError, leftOutLine("newer.txt") + ".")) << log.dump(*task);
    EXPECT_EQ(entries(dst / "backup.zip"), (std::set<std::string>{"a.txt", "b.txt", "c.txt", "new.txt"}));
    // "backup (2).zip" is still there, so a further archive set beside the others would be
    // expected as "backup (3).zip".
    EXPECT_FALSE(fs::exists(dst / "backup (3).zip")) << log.dump(*task);
}

TEST_F(ExternalToolsRun, AnUnknownArchiverFallsBackToZipWhoseMissingProgramIsSaidOnce)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeTask("no such archiver", true, false);
    task->TaskAction = taMove;

    run(*task);

    // Both files need the missing program, yet the whole list of errors is this one line. The test
    // needs a machine without pkzip25.
    EXPECT_EQ(log.texts(*task, ltError),
              std::vector<std::string>{"The program \"pkzip25\" of the archiver \"ZIP\" was not found."});
    EXPECT_FALSE(log.has(*task, ltSummary, "Command executed"));
    EXPECT_TRUE(fs::exists(src / "a.txt"));
    EXPECT_FALSE(fs::exists(dst / "a.txt.zip"));
}

TEST_F(ExternalToolsRun, AnUnknownEncryptorFallsBackToTheFirstBuiltInAndItsBundledHelper)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub/b c.txt", "b");
    // The base version gives a task without compression, so the encryptor works on the source
    // files themselves.
    auto task = RunFixture::makeTask();
    task->CryptUse = true;
    task->CryptType = "no such encryptor";
    task->CryptPassword = "pass 1";
    task->TaskAction = taMove;

    // Without the helper beside the program the run names it once and moves nothing.
    platform::setProgramFolderOverride(dir / "empty");
    run(*task);
    EXPECT_EQ(log.texts(*task, ltError),
              std::vector<std::string>{"The program \"crypt\" of the encryptor \"RC4 (128 Bit)\" was not found."});
    EXPECT_TRUE(fs::exists(src / "a.txt"));
    EXPECT_FALSE(fs::exists(dst / "a.txt.crypt"));

    platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
    // The same task runs again without clearing the log, so the password check at the end covers
    // both runs.
    run(*task);
    // The override is set through a free function and does not end with the fixture, so it is
    // reset here for the tests that follow.
    platform::setProgramFolderOverride({});
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_EQ(fwtest::readFile(dst / "a.txt.crypt").substr(0, 7), "VKCRYPT");
    EXPECT_TRUE(fs::exists(dst / "sub/b c.txt.crypt"));
    EXPECT_FALSE(passwordLogged(*task, task->CryptPassword));
}

// The built-in GZip and BZip definitions run tar with gzip or bzip2, an
// archive per file or one per run; tar restores every file from them. A
// password they cannot use is named, as the archives are not protected.
TEST_F(ExternalToolsRun, GzipAndBzipArchivesAreMadeAndRestoredByTar)
{
    putFile(src / "a b.txt", "alpha");
    putFile(src / "sub/c.txt", "gamma");
    struct Case {
        const char* archiver;
        bool separate;
        const char* tarOption;
        const char* password;
    };
    // Each archiver runs per file and per run, once with a password and once without, so the
    // warning is checked both for appearing and for staying away.
    for (const Case& c : {Case{"GZip", true, "-xzf", ""}, Case{"GZip", false, "-xzf", "secret"},
                          Case{"BZip", true, "-xjf", "secret"}, Case{"BZip", false, "-xjf", ""}}) {
        SCOPED_TRACE(std::string(c.archiver) + (c.separate ? " per file" : " per run") + " password " + c.password);
        // Archives left from the case before would be counted and unpacked again below.
        fs::remove_all(dst);
        fs::create_directories(dst);
        log.lines.clear();
        auto task = makeTask(c.archiver, c.separate, false);
        task->CompressFilename = "backup";
        task->CompressPassword = c.password;
        run(*task);
        ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        EXPECT_EQ(log.has(*task, ltWarning, "the archive password (the archiver \"" + std::string(c.archiver) +
                                                "\" takes none: its archives are not protected)"),
                  *c.password != '\0')
            << log.dump(*task);

        const fs::path restored = dir / "restored";
        // Emptied for each case, or files restored earlier could pass the content checks.
        fs::remove_all(restored);
        fs::create_directories(restored);
        int archives = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            // The run also stores its index in the destination, and that is not an archive.
            if (!entry.is_regular_file() || entry.path().extension() == ".idx") continue;
            ++archives;
            const ToolResult result = runTool({"tar", "-C", str(restored), c.tarOption, str(entry.path())});
            EXPECT_EQ(result.exitCode, 0) << str(entry.path()) << result.output;
        }
        EXPECT_EQ(archives, c.separate ? 2 : 1);
        // tar restores below this folder without the leading "/". substr(1) is essential here:
        // joining an absolute path with "/" discards the left side, and the check would read the
        // source file itself.
        EXPECT_EQ(fwtest::readFile(restored / str(src / "a b.txt").substr(1)), "alpha");
        EXPECT_EQ(fwtest::readFile(restored / str(src / "sub/c.txt").substr(1)), "gamma");
    }
}
