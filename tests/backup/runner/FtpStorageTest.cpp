#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "backup/runner/storage/ftp/FtpStorage.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"

namespace {

using namespace runnertest;
using namespace std::chrono_literals;

long indexOf(const std::vector<std::string>& lines, const std::string& line, long from = 0)
{
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0L)); i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<long>(i);
    return -1;
}

// ---- Traffic masking ----

TEST(FtpTrafficMask, HidesTheArgumentOfSentPassAndAcctOnly)
{
    struct Case {
        const char* block;
        const char* expected;
    };
    const Case cases[] = {
        {"PASS a\r\n", "PASS ************\r\n"},
        // the whole argument, whatever it holds, up to the line's end
        {"PASS ab;cd\r\n", "PASS ************\r\n"},
        {"pass longer secret\r\n", "pass ************\r\n"},
        {"ACCT billing\r\n", "ACCT ************\r\n"},
        // each command line of a block on its own
        {"USER p\r\nPASS p\r\nSYST\r\n", "USER p\r\nPASS ************\r\nSYST\r\n"},
        {"PASS cut", "PASS ************"},
        // a one-letter password leaves every other line as it was
        {"EPSV\r\n", "EPSV\r\n"},
        {"CWD /passport/p\r\n", "CWD /passport/p\r\n"},
        {"PASSIVE x\r\n", "PASSIVE x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(MaskFtpCommands(c.block), c.expected);
    }
}

// ---- Connection ----

class FtpStorageTest : public FtpStorageFixture {};

TEST_F(FtpStorageTest, ConnectLoopCountsDownAndStopsTheRun)
{
    task.FtpServer.Port = fwtest::unusedTcpPort();
    storage().Open();

    EXPECT_TRUE(run.stop);
    const auto errors = run.texts(ltError);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Can't connect to 127.0.0.1. Retry attempts remained: 2.");
    EXPECT_EQ(errors[1], "Can't connect to 127.0.0.1. Retry attempts remained: 1.");
    EXPECT_EQ(errors[2], "Can't connect to 127.0.0.1. Retry attempts remained: 0.");
    const auto warnings = run.texts(ltWarning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Pause before next retry: 1 seconds.");
    EXPECT_EQ(run.slept, 3000ms);  // (2 x 1 + 1) x 500 ms, twice
    EXPECT_EQ(run.texts(ltSummary).size(), 3u);  // one "Connecting to FTP server" per attempt
}

TEST_F(FtpStorageTest, LogsInThroughTheProxyAndMasksBothPasswords)
{
    fwtest::FtpServer gate({"--proxy-user", "gate", "--proxy-password", "gatepass"});
    ASSERT_GT(gate.port(), 0);
    task.FtpServer.Port = 1;
    task.FtpServer.ProxyUse = true;
    task.FtpServer.ProxyAddress = "127.0.0.1";
    task.FtpServer.ProxyPort = gate.port();
    task.FtpServer.ProxyAuthLogin = "gate";
    task.FtpServer.ProxyAuthPassword = "gatepass";
    storage().Open();
    ASSERT_FALSE(run.stop);
    EXPECT_TRUE(run.logged(ltSummary, "Login message: "));

    const auto traffic = run.texts(ltFtp);
    const long proxyUser = indexOf(traffic, "\u00BB USER gate; ");
    const long proxyPass = indexOf(traffic, "\u00BB PASS ************; ");
    const long user = indexOf(traffic, "\u00BB USER tester; ");
    ASSERT_GE(proxyUser, 0);
    EXPECT_GT(proxyPass, proxyUser);
    EXPECT_GT(user, proxyPass);
    EXPECT_GE(indexOf(traffic, "\u00BB PASS ************; ", user), 0);
    for (const std::string& line : traffic) {
        EXPECT_EQ(line.find("gatepass"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

TEST_F(FtpStorageTest, MakesAThreeLevelFolderPrefixByPrefix)
{
    task.FtpServer.Folder = "/x/y/z";
    storage().Open();
    server.clearCommands();
    storage().PrepareFolderForward(srcRoot());

    const auto commands = server.commands();
    long at = 0;
    for (const char* expected : {"CWD /x/y/z/", "CWD /x", "MKD /x", "CWD /x/y", "MKD /x/y", "CWD /x/y/z", "MKD /x/y/z",
                                 "CWD /x/y/z/", "LIST"}) {
        at = indexOf(commands, expected, at);
        ASSERT_GE(at, 0) << expected;
        ++at;
    }
    EXPECT_TRUE(fs::is_directory(server.root() / "x" / "y" / "z"));
    EXPECT_EQ(storage().GetCurrentFolder(), "/x/y/z/");
    EXPECT_TRUE(run.logged(ltFile, "Creating directory '/x/y/z/'"));
}

// ---- The per-file decision ----

struct DecisionCase {
    const char* name;
    bool indexLoaded;
    int localMinusIndex;  // seconds between the source's date and the index date
    const char* local;
    const char* remote;  // nullptr: not on the server
    bool overwriteNever = false;
    bool dontSkipBigger = false;
    bool copyEmpty = false;
    TStoreResult expected = TStoreResult::Stored;
    const char* line = nullptr;  // a line the decision logs
};

class FtpDecisionTest : public FtpStorageFixture, public testing::WithParamInterface<bool> {
protected:
    FtpDecisionTest() : FtpStorageFixture({}, GetParam()) {}
};

TEST_P(FtpDecisionTest, UploadsOnlyWhatTheRulesAllow)
{
    const DecisionCase cases[] = {
        {"new file", true, 0, "new", nullptr},
        {"index not loaded", false, 0, "same", "same"},
        {"newer source", true, 10, "changed", "old"},
        {"older source", true, -10, "older", "newer", false, false, false, TStoreResult::Skipped, "Skipping older file"},
        {"older source, overwrite on", true, -10, "older", "newer", true, false, false, TStoreResult::Stored,
         "Overwriting newer destination file"},
        {"equal date, same size", true, 0, "abc", "xyz", false, false, false, TStoreResult::Skipped,
         "Skipping unchanged"},
        // Rewritten within the second the index holds.
        {"equal date, smaller source", true, 0, "ab", "xyz"},
        {"equal date, larger source", true, 0, "abcd", "xyz", false, false, false, TStoreResult::Skipped,
         "destination size is less than source size"},
        {"equal date, larger source, option on", true, 0, "abcd", "xyz", false, true, false, TStoreResult::Stored,
         "overwriting destination file with bigger source file"},
        {"empty source", false, 0, "", "full", false, false, false, TStoreResult::Skipped,
         "Skipping copying empty source file"},
        {"empty source, option on", false, 0, "", "full", false, false, true, TStoreResult::Stored,
         "Copying empty source file"},
    };
    storage().Open();
    ASSERT_FALSE(run.stop);
    int n = 0;
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(n++) + ".txt";
        const fs::path local = putFile(src / name, c.local, kBaseTime);
        if (c.remote) putRemote(name, c.remote);
        const std::string remotePath = "/backup/" + name;
        task.BackupOverwriteNeverDestination = c.overwriteNever;
        task.OptionsDontSkipIfDateEqButSrcBiggerDst = c.dontSkipBigger;
        task.CopyIfSourceLengthIsZero = c.copyEmpty;
        const TFileFacts facts = GetFileFacts(str(local));
        storage().Indexes().List(TIndexSide::Forward).Clear();
        if (c.indexLoaded) {
            storage().MarkIndexLoaded();
            storage().Indexes().List(TIndexSide::Forward).Append(remotePath, facts.DateTime - c.localMinusIndex / 86400.0);
        }
        // The folder is entered again so the listing holds the file put there.
        storage().ChangeRemoteDir("/");
        run.lines.clear();

        const std::int64_t leftOut = run.filesNotStored;
        // Stored or skipped on purpose, never a failure.
        EXPECT_EQ(storage().ProcessFileForward(str(local)), c.expected == TStoreResult::Stored);
        EXPECT_EQ(run.filesNotStored, leftOut);
        const std::string expectedRemote =
            c.expected == TStoreResult::Stored ? std::string(c.local) : std::string(c.remote ? c.remote : "");
        EXPECT_EQ(fwtest::readFile(remote(name)), expectedRemote);
        if (c.line) {
            const bool logged = std::any_of(run.lines.begin(), run.lines.end(), [&](const auto& line) {
                return line.text.find(c.line) != std::string::npos;
            });
            EXPECT_TRUE(logged) << c.line;
        }
        if (c.expected == TStoreResult::Stored) {
            EXPECT_TRUE(run.logged(ltFile, "Copying \"" + str(local) + "\" to \"" + remotePath + "\"."));
        }
    }
    // Nothing half-made is left beside the files.
    for (const std::string& left : remoteNames())
        EXPECT_FALSE(platform::files::isCopyTemporaryName(left)) << left;
    EXPECT_EQ(run.errorCount, 0);
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpDecisionTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_F(FtpStorageTest, ListingWithoutSizesCountsTheSourceAsLarger)
{
    task.OptionsDontSkipIfDateEqButSrcBiggerDst = false;
    storage().Open();
    const fs::path local = putFile(src / "a.txt", "abc");
    putRemote("a.txt", "abc");
    storage().MarkIndexLoaded();
    storage().Indexes().List(TIndexSide::Forward).Append("/backup/a.txt", GetFileFacts(str(local)).DateTime);
    ASSERT_TRUE(storage().ChangeRemoteDir("/backup/"));
    // As a server whose LIST gives no sizes would leave it.
    EXPECT_EQ(storage().GetRemoteFileSize("a.txt"), 3);
    const_cast<platform::net::FtpListItem*>(storage().FindListingItem("a.txt"))->sizeKnown = false;
    EXPECT_EQ(storage().GetRemoteFileSize("a.txt"), -1);
    EXPECT_FALSE(storage().ProcessFileForward(str(local)));
    EXPECT_EQ(run.filesNotStored, 0);
    EXPECT_TRUE(run.logged(ltWarning, "destination size is less than source size"));
}

TEST_F(FtpStorageTest, UnchangedFilesCostNoCommandEach)
{
    storage().Open();
    for (int i = 0; i < 5; ++i) {
        putFile(src / "d" / ("f" + std::to_string(i)), "x");
        putRemote("d/f" + std::to_string(i), "x");
    }
    storage().MarkIndexLoaded();
    for (int i = 0; i < 5; ++i) {
        const std::string local = str(src / "d" / ("f" + std::to_string(i)));
        storage().Indexes().List(TIndexSide::Forward).Append("/backup/d/f" + std::to_string(i), GetFileFacts(local).DateTime);
    }
    server.clearCommands();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(storage().ProcessFileForward(str(src / "d" / ("f" + std::to_string(i)))));
    const auto commands = server.commands();
    EXPECT_EQ(commands.size(), 3u) << testing::PrintToString(commands);  // CWD, EPSV, LIST
    EXPECT_EQ(indexOf(commands, "CWD /backup/d/"), 0);
}

// A synchronised file is recorded on its own side only once it is stored,
// so one that failed is not taken for a deletion on the server next time.
TEST_F(FtpStorageTest, ASynchronisedFileIsRecordedOnlyOnceStored)
{
    task.TaskAction = taSynchronize;
    task.MaxNumberOfRetries = 0;
    storage().Open();
    putFile(src / "a.txt", "a");
    putFile(src / "sub/b.txt", "b");
    putRemote("sub", "a file where the folder goes");

    EXPECT_TRUE(storage().ProcessFileForward(str(src / "a.txt")));
    EXPECT_FALSE(storage().ProcessFileForward(str(src / "sub/b.txt")));

    EXPECT_NE(storage().FindIndexItem(str(src / "a.txt"), TIndexSide::Backward), nullptr);
    EXPECT_EQ(storage().FindIndexItem(str(src / "sub/b.txt"), TIndexSide::Backward), nullptr);
}

TEST_F(FtpStorageTest, NameWithALineBreakIsNeverSent)
{
    storage().Open();
    const fs::path local = putFile(src / "bad\nDELE x.txt", "data");
    server.clearCommands();
    EXPECT_FALSE(storage().ProcessFileForward(str(local)));
    EXPECT_TRUE(run.logged(ltError, "Can't copy file"));
    for (const std::string& command : server.commands()) EXPECT_EQ(command.find("DELE"), std::string::npos);
}

// ---- Faults ----

class FtpDropTest : public FtpStorageFixture {
protected:
    FtpDropTest() : FtpStorageFixture({"--drop", "big.bin=100000"}) {}

    // An older copy on the server and a newer source whose upload the server cuts once.
    void storeCutFile()
    {
        putRemote("sub/big.bin", oldContent);
        big = putFile(src / "sub" / "big.bin", std::string(2 << 20, 'n'), kBaseTime + 100);
        next = putFile(src / "sub" / "next.txt", "next");
        storage().Open();
        ASSERT_FALSE(run.stop);
        storage().MarkIndexLoaded();
        oldDate = GetFileFacts(str(big)).DateTime - 1;
        storage().Indexes().List(TIndexSide::Forward).Append("/backup/sub/big.bin", oldDate);
        storage().PrepareFolderForward(srcRoot());
        stored = storage().ProcessFileForward(str(big));

        const auto errors = run.texts(ltError);
        EXPECT_TRUE(run.logged(ltError, "Connection to 127.0.0.1 failed!"));
        const auto cut = std::find_if(errors.begin(), errors.end(), [&](const std::string& line) {
            return line.starts_with("Can't copy file \"" + str(big));
        });
        ASSERT_NE(cut, errors.end());
        // The line says why: the connection's own failure, not an empty text and 0.
        EXPECT_EQ(cut->find("(Description: ; System error code: 0)"), std::string::npos) << *cut;
        // Nothing half-stored stays on the server.
        EXPECT_EQ(remoteNames("sub"), std::vector<std::string>{"big.bin"});
    }

    const std::string oldContent = "old copy";
    fs::path big, next;
    double oldDate = 0;
    bool stored = false;
};

TEST_F(FtpDropTest, CutUploadIsSentAgainOnceTheConnectionIsBack)
{
    storeCutFile();
    EXPECT_TRUE(stored);
    EXPECT_EQ(fwtest::readFile(remote("sub/big.bin")).size(), std::size_t{2} << 20);
    EXPECT_EQ(run.filesNotStored, 0);
    EXPECT_EQ(storage().Indexes().List(TIndexSide::Forward).Find("/backup/sub/big.bin")->FileDate,
              GetFileFacts(str(big)).DateTime);
    EXPECT_TRUE(storage().ProcessFileForward(str(next)));
    EXPECT_EQ(remoteNames("sub"), (std::vector<std::string>{"big.bin", "next.txt"}));
}

TEST_F(FtpDropTest, WithoutRetriesTheCutFileKeepsTheOldCopyAndIsNotCounted)
{
    run.maxNumberOfRetries = 0;
    storeCutFile();
    EXPECT_FALSE(stored);
    EXPECT_TRUE(fwtest::readFile(remote("sub/big.bin")) == oldContent);
    EXPECT_EQ(run.filesNotStored, 1);
    // The entry keeps its date and still counts as met.
    const TIndexFileItem* entry = storage().Indexes().List(TIndexSide::Forward).Find("/backup/sub/big.bin");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FileDate, oldDate);
    EXPECT_TRUE(entry->Seen);

    // The next file lands where it belongs, over the new connection.
    EXPECT_TRUE(storage().ProcessFileForward(str(next)));
    EXPECT_EQ(fwtest::readFile(remote("sub/next.txt")), "next");
    EXPECT_EQ(remoteNames("sub"), (std::vector<std::string>{"big.bin", "next.txt"}));
}

// The server process ends (as one stopped or crashed does) while the big
// file goes up, and is started again while the run waits to reconnect.
class FtpServerGoneTest : public FtpStorageFixture {
protected:
    FtpServerGoneTest() : FtpStorageFixture({"--die", "big.bin=300000"}) {}
};

TEST_F(FtpServerGoneTest, CutFileIsSentAgainOnceTheServerIsBack)
{
    const fs::path big = putFile(src / "big.bin", std::string(3 << 20, 'b'));
    storage().Open();
    ASSERT_FALSE(run.stop);
    storage().PrepareFolderForward(srcRoot());
    bool restarted = false;
    run.onSleep = [&](std::chrono::milliseconds) {
        if (!restarted) restarted = server.restart();
    };

    EXPECT_TRUE(storage().ProcessFileForward(str(big)));
    ASSERT_TRUE(restarted);
    EXPECT_EQ(fwtest::readFile(remote("big.bin")).size(), std::size_t{3} << 20);
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"big.bin"}) << "the cut copy is gone";
    EXPECT_EQ(run.filesNotStored, 0);

    // One line for the cut, with the system's own error number or none at all.
    const auto errors = run.texts(ltError);
    const auto cut = std::find_if(errors.begin(), errors.end(), [&](const std::string& line) {
        return line.starts_with("Can't copy file \"" + str(big));
    });
    ASSERT_NE(cut, errors.end());
    EXPECT_EQ(cut->find("System error code: 0)"), std::string::npos) << *cut;
}

TEST_F(FtpServerGoneTest, ConnectAttemptsDoNotUseUpTheRetriesOfTheFile)
{
    // Several failed attempts to connect before the server is back, more
    // than the file's own retries.
    task.FtpServer.ReconnectRetries = 10;
    run.maxNumberOfRetries = 2;
    const fs::path big = putFile(src / "big.bin", std::string(3 << 20, 'b'));
    storage().Open();
    ASSERT_FALSE(run.stop);
    storage().PrepareFolderForward(srcRoot());
    int sleeps = 0;
    run.onSleep = [&](std::chrono::milliseconds) {
        // Each pause of the connect loop is three sleeps (one second).
        if (++sleeps == 12) server.restart();
    };

    EXPECT_TRUE(storage().ProcessFileForward(str(big)));
    EXPECT_TRUE(run.logged(ltError, "Can't connect to 127.0.0.1. Retry attempts remained: 7."));
    EXPECT_EQ(fwtest::readFile(remote("big.bin")).size(), std::size_t{3} << 20);
}

TEST_F(FtpStorageTest, SilentServerTimesOutAndTheLoopBringsItBack)
{
    task.FtpServer.TimeOut = 1;
    task.FtpServer.ReconnectRetries = 5;
    const fs::path file = putFile(src / "a.txt", "data");
    storage().Open();
    ASSERT_FALSE(run.stop);
    storage().PrepareFolderForward(srcRoot());

    // The upload waits one time-out, the loop's first attempt another; the
    // pause before the second attempt lets the server go on, and the file
    // is sent again over the new connection.
    server.pause();
    run.onSleep = [this](std::chrono::milliseconds) { server.resume(); };
    EXPECT_TRUE(storage().ProcessFileForward(str(file)));
    EXPECT_TRUE(run.logged(ltError, "Connection to 127.0.0.1 failed!"));
    EXPECT_TRUE(run.logged(ltError, "Can't connect to 127.0.0.1. Retry attempts remained: 4."));
    EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + str(file)));
    EXPECT_FALSE(run.stop);
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "data");
}

// Stops the run once the upload has moved a few blocks.
class StopDuringUpload : public FakeRunContext {
public:
    void SetProgressDone(std::uint64_t bytes) override
    {
        maxDone = std::max(maxDone, bytes);
        if (bytes >= 256 * 1024) stop = true;
    }
    std::uint64_t maxDone = 0;
};

TEST_F(FtpStorageTest, StopDuringALargeUploadAbortsIt)
{
    StopDuringUpload stopping;
    stopping.workFolder = run.workFolder;
    const fs::path big = putFile(src / "big.bin", std::string(16 << 20, 'b'));
    {
        TFtpStorage ftp(task, stopping);
        ftp.Open();
        ASSERT_FALSE(stopping.stop);
        EXPECT_FALSE(ftp.ProcessFileForward(str(big)));
    }
    EXPECT_TRUE(serverGot("ABOR"));
    EXPECT_LT(stopping.maxDone, 512u * 1024);
    // Neither the target nor a temporary file stays.
    EXPECT_TRUE(remoteNames().empty()) << testing::PrintToString(remoteNames());
}

// Throws as the copy of a file is announced, once what it replaces was set aside.
class ThrowingAtTheCopy : public FakeRunContext {
public:
    int Alert(TAlertKind kind, const std::string& buttons, const std::string& text) override
    {
        if (kind == akFile && text.starts_with("Copying ")) throw std::runtime_error("the step broke");
        return FakeRunContext::Alert(kind, buttons, text);
    }
};

// The stored copy renamed to its version's name goes back under its own
// when a step after that throws: never left only under the version's.
TEST_F(FtpStorageTest, AStepThatThrowsAfterTheVersionWasSetAsidePutsTheStoredCopyBack)
{
    task.VersionsKeepType = vkSameFolder;
    ThrowingAtTheCopy throwing;
    throwing.workFolder = run.workFolder;
    const fs::path file = putFile(src / "a.txt", "new", kBaseTime);
    putRemote("a.txt", "old");
    {
        TFtpStorage ftp(task, throwing);
        ftp.Open();
        ASSERT_FALSE(throwing.stop);
        EXPECT_FALSE(ftp.ProcessFileForward(str(file)));
    }
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "old");
    EXPECT_EQ(throwing.filesNotStored, 1);
}

// A server that refuses to rename over a file: the old copy is set aside
// while the new one takes its place, and comes back when it cannot, so the
// server holds a whole copy at every moment; a later run stores the file.
TEST_F(FtpStorageTest, RenameRefusedOverAFileNeverLeavesNoCopy)
{
    struct Case {
        const char* name;
        QStringList faults;
        bool stored;
        const char* content;  // under the file's name after the store
    };
    const std::vector<Case> cases = {
        {"refused over a file", {"--no-rename-over"}, true, "new"},
        {"and the second rename refused too", {"--no-rename-over", "--refuse-rnto", "a.txt=2"}, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::FtpServer strict(c.faults);
        ASSERT_GT(strict.port(), 0);
        task.FtpServer.Port = strict.port();
        const fs::path file = putFile(src / "a.txt", "new");
        fs::create_directories(strict.root() / "backup");
        putFile(strict.root() / "backup" / "a.txt", "old", kBaseTime - 3600);
        storage().Open();
        EXPECT_EQ(storage().ProcessFileForward(str(file)), c.stored);
        EXPECT_EQ(fwtest::readFile(strict.root() / "backup" / "a.txt"), c.content);
        endStorage();

        // Again without the faults: the new copy and nothing beside it.
        ASSERT_TRUE(strict.restart());
        storage().Open();
        storage().ProcessFileForward(str(file));
        endStorage();
        EXPECT_EQ(fwtest::readFile(strict.root() / "backup" / "a.txt"), "new");
        EXPECT_EQ(namesIn(strict.root() / "backup"), std::vector<std::string>{"a.txt"});
    }
}

// A file that takes the name on the server while the upload is made, or a
// stored copy changed there meanwhile, is left as it is: the upload never
// takes its place, and the file is told as not stored.
TEST_F(FtpStorageTest, AFileThatChangedOnTheServerDuringTheUploadIsNeverReplaced)
{
    class MeanwhileFtp : public TFtpStorage {
    public:
        using TFtpStorage::TFtpStorage;
        std::function<void()> meanwhile;

    private:
        void JournalIntent(const TStorePlace&, const TFileFacts&, const std::string&) override
        {
            if (meanwhile) std::exchange(meanwhile, nullptr)();
        }
    };
    task.MaxNumberOfRetries = 0;
    const struct {
        const char* name;
        bool stored;
        TVersionsKeepType versions;
    } cases[] = {
        {"a new file", false, vkNone},
        {"over a stored copy", true, vkNone},
        // The version set aside stays under its own name: never put back over the user's file.
        {"over a stored copy, versions kept", true, vkSameFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool stored = c.stored;
        task.VersionsKeepType = c.versions;
        fs::remove_all(server.root() / "backup");
        fs::create_directories(server.root() / "backup");
        const fs::path file = putFile(src / "a.txt", "new", kBaseTime);
        if (stored) putRemote("a.txt", "old");
        const std::int64_t leftOut = run.filesNotStored;
        {
            MeanwhileFtp ftp(task, run);
            ftp.Open();
            ftp.meanwhile = [&] { fwtest::writeFile(remote("a.txt"), "user's own file"); };
            EXPECT_FALSE(ftp.ProcessFileForward(str(file)));
        }
        EXPECT_EQ(fwtest::readFile(remote("a.txt")), "user's own file");
        const std::vector<std::string> names = remoteNames();
        if (c.versions == vkNone) {
            EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
        } else {
            ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
            EXPECT_EQ(fwtest::readFile(remote(names[0] == "a.txt" ? names[1] : names[0])), "old");
        }
        EXPECT_EQ(run.filesNotStored, leftOut + 1);
    }
}

// A stored copy carries its source's date from the moment it has its name:
// a run ended just after the rename must not leave a copy dated by its
// upload, against which later contents dated before it would be skipped.
TEST_F(FtpStorageTest, ACopyIsDatedBeforeItTakesItsName)
{
    const fs::path file = putFile(src / "a.txt", "content", kBaseTime - 86400);
    storage().Open();
    server.clearCommands();
    ASSERT_TRUE(storage().ProcessFileForward(str(file)));
    const auto commands = server.commands();
    const auto mfmt = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string& command) { return command.rfind("MFMT ", 0) == 0; });
    const long dated = mfmt == commands.end() ? -1 : static_cast<long>(mfmt - commands.begin());
    const long named = indexOf(commands, "RNTO /backup/a.txt");
    ASSERT_GE(dated, 0);
    ASSERT_GE(named, 0);
    EXPECT_LT(dated, named);
    EXPECT_EQ(commands[static_cast<std::size_t>(dated)].find("/backup/a.txt"), std::string::npos)
        << "dated under its temporary name: " << commands[static_cast<std::size_t>(dated)];
    endStorage();
    EXPECT_EQ(fs::last_write_time(remote("a.txt")), fs::last_write_time(file));
}

// An encrypted file or an archive of its own is named by where it goes, in
// the line that announces it and in the one that says it failed (with the
// file it was made of).
TEST_F(FtpStorageTest, TemporaryFilesAreNamedByTheirRealTarget)
{
    storage().Open();
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "archive");
        const std::string folder = encrypted ? "enc" : "zip";
        const std::string name = "a.txt." + (encrypted ? task.GetEncryptorExtension() : task.GetCompressorExtension());
        const std::string target = "/backup/" + folder + "/" + name;
        putFile(src / folder / "a.txt", "a");
        for (const bool fails : {false, true}) {
            // A folder of the target's name takes the place of the file.
            if (fails) {
                fs::remove(remote(folder + "/" + name));
                fs::create_directories(remote(folder + "/" + name + "/x"));
            }
            std::string temporary = str(putFile(work / name, "whole"));
            const std::string shown = temporary;
            EXPECT_EQ(encrypted ? storage().StoreFileEncrypted(str(src / folder / "a.txt"), temporary)
                                : storage().StoreFileArchive(str(src / folder / "a.txt"), temporary),
                      !fails);
            EXPECT_TRUE(run.logged(ltFile, "Uploading temporary file from \"" + shown + "\" to \"" + target + "\"."));
            // The failure names the file left out, as every road's does.
            if (fails)
                EXPECT_TRUE(run.logged(ltError, "Can't copy file \"" + str(src / folder / "a.txt") + "\" to \""
                                                    + target + "\"!"));
            else
                EXPECT_EQ(fwtest::readFile(remote(folder + "/" + name)), "whole");
            EXPECT_EQ(remoteNames(folder), std::vector<std::string>{name});
        }
    }
}

TEST_F(FtpStorageTest, IndexFileRoundTripsThroughTheServer)
{
    storage().Open();
    storage().Indexes().List(TIndexSide::Forward).Append("/backup/a.txt", 45000.5);
    ASSERT_TRUE(storage().Indexes().Save(run.workFolder, TIndexSide::Forward));
    EXPECT_TRUE(fs::exists(remote(task.GetIndexFileName())));
    EXPECT_FALSE(fs::exists(work / task.GetIndexFileName()));
    endStorage();

    storage().Open();
    ASSERT_TRUE(storage().Indexes().Load(run.workFolder, TIndexSide::Forward));
    EXPECT_TRUE(storage().IndexLoaded(TIndexSide::Forward));
    const TIndexFileItem* entry = storage().Indexes().List(TIndexSide::Forward).Find("/backup/a.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FileDate, 45000.5);
}

}  // namespace

namespace {

// ---- Versions and obsolete files ----

class FtpVersionsTest : public FtpStorageFixture {
protected:
    // Stores the source file once with the run's clock as it stands.
    bool store(const fs::path& local) { return storage().ProcessFileForward(str(local)); }
};

TEST_F(FtpVersionsTest, QuotaKeepsTheNewestAndSkipsLookalikes)
{
    task.VersionsKeepType = vkSameFolder;
    task.VersionsKeepFilesNum = 3;
    putRemote("a.txt", "v0");
    for (const char* stamp : {"2024-03-05 14-07-01", "2024-03-05 14-07-02", "2024-03-05 14-07-03"})
        putRemote(std::string("a (Version ") + stamp + ").txt", stamp);
    putRemote("a (Version of the draft).txt", "not a version");
    putRemote("b (Version 2024-03-05 14-07-01).txt", "another file's version");
    const fs::path local = putFile(src / "a.txt", "v1");
    storage().Open();

    ASSERT_TRUE(store(local));
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{
                                 "a (Version 2024-03-05 14-07-02).txt", "a (Version 2024-03-05 14-07-03).txt",
                                 "a (Version 2024-03-05 14-07-09).txt", "a (Version of the draft).txt", "a.txt",
                                 "b (Version 2024-03-05 14-07-01).txt"}));
    EXPECT_EQ(fwtest::readFile(remote("a (Version 2024-03-05 14-07-09).txt")), "v0");
    EXPECT_EQ(fwtest::readFile(remote("a.txt")), "v1");
    EXPECT_TRUE(run.logged(ltFile, "Deleting old file version stored over quota \"/backup/a (Version 2024-03-05 "
                                      "14-07-01).txt\"."));
    EXPECT_TRUE(run.logged(ltFile, "Saving \"/backup/a.txt\" file version to \"/backup/a (Version 2024-03-05 "
                                   "14-07-09).txt\"."));
}

// A new copy that cannot take the stored one's place (a full server, a
// refusal): the stored copy, set aside as a version, comes back under its
// name, and no version of it is left.
TEST_F(FtpVersionsTest, CopyNotReplacedComesBackFromItsVersion)
{
    fwtest::FtpServer refusing({"--refuse-rnto", "a.txt=1"});
    ASSERT_GT(refusing.port(), 0);
    task.FtpServer.Port = refusing.port();
    task.VersionsKeepType = vkSameFolder;
    fs::create_directories(refusing.root() / "backup");
    fwtest::writeFile(refusing.root() / "backup" / "a.txt", "v0");
    const fs::path local = putFile(src / "a.txt", "v1");
    storage().Open();

    EXPECT_FALSE(store(local));
    EXPECT_EQ(namesIn(refusing.root() / "backup"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(fwtest::readFile(refusing.root() / "backup" / "a.txt"), "v0");
}

TEST_F(FtpVersionsTest, SecondVersionInTheSameSecondTakesTheNextSerial)
{
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepArcFolder = "/versions";
    task.VersionsKeepArcFolderKeepStruct = true;
    putRemote("sub/a.txt", "v0");
    const fs::path local = putFile(src / "sub" / "a.txt", "v1");
    storage().Open();

    ASSERT_TRUE(store(local));
    putFile(local, "v2", kBaseTime + 10);
    ASSERT_TRUE(store(local));
    const fs::path versions = server.root() / "versions" / "sub";
    EXPECT_EQ(fwtest::readFile(versions / "a (Version 2024-03-05 14-07-09).txt"), "v0");
    EXPECT_EQ(fwtest::readFile(versions / "a (Version 2024-03-05 14-07-09 2).txt"), "v1");
    EXPECT_EQ(fwtest::readFile(remote("sub/a.txt")), "v2");
    EXPECT_EQ(run.slept, 0ms);
}

// Files of one name from many folders, kept in one folder on the server
// without the tree's structure: each gets a name of its own within the
// same second, and nothing waits for the clock.
TEST_F(FtpVersionsTest, SameNamedFilesInOneFlatFolderNeverWaitForTheClock)
{
    constexpr int kFiles = 20;
    const auto relative = [](int i) { return "d" + std::to_string(i) + "/index.txt"; };
    for (const bool versions : {true, false}) {
        SCOPED_TRACE(versions);
        endStorage();
        fs::remove_all(server.root() / "backup");
        fs::remove_all(server.root() / "flat");
        task.VersionsKeepType = versions ? vkArcFolder : vkNone;
        task.VersionsKeepArcFolder = "/flat";
        task.VersionsKeepArcFolderKeepStruct = false;
        task.DeleteKind = versions ? adkLeave : adkMoveArcFolder;
        task.ArchiveFolder = "/flat";
        task.ArchiveFolderKeepStruct = false;
        task.ResetExpandedPaths();
        run.slept = {};
        for (int i = 0; i < kFiles; ++i) putRemote(relative(i), "old" + std::to_string(i));
        storage().Open();
        if (versions) {
            for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(store(putFile(src / relative(i), "new", kBaseTime + 10)));
        } else {
            storage().MarkIndexLoaded();
            for (int i = 0; i < kFiles; ++i) storage().Indexes().List(TIndexSide::Forward).Append("/backup/" + relative(i), 1);
            storage().DeleteObsoleteFiles(TIndexSide::Forward);
        }

        const std::string word = versions ? "Version" : "Obsolete";
        std::vector<std::string> expected, contents, held;
        for (int i = 0; i < kFiles; ++i) {
            expected.push_back("index (" + word + " 2024-03-05 14-07-09" + (i ? " " + std::to_string(i + 1) : "")
                               + ").txt");
            contents.push_back("old" + std::to_string(i));
        }
        std::sort(expected.begin(), expected.end());
        const std::vector<std::string> names = namesIn(server.root() / "flat");
        EXPECT_EQ(names, expected);
        for (const std::string& name : names) held.push_back(fwtest::readFile(server.root() / "flat" / name));
        std::sort(held.begin(), held.end());
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(held, contents);
        EXPECT_EQ(run.slept, 0ms);
    }
}

TEST_F(FtpVersionsTest, ObsoleteFilesFollowTheDeleteKind)
{
    struct Case {
        TDeleteKind kind;
        std::vector<std::string> expectedRoot;  // what stays in /backup/sub
        bool archived;
    };
    const Case cases[] = {
        {adkDelete, {"kept.txt"}, false},
        // no recycle bin on a server: gone for good
        {adkDeleteRecycle, {"kept.txt"}, false},
        {adkMoveSameFolder, {"gone (Obsolete 2024-03-05 14-07-09).txt", "kept.txt"}, false},
        {adkMoveArcFolder, {"kept.txt"}, true},
        {adkLeave, {"gone.txt", "kept.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        fs::remove_all(server.root() / "backup");
        fs::remove_all(server.root() / "archive");
        task.DeleteKind = c.kind;
        task.ArchiveFolder = "/archive";
        task.ArchiveFolderKeepStruct = false;
        putRemote("sub/gone.txt", "gone");
        putRemote("sub/kept.txt", "kept");
        // Outside the root: never touched, whatever the index says.
        fs::create_directories(server.root() / "elsewhere");
        fwtest::writeFile(server.root() / "elsewhere" / "x.txt", "x");

        endStorage();
        storage().Open();
        storage().MarkIndexLoaded();
        TIndexList& index = storage().Indexes().List(TIndexSide::Forward);
        index.Append("/backup/sub/gone.txt", 1);
        index.Append("/backup/sub/kept.txt", 1).Seen = true;
        index.Append("/elsewhere/x.txt", 1);
        index.Append("/backup/../elsewhere/x.txt", 1);
        storage().DeleteObsoleteFiles(TIndexSide::Forward);

        EXPECT_EQ(remoteNames("sub"), c.expectedRoot);
        EXPECT_TRUE(fs::exists(server.root() / "elsewhere" / "x.txt"));
        if (c.archived) {
            EXPECT_EQ(fwtest::readFile(server.root() / "archive" / "gone (Obsolete 2024-03-05 14-07-09).txt"), "gone");
        }
        if (c.kind != adkLeave) {
            // Only the entry that was met stays.
            ASSERT_EQ(index.Count(), 1u);
            EXPECT_EQ(index.begin()->FileName, "/backup/sub/kept.txt");
        }
    }
}

TEST_F(FtpVersionsTest, EmptyFolderClimbStopsBelowTheRoot)
{
    task.DeleteKind = adkDelete;
    task.DeleteEmptyFolders = true;
    putRemote("d1/d2/d3/gone.txt", "gone");
    putRemote("other/kept.txt", "kept");
    storage().Open();
    storage().MarkIndexLoaded();
    storage().Indexes().List(TIndexSide::Forward).Append("/backup/d1/d2/d3/gone.txt", 1);
    storage().DeleteObsoleteFiles(TIndexSide::Forward);

    EXPECT_FALSE(fs::exists(remote("d1")));
    EXPECT_TRUE(fs::is_directory(remote("")));
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"other"}));
    EXPECT_TRUE(run.logged(ltFile, "Deleting empty obsolete folder: /backup/d1/d2/d3"));
    EXPECT_TRUE(run.logged(ltFile, "Deleting empty obsolete folder: /backup/d1"));
    for (const auto& line : run.lines) EXPECT_NE(line.text, "Deleting empty obsolete folder: /backup");
}

}  // namespace
