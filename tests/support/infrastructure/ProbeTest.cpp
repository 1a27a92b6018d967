// Tests that misbehave on purpose, for the test of the test runner
// (runner_test.py) only: never part of the suite.

#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/LastingDescriptors.h"
#include "tests/support/ProgramTraces.h"

namespace {

// Output that a listing of the tests must not take for a test.
[[maybe_unused]] const bool noisy = [] {
    if (std::getenv("FW_PROBE_NOISE")) std::printf("  stray line\nNotASuite.\n  NotATest\n");
    return true;
}();

struct State {
    std::string folder;
    mode_t mask;
};

// As the first test of the program found it.
const State& initial()
{
    static const State state = [] {
        char buffer[4096];
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return State{::getcwd(buffer, sizeof buffer) ? buffer : "", mask};
    }();
    return state;
}

}  // namespace

TEST(Probe, Passes)
{
    initial();
    SUCCEED();
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "nothing to check here";
}

TEST(Probe, Hangs)
{
    for (;;) ::pause();
}

TEST(Probe, LeavesTheProcessChanged)
{
    initial();
    ASSERT_EQ(::chdir("/"), 0);
    ::umask(initial().mask ^ 07);
    ::setenv("FW_PROBE_LEFT", "1", 1);
    std::signal(SIGUSR2, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ASSERT_GE(::open("/dev/null", O_RDONLY), 0);
    if (::fork() == 0)
        for (;;) ::pause();
}

TEST(Probe, FindsTheProcessAsItWas)
{
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(buffer, initial().folder);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mask, initial().mask);
    EXPECT_EQ(std::getenv("FW_PROBE_LEFT"), nullptr);
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, SIGUSR1), 0);
    // The child was ended and waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A whole program's traces put back do not cover a pipe its run left open.
TEST(Probe, LeavesAPipeOpen)
{
    const fwtest::ProgramTraces traces;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
}

TEST(Probe, LeavesAnInotifyDescriptorOpen)
{
    ASSERT_GE(::inotify_init1(IN_CLOEXEC), 0);
}

TEST(Probe, LeavesAnEventCounterOpen)
{
    ASSERT_GE(::eventfd(0, EFD_CLOEXEC), 0);
}

// The shared pool's threads, each with an event counter, outlive the work
// they ran: not the test's leak.
TEST(Probe, RunsWorkOnTheSharedPool)
{
    std::atomic<bool> ran = false;
    QThreadPool::globalInstance()->start([&ran] { ran = true; });
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(ran);
}

// What its maker keeps for the process by design is not the test's leak.
TEST(Probe, KeepsADescriptorForTheProcess)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    platform::keepForProcess(ends[0]);
    platform::keepForProcess(ends[1]);
}

// A grandchild outlives its parent, which the test waits for: not the
// test's child, so only the program's end finds it still running.
TEST(Probe, StartsAProcessThatOutlivesTheProgram)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::fork() == 0) {
            ::prctl(PR_SET_NAME, "fw-probe-left");
            for (;;) ::pause();
        }
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}
