// Whole runs whose archives and encrypted copies come from real outside
// programs, made by the worker's own parts.

#include <gtest/gtest.h>

#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "platform/core/ProgramFolder.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/support/ProcessTestSupport.h"

using namespace runnertest;

namespace {

const std::string kOpenssl = "openssl enc -aes-256-cbc -pbkdf2 -in %%S -out %%D -pass pass:%%P";

class ExternalToolsRun : public RunFixture {
protected:
    ExternalToolsRun()
    {
        setSettings([](TGlobalSettings& s) {
            s.ExternalCompressors.AddDefaults();
            TExternalCompressorCommands sevenZip;
            sevenZip.Name = "7Z";
            sevenZip.AddFiles = sevenZip.AddFilesAndFolders = "7z a -y -scsUTF-8 {-p%%P} {%%S} %%A @%%LN";
            sevenZip.ArchiveExtension = "7z";
            sevenZip.LevelMax = "-mx=9";
            addCompressor(s, sevenZip);

            auto encryptor = std::make_unique<TExternalEncryptorSettings>();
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
        const ToolResult result = runTool({"openssl", "enc", "-d", "-aes-256-cbc", "-pbkdf2", "-in", str(file), "-out",
                                           str(out), "-pass", "pass:crypt pw"});
        EXPECT_EQ(result.exitCode, 0) << str(file);
        return str(out);
    }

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
    putFile(src / "a b.txt", "alpha");
    putFile(src / "sub/c.txt", "gamma");
    auto task = makeTask("7Z", true, true);
    task->CompressPassword = "zip pw";

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    for (const char* name : {"a b.txt", "sub/c.txt"}) {
        const std::string archive = decrypted(dst / (std::string(name) + ".enc"), "plain.7z");
        const ToolResult listing = runTool({"7z", "l", "-pzip pw", archive});
        EXPECT_EQ(listing.exitCode, 0) << name;
        EXPECT_NE(listing.output.find(fs::path(name).filename().string()), std::string::npos) << listing.output;
        fs::remove(archive);
    }
    EXPECT_TRUE(log.has(*task, ltConsole, "7z: "));
    EXPECT_TRUE(log.has(*task, ltSummary, "Command executed (openssl enc "));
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
    const std::string archive = decrypted(dst / "backup.enc", "backup.tar");
    const ToolResult listing = runTool({"tar", "-tf", archive});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.output.find(str(src / "a.txt").substr(1)), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find(str(src / "sub/b.txt").substr(1)), std::string::npos) << listing.output;
    EXPECT_FALSE(fs::exists(dst / "backup.tar"));
}

TEST_F(ExternalToolsRun, OneArchivePerRunWithAListFile)
{
    putFile(src / "a.txt", "alpha");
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
        commands.AddFiles = commands.AddFilesAndFolders = str(zip) + " %%A %%F";
        commands.ArchiveExtension = "zip";
        addCompressor(s, commands);
    });
    auto task = makeTask("ZIPF", false, false);
    task->CompressFilename = "backup.zip";
    task->TaskAction = taMove;

    run(*task);

    EXPECT_TRUE(fs::exists(src / "bad.txt"));
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_FALSE(fs::exists(src / "sub/c.txt"));
    EXPECT_TRUE(log.has(*task, ltError, "Command executed, but abnormal exit code returned: 3."));
    const ToolResult test = runTool({"unzip", "-t", str(dst / "backup.zip")});
    EXPECT_EQ(test.exitCode, 0);
    EXPECT_NE(test.output.find("sub/c.txt"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("bad.txt"), std::string::npos) << test.output;
}

TEST_F(ExternalToolsRun, AnUnknownArchiverFallsBackToZipWhoseMissingProgramIsSaidOnce)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeTask("no such archiver", true, false);
    task->TaskAction = taMove;

    run(*task);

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
    run(*task);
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
    for (const Case& c : {Case{"GZip", true, "-xzf", ""}, Case{"GZip", false, "-xzf", "secret"},
                          Case{"BZip", true, "-xjf", "secret"}, Case{"BZip", false, "-xjf", ""}}) {
        SCOPED_TRACE(std::string(c.archiver) + (c.separate ? " per file" : " per run") + " password " + c.password);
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
        fs::remove_all(restored);
        fs::create_directories(restored);
        int archives = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".idx") continue;
            ++archives;
            const ToolResult result = runTool({"tar", "-C", str(restored), c.tarOption, str(entry.path())});
            EXPECT_EQ(result.exitCode, 0) << str(entry.path()) << result.output;
        }
        EXPECT_EQ(archives, c.separate ? 2 : 1);
        EXPECT_EQ(fwtest::readFile(restored / str(src / "a b.txt").substr(1)), "alpha");
        EXPECT_EQ(fwtest::readFile(restored / str(src / "sub/c.txt").substr(1)), "gamma");
    }
}
