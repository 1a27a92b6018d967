// Tests that misbehave on purpose, for the test of the test runner
// (runner_test.py) only: never part of the suite.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
