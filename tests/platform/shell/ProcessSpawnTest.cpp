#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/wait.h>

#include "platform/shell/ProcessSpawn.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// The standard signals (1 to 31) of one "Sig...:" mask of a /proc status
// text; the C library keeps the real-time ones above for itself.
unsigned long standardSignals(const std::string& status, const std::string& field)
{
    const std::size_t at = status.find(field + ":");
    if (at == std::string::npos) return ~0UL;
    return std::stoul(status.substr(at + field.size() + 1, 17), nullptr, 16) & 0x7FFFFFFFUL;
}

}  // namespace

// A worker thread that blocks signals, and the program ignoring SIGPIPE,
// must not hand either to the programs it starts.
TEST(ProcessSpawn, TheChildStartsWithNoBlockedAndNoIgnoredSignals)
{
    fwtest::TempDir dir;
    const fs::path out = dir / "status.txt";
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {}, previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    const auto spawned =
        platform::shell::spawnProcess({"/bin/sh", "-c", "exec cat /proc/self/status > '" + out.string() + "'"});
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_TRUE(spawned);
    int status = 0;
    ASSERT_EQ(waitpid(spawned.pid, &status, 0), spawned.pid);

    const std::string text = fwtest::readFile(out);
    EXPECT_EQ(standardSignals(text, "SigBlk"), 0UL) << text;
    EXPECT_EQ(standardSignals(text, "SigIgn"), 0UL) << text;
}
