// Running real programs (small shell scripts) the way a run starts its
// before- and after-programs, archivers and encryptors.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <type_traits>

#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/run/ExternalProgramRun.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using runnertest::FakeRunContext;
using runnertest::StoppingRun;

namespace {

class ExternalLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_ / "work");
        run_.workFolder = (dir_ / "work").string() + "/";
    }

    fwtest::TempDir dir_;
    FakeRunContext run_;
};

}  // namespace

// Each row points at one character of a template, and the token is the blank-delimited word around
// it. "rar a {-p%%P} x" at 9 lands on the first percent sign: the token starts at 6 and keeps its
// braces, the prefix drops the brace, and removal leaves both blanks, with 6 as the place to
// insert at.
TEST(LauncherTokens, TemplateTokensByPosition)
{
    using L = TCustomExternalLauncher;
    struct Case {
        std::string templ;
        std::size_t position;  // 0-based
        std::string token, removed;
        std::size_t insertAt;
        std::string prefix, digits;
    };
    // A token without %% is all prefix, as "only" shows. Digits are taken from the end of the
    // placeholder, so "@%%LNq12" gives "12".
    const std::vector<Case> cases = {
        {"a -x%%E1 b", 4, "-x%%E1", "a  b", 2, "-x", "1"},
        {"a -x%%E1 b", 2, "-x%%E1", "a  b", 2, "-x", "1"},  // first character of the token
        {"a -x%%E1 b", 7, "-x%%E1", "a  b", 2, "-x", "1"},  // last character
        {"%%S rest", 0, "%%S", " rest", 0, "", ""},
        {"rar a {-p%%P} x", 9, "{-p%%P}", "rar a  x", 6, "-p", ""},
        {"7z {%%S}", 4, "{%%S}", "7z ", 3, "", ""},
        {"x @%%LNq12", 3, "@%%LNq12", "x ", 2, "@", "12"},
        {"only", 2, "only", "", 0, "only", ""},
        {"ab cd", 2, "ab", " cd", 0, "ab", ""},  // on a blank: the token before it
        {"", 0, "", "", 0, "", ""},
        {"tail %%E", 99, "%%E", "tail ", 5, "", ""},  // past the end: the last token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ + " @" + std::to_string(c.position));
        EXPECT_EQ(L::GetToken(c.templ, c.position), c.token);
        // RemoveToken writes the start of the removed token back through its argument, so it gets
        // a copy and c.position stays intact for the two calls below.
        std::size_t position = c.position;
        EXPECT_EQ(L::RemoveToken(c.templ, position), c.removed);
        EXPECT_EQ(position, c.insertAt);
        EXPECT_EQ(L::GetTokenPrefix(c.templ, c.position), c.prefix);
        EXPECT_EQ(L::GetTokenDigits(c.templ, c.position), c.digits);
    }
}

TEST(LauncherText, ConsoleTextBecomesValidUtf8)
{
    EXPECT_EQ(OemToAnsiText("Grüße"), "Grüße");
    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, bytes EF BF BD. The literals are
    // split because a hex escape would take the following b as another digit.
    EXPECT_EQ(OemToAnsiText("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(AnsiToOemText("Grüße"), "Grüße");
}

TEST_F(ExternalLauncherTest, WaitedProgramLogsEachEndedLineOfItsOutput)
{
    // A line ends at CR, LF or the pair. The empty line after c is dropped, and "no end" goes
    // unlogged because no line break follows it. The byte \377 is not valid UTF-8 and arrives as
    // U+FFFD.
    const fs::path script = fwtest::writeScript(dir_ / "talk", "printf 'a\\r\\nb\\rc\\n\\n\\377d\\n'\npwd\nprintf 'no end'\n");
    int exitCode = -5, systemError = -5;
    ASSERT_TRUE(RunExternalProgram(nullptr, &run_, script.string(), true, exitCode, systemError));
    EXPECT_EQ(exitCode, 0);
    // -1 stands for no system error; a program that cannot be started reports its errno value
    // here.
    EXPECT_EQ(systemError, -1);

    const std::string p = script.string() + ": ";
    const std::vector<std::string> expected = {p + "a", p + "b", p + "c", p + "\xEF\xBF\xBD" "d",
                                               p + (dir_ / "work").string()};
    EXPECT_EQ(run_.texts(ltConsole), expected);
    EXPECT_EQ(run_.texts(ltSummary), (std::vector<std::string>{"Command executed (" + script.string() + ")!",
                                                              "Waiting for execution finish...",
                                                              "...external program execution done!"}));
}

TEST_F(ExternalLauncherTest, ExitCodeIsJudgedAgainstMaxExitCode)
{
    const fs::path script = fwtest::writeScript(dir_ / "exit", "exit \"$1\"\n");
    struct Case {
        int code, maxExitCode;
        bool success;
    };
    // A code passes when it does not exceed the limit: 3 fails against 2 and passes against 5, and
    // a limit of -1 rejects even 0. The program's own code is reported either way.
    for (const Case& c : std::vector<Case>{{0, 0, true}, {3, 2, false}, {3, 5, true}, {5, 5, true}, {0, -1, false}, {255, 254, false}}) {
        TExternalProgramRun launcher(nullptr, &run_);
        launcher.SetMaxExitCode(c.maxExitCode);
        int exitCode = -5, systemError = -5;
        EXPECT_EQ(launcher.Execute("", script.string(), {std::to_string(c.code)}, exitCode, systemError, true), c.success)
            << c.code << " / " << c.maxExitCode;
        EXPECT_EQ(exitCode, c.code);
        EXPECT_EQ(systemError, -1);
    }
}

TEST_F(ExternalLauncherTest, ProgramKilledBySignalFailsWhateverMaxExitCodeSays)
{
    const fs::path script = fwtest::writeScript(dir_ / "crash", "echo going\nkill -SEGV $$\n");
    TExternalProgramRun launcher(nullptr, &run_);
    // With SIGSEGV as 11 the reported code is 139, below this limit, so the failure has to come
    // from the signal and not from the comparison.
    launcher.SetMaxExitCode(255);
    int exitCode = 0, systemError = 0;
    EXPECT_FALSE(launcher.Execute("", script.string(), {}, exitCode, systemError, true));
    EXPECT_EQ(exitCode, 128 + SIGSEGV);
    EXPECT_EQ(systemError, -1);
    EXPECT_EQ(run_.texts(ltConsole), std::vector<std::string>{script.string() + ": going"});
}

TEST_F(ExternalLauncherTest, ProgramThatDoesNotExistFailsWithTheSystemError)
{
    for (const bool wait : {true, false}) {
        int exitCode = -5, systemError = 0;
        EXPECT_FALSE(RunExternalProgram(nullptr, &run_, "no-such-program-for-vellumkeep --flag", wait, exitCode, systemError));
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(systemError, ENOENT);
    }
    EXPECT_EQ(run_.texts(ltConsole).size(), 0u);
}

TEST_F(ExternalLauncherTest, StopEndsTheWaitAndLeavesTheProgramRunningUntilItEnds)
{
    // Once after a console line, once while the program is silent.
    const fs::path pidFile = dir_ / "pid";
    // The shell writes its own pid before it says ready, and exec turns that same process into
    // sleep, so the SIGTERM sent to this pid reaches the sleep directly.
    const fs::path talking = fwtest::writeScript(dir_ / "talking", "echo $$ > '" + pidFile.string() + "'\necho ready\nexec sleep 60\n");
    const fs::path silent = fwtest::writeScript(dir_ / "silent", "echo $$ > '" + pidFile.string() + "'\nexec sleep 60\n");

    StoppingRun stoppedByLine("ready");
    FakeRunContext stoppedFromOutside;
    for (FakeRunContext* run : {static_cast<FakeRunContext*>(&stoppedByLine), &stoppedFromOutside}) {
        // A pid left from the first round would let waitForPid return before the second program
        // has started.
        fs::remove(pidFile);
        const bool silentRun = run == &stoppedFromOutside;
        std::thread stopper;
        // Execute blocks this thread, so the stop has to come from another one, and only after the
        // pid file shows that the program is running.
        if (silentRun) stopper = std::thread([&] {
            fwtest::waitForPid(pidFile);
            run->Terminate();
        });
        TExternalProgramRun launcher(nullptr, run);
        int exitCode = -5, systemError = -5;
        EXPECT_FALSE(launcher.Execute("", (silentRun ? silent : talking).string(), {}, exitCode, systemError, true));
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(systemError, -1);

        const pid_t pid = fwtest::waitForPid(pidFile);
        // kill takes 0 and negative numbers as process groups or wider targets, so a missing pid
        // must not get that far.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(fwtest::processExists(pid)) << "the program is left running";
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(fwtest::becomesReaped(pid)) << "and reaped once it ends";
    }
}

TEST_F(ExternalLauncherTest, ProgramNotWaitedForSucceedsOnStartAndIsReapedLater)
{
    const fs::path pidFile = dir_ / "pid";
    const fs::path script = fwtest::writeScript(dir_ / "later", "echo $$ > '" + pidFile.string() + "'\necho never logged\nexit 9\n");
    int exitCode = -5, systemError = -5;
    EXPECT_TRUE(RunExternalProgram(nullptr, &run_, script.string(), false, exitCode, systemError));
    // The script ends with 9, but the launcher does not wait for it: success means only that it
    // started, and the exit code is reported as 0.
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(systemError, -1);
    EXPECT_EQ(run_.texts(ltSummary), std::vector<std::string>{"Command executed (" + script.string() + ")!"});
    const pid_t pid = fwtest::waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(fwtest::becomesReaped(pid));
    // Checked after the program is gone, when its echo has already run, so the empty log is not
    // just a matter of timing.
    EXPECT_TRUE(run_.texts(ltConsole).empty());
}

TEST_F(ExternalLauncherTest, FileNamesWithQuotesAndBlanksStayOneArgument)
{
    fs::create_directory(dir_ / "my tools");
    const fs::path script =
        fwtest::writeScript(dir_ / "my tools" / "show args", "echo \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    // One file name holding blanks, both kinds of quotes, a command substitution and a semicolon.
    // Read by a shell as plain text, it would break apart or create a file named hacked.
    const std::string name = (dir_ / "it's a \"file\" $(touch hacked); name.txt").string();

    TExternalProgramRun launcher(nullptr, &run_);
    int exitCode = 0, systemError = 0;
    ASSERT_TRUE(launcher.Execute(run_.workFolder, script.string(), {"-a", name}, exitCode, systemError, true));
    const std::string p = script.string() + ": ";
    EXPECT_EQ(run_.texts(ltConsole), (std::vector<std::string>{p + "2", p + "[-a]", p + "[" + name + "]"}));
    EXPECT_FALSE(fs::exists(dir_ / "work" / "hacked"));

    // A typed command line: the quoted program and quoted parameters group.
    run_.lines.clear();
    // Run splits a single string into program and parameters: quotes group words and are dropped,
    // while the semicolon is ordinary text, so the script counts 3 parameters and ls is not run as
    // a command.
    ASSERT_TRUE(launcher.Run("\"" + script.string() + "\" \"two words\" plain ;ls", true, exitCode, systemError));
    EXPECT_EQ(run_.texts(ltConsole), (std::vector<std::string>{p + "3", p + "[two words]", p + "[plain]", p + "[;ls]"}));

    // A command line without a blank runs with no parameters.
    run_.lines.clear();
    const fs::path plain = fwtest::writeScript(dir_ / "count", "echo \"$#\"\n");
    ASSERT_TRUE(launcher.Run(plain.string(), true, exitCode, systemError));
    EXPECT_EQ(run_.texts(ltConsole), std::vector<std::string>{plain.string() + ": 0"});
}

TEST_F(ExternalLauncherTest, BackgroundGrandchildHoldingThePipeDoesNotHoldTheRun)
{
    const fs::path pidFile = dir_ / "grandchild";
    // The background sleep inherits the script's output and keeps the pipe open after the script
    // exits with 0. Waiting for end of file would therefore last until the sleep ends, not until
    // the script does.
    const fs::path script =
        fwtest::writeScript(dir_ / "spawner", "sleep 60 &\necho $! > '" + pidFile.string() + "'\necho started\nexit 0\n");
    int exitCode = -5, systemError = -5;
    const bool ok = RunExternalProgram(nullptr, &run_, script.string(), true, exitCode, systemError);
    const pid_t grandchild = fwtest::waitForPid(pidFile);
    if (grandchild > 0) ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(ok);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(run_.texts(ltConsole), std::vector<std::string>{script.string() + ": started"});
}

TEST_F(ExternalLauncherTest, WithoutARunNothingIsLoggedAndTheProgramStillRuns)
{
    const fs::path script = fwtest::writeScript(dir_ / "quiet", "echo hello\nexit 2\n");
    // Both pointers are null, so the launcher has no run to log to, yet the limit of 2 still
    // decides that exit code 2 is a success.
    TExternalProgramRun launcher(nullptr, nullptr);
    launcher.SetMaxExitCode(2);
    int exitCode = 0, systemError = 0;
    EXPECT_TRUE(launcher.Run(script.string(), true, exitCode, systemError));
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(launcher.GetThread(), nullptr);
}

// The worker compresses and encrypts through these launchers.
static_assert(std::is_abstract_v<TCustomCompressor> && std::is_base_of_v<TCustomExternalLauncher, TCustomCompressor>);
static_assert(std::is_abstract_v<TCustomEncryptor> && std::is_base_of_v<TCustomExternalLauncher, TCustomEncryptor>);
