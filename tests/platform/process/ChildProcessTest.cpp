// Starting real programs (small shell scripts) and watching them end.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::process;

namespace {

// Everything the child writes until its pipe ends.
std::string readToEnd(ChildProcess& child)
{
    std::string out;
    // Kept small so that longer output has to be put together from several reads.
    char buffer[16];
    while (true) {
        if (const std::size_t n = child.readOutput(buffer, sizeof buffer)) {
            out.append(buffer, n);
            continue;
        }
        // A read of zero bytes can mean "nothing yet" as well as "ended"; only a closed pipe ends
        // the loop, otherwise it waits up to 100 ms and tries again.
        if (!child.outputOpen()) return out;
        child.waitForActivity(std::chrono::milliseconds(100));
    }
}

}  // namespace

TEST(ChildProcess, RunsInTheGivenFolderWithItsArgumentsUntouched)
{
    fwtest::TempDir dir;
    fs::create_directory(dir / "work");
    const fs::path script = fwtest::writeScript(dir / "show", "pwd\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 7\n");

    ChildProcess child;
    // A shell parsing this command line would change the quotes, run the substitution and drop the
    // empty argument. The script prints its arguments in brackets, so the empty one still shows,
    // as [].
    ASSERT_EQ(child.start({script.string(), "it's a \"file\" name.txt", "$(touch hacked)", ""},
                          StartOptions{(dir / "work").string(), true}),
              0);
    // Drained before wait(), because a child blocked on a full pipe would not end.
    const std::string out = readToEnd(child);
    const ExitStatus status = child.wait();
    EXPECT_FALSE(status.signalled);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(out, (dir / "work").string() + "\n[it's a \"file\" name.txt]\n[$(touch hacked)]\n[]\n");
    // Had the substitution run, touch would have left this file in the child's working folder.
    EXPECT_FALSE(fs::exists(dir / "work" / "hacked"));
}

TEST(ChildProcess, InputBytesReachStandardInputAndErrorsJoinTheOutputWhenAsked)
{
    fwtest::TempDir dir;
    const fs::path script = fwtest::writeScript(dir / "echo", "cat\necho oops >&2\n");
    const auto run = [&](StartOptions options) {
        // Forced on for both runs, so the run with default options still has a pipe and shows that
        // uncaptured errors stay out of it.
        options.captureOutput = true;
        ChildProcess child;
        EXPECT_EQ(child.start({script.string()}, options), 0);
        const std::string out = readToEnd(child);
        child.wait();
        return out;
    };
    StartOptions withInput;
    // The length carries the text past its embedded NUL: 7 bytes for the first line, 4 for "line",
    // 1 for the NUL and 3 for "two" make 15.
    withInput.input = std::string("secret\nline\0two", 15);
    withInput.captureErrors = true;
    // cat adds no line break after the input, so "oops\n" follows "two" directly: 15 + 5 = 20
    // bytes.
    EXPECT_EQ(run(withInput), std::string("secret\nline\0twooops\n", 20));
    // Without them: nothing to read, and errors go nowhere.
    EXPECT_EQ(run({}), "");

    // More than the pipe holds is refused before anything starts.
    StartOptions tooMuch;
    tooMuch.input = std::string(16 * 1024 * 1024, 'x');
    ChildProcess child;
    EXPECT_EQ(child.start({script.string()}, tooMuch), E2BIG);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, ChildHoldsNoDescriptorOfOursBesidesItsOwnPipe)
{
    fwtest::TempDir dir;
    // Another capturing child is alive meanwhile, so its pipe is open here.
    const fs::path waiter = fwtest::writeScript(dir / "wait", "while [ ! -e '" + (dir / "go").string() + "' ]; do sleep 0.05; done\n");
    ChildProcess other;
    ASSERT_EQ(other.start({waiter.string()}, StartOptions{{}, true}), 0);

    // ls lists its own descriptors, so a pipe end inherited from this process would show up as a
    // further "pipe:" entry.
    const CapturedRun run = runCaptured({"ls", "-l", "/proc/self/fd"});
    // Lets the waiting script finish. It comes before the assertion, since a failed ASSERT returns
    // at once and would leave the script looping.
    fwtest::writeFile(dir / "go", "");
    ASSERT_EQ(run.startError, 0);
    std::size_t pipes = 0;
    for (std::size_t at = run.output.find("pipe:"); at != std::string::npos; at = run.output.find("pipe:", at + 1)) ++pipes;
    EXPECT_EQ(pipes, 1u) << run.output;  // its own standard output
    // The blank before the digit keeps descriptors such as 10 from matching.
    EXPECT_NE(run.output.find(" 0 -> /dev/null"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 2 -> /dev/null"), std::string::npos) << run.output;
    other.wait();
}

TEST(ChildProcess, StartFailuresAreReportedAtOnce)
{
    fwtest::TempDir dir;
    const fs::path script = fwtest::writeScript(dir / "ok", "exit 0\n");
    ChildProcess child;
    // An unknown program, a missing path, a missing working folder and an empty command all give
    // ENOENT. The same object is used throughout, so a failed start must leave it ready for
    // another.
    EXPECT_EQ(child.start({"no-such-program-anywhere"}, StartOptions{{}, true}), ENOENT);
    EXPECT_EQ(child.start({(dir / "missing").string()}, {}), ENOENT);
    EXPECT_EQ(child.start({script.string()}, StartOptions{(dir / "no-folder").string(), false}), ENOENT);
    EXPECT_EQ(child.start({}, {}), ENOENT);
    EXPECT_FALSE(child.running());

    fwtest::writeFile(dir / "plain", "#!/bin/sh\n");
    // The file exists but has no execute permission, hence EACCES and not ENOENT.
    EXPECT_EQ(child.start({(dir / "plain").string()}, {}), EACCES);
}

TEST(ChildProcess, SignalledChildReportsTheSignal)
{
    fwtest::TempDir dir;
    // $$ is the shell's own process id, so the script kills itself between the two echoes and only
    // the first one is seen.
    const fs::path script = fwtest::writeScript(dir / "die", "echo before\nkill -KILL $$\necho after\n");
    const CapturedRun run = runCaptured({script.string()});
    ASSERT_EQ(run.startError, 0);
    EXPECT_TRUE(run.status.signalled);
    EXPECT_EQ(run.status.code, SIGKILL);
    // Shells report a death by signal as 128 plus its number; for SIGKILL, 9, that is 137.
    EXPECT_EQ(run.status.shellCode(), 128 + SIGKILL);
    EXPECT_EQ(run.output, "before\n");
}

TEST(ChildProcess, BackgroundGrandchildHoldingThePipeDoesNotKeepUsWaiting)
{
    fwtest::TempDir dir;
    const fs::path pidFile = dir / "grandchild.pid";
    // The background sleep inherits the script's output and keeps the pipe open after the script
    // has exited with 3. Reading until the pipe closes would take the full minute.
    const fs::path script =
        fwtest::writeScript(dir / "spawn", "sleep 60 &\necho $! > '" + pidFile.string() + "'\necho done\nexit 3\n");
    const CapturedRun run = runCaptured({script.string()});
    const pid_t grandchild = fwtest::waitForPid(pidFile);
    // Killed ahead of the assertions, so that a failing one does not leave the sleep behind.
    if (grandchild > 0) ::kill(grandchild, SIGKILL);
    ASSERT_EQ(run.startError, 0);
    EXPECT_EQ(run.status.code, 3);
    EXPECT_EQ(run.output, "done\n");
}

TEST(ChildProcess, ReleasedChildIsReapedWhenItEnds)
{
    fwtest::TempDir dir;
    const fs::path pidFile = dir / "child.pid";
    // exec keeps the process id, so the number in the file equals child.pid() and the later
    // SIGTERM reaches the sleep itself.
    const fs::path script = fwtest::writeScript(dir / "linger", "echo $$ > '" + pidFile.string() + "'\nexec sleep 60\n");
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_EQ(child.start({script.string()}, StartOptions{{}, true}), 0);
        pid = child.pid();
        // Once the file holds the id, the script is known to be running before the object goes out
        // of scope.
        ASSERT_EQ(fwtest::waitForPid(pidFile), pid);
    }  // let go while it runs
    ASSERT_TRUE(fwtest::processExists(pid));
    ::kill(pid, SIGTERM);
    // An ended child stays in the process table until its parent collects it, so its disappearance
    // proves that the reaping happened.
    EXPECT_TRUE(fwtest::becomesReaped(pid));
}

TEST(ChildProcess, ManyReleasedChildrenShareOneReapingThread)
{
    const auto threads = [] {
        // Linux lists one entry here for each thread of the process.
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
    };
    // The reaping thread, made by an earlier hand-over or by this one.
    std::vector<pid_t> pids;
    {
        ChildProcess first;
        ASSERT_EQ(first.start({"sleep", "60"}, {}), 0);
        pids.push_back(first.pid());
    }
    // Counted after the first hand-over, so the shared thread is already included; a thread per
    // child would raise the number in the loop below.
    const auto before = threads();
    for (int i = 0; i < 20; ++i) {
        ChildProcess child;
        ASSERT_EQ(child.start({"sleep", "60"}, {}), 0);
        pids.push_back(child.pid());
    }  // each let go while it runs
    EXPECT_LE(threads(), before);
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    for (const pid_t pid : pids) EXPECT_TRUE(fwtest::becomesReaped(pid)) << pid;
}

TEST(ChildProcess, OutputLimitKeepsTheStartAndStillWaitsForTheEnd)
{
    // The script prints 200 lines of 11 bytes, 2200 in all. The limit of 25 keeps two whole lines,
    // 22 bytes, and 3 characters of the third, while exit code 0 shows that the child ran to its
    // end.
    const CapturedRun run = runCaptured({"sh", "-c", "i=0; while [ $i -lt 200 ]; do echo 0123456789; i=$((i+1)); done"}, 25);
    ASSERT_EQ(run.startError, 0);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.output, "0123456789\n0123456789\n012");
}

TEST(ChildProcess, HangingChildIsKilledAtTheTimeOutWithWhatItPrinted)
{
    // With exec the sleep takes over the shell's process, so killing that one process leaves
    // nobody holding the pipe.
    const CapturedRun hung = runCaptured({"sh", "-c", "echo started; exec sleep 60"}, std::chrono::milliseconds(300));
    ASSERT_EQ(hung.startError, 0);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_TRUE(hung.status.signalled);
    EXPECT_EQ(hung.output, "started\n");

    const CapturedRun quick = runCaptured({"sh", "-c", "echo done; exit 4"}, std::chrono::seconds(30));
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.status.code, 4);
    EXPECT_EQ(quick.output, "done\n");
}
