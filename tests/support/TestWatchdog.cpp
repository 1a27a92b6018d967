/*
 * Holds one deadline for whatever the test program is doing and ends the program once it passes.
 * The gtest callbacks store a label and a fresh deadline under the mutex, then wake the watching
 * thread, which sleeps until that deadline or, while the label is empty, without a limit. Each new
 * label replaces the previous deadline, so a test and the time after it are measured separately.
 */
#include "tests/support/TestWatchdog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fwtest {
namespace {

// The children of every thread, so that none outlives the program and
// holds the output CTest waits on.
void killChildren()
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        // The kernel lists children under the thread that created them, as process ids parted by
        // spaces.
        std::ifstream in(it->path() / "children");
        for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
    }
}

}  // namespace

// The thread starts here, so the members watch() uses must be built first: thread_ is declared
// last for that reason.
TestWatchdog::TestWatchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}

TestWatchdog::~TestWatchdog()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TestWatchdog::OnTestSuiteStart(const testing::TestSuite& suite)
{
    arm(std::string("the set-up of ") + suite.name());
}

void TestWatchdog::OnTestStart(const testing::TestInfo& test)
{
    arm(std::string(test.test_suite_name()) + "." + test.name());
}

void TestWatchdog::OnTestEnd(const testing::TestInfo& test)
{
    arm(std::string("what follows ") + test.test_suite_name() + "." + test.name());
}

void TestWatchdog::OnTestSuiteEnd(const testing::TestSuite&)
{
    disarm();
}

void TestWatchdog::OnTestProgramEnd(const testing::UnitTest&)
{
    arm("the end of the test program");
}

void TestWatchdog::arm(std::string what)
{
    {
        const std::lock_guard lock(mutex_);
        what_ = std::move(what);
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void TestWatchdog::disarm()
{
    {
        const std::lock_guard lock(mutex_);
        what_.clear();
    }
    changed_.notify_all();
}

void TestWatchdog::watch()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (what_.empty()) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !what_.empty()
                   && std::chrono::steady_clock::now() >= deadline_) {
            expire(what_);
        }
    }
}

void TestWatchdog::expire(const std::string& what) const
{
    // The hung thread may hold standard output's lock.
    if (::ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        ::funlockfile(stdout);
    }
    const std::string line = "\n[  TIMEOUT ] " + what + " did not end within its limit of "
                             + std::to_string(limit_.count()) + " s; the test program is ended\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    killChildren();
    // Skips destructors and exit handlers, which could block on the hung thread.
    std::_Exit(124);
}

}  // namespace fwtest
