// The service test and the user-manager calls against a stand-in
// "systemctl" first on PATH, which records its arguments.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/scheduler/ScheduleService.h"
#include "platform/scheduler/UserManager.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::scheduler;

namespace {

// Checks how the state of the user's service manager is read and how calls to it are passed on,
// with a shell script in place of systemctl. The fixture gives PATH the script's folder and builds
// a root with run/systemd/system in it. A test writes the script with stub(), calls the code, then
// compares the result and the log. That log grows over repeated stub() calls, as only the script
// is replaced.
class ScheduleServiceTest : public ::testing::Test {
protected:
    ScheduleServiceTest() : path_("PATH", bin_.path().string())
    {
        fs::create_directories(root_ / "run" / "systemd" / "system");
    }

    // The stand-in prints `answer` and ends with `code`.
    void stub(const std::string& answer, int code = 0)
    {
        // "$*" joins the arguments with blanks, so a call is one line of the log. The answer
        // stands in single quotes in the script and so must not hold one itself.
        fwtest::writeScript(bin_ / "systemctl", "printf '%s\\n' \"$*\" >> '" + (bin_ / "calls").string() +
                                                    "'\necho '" + answer + "'\nexit " + std::to_string(code) + "\n");
    }
    std::string calls() const { return fwtest::readFile(bin_ / "calls"); }

    // Declared before path_, whose constructor already needs this folder.
    fwtest::TempDir bin_;
    fwtest::TempDir root_;
    fwtest::ScopedEnvironmentVariable path_;
};

}  // namespace

TEST_F(ScheduleServiceTest, RunningOrDegradedManagerRunsTimers)
{
    // systemctl ends with 1 for every state but "running".
    const std::pair<std::string, int> answers[] = {
        {"running", 0}, {"degraded", 0}, {"offline", 1}, {"starting", 1}, {"", 1}, {"running now", 1}};
    for (const auto& [answer, expected] : answers) {
        // "degraded" comes with exit code 1 and still counts as running, so the word decides and
        // not the code.
        stub(answer, answer == "running" ? 0 : 1);
        EXPECT_EQ(scheduleServiceState(root_.path()), expected) << answer;
    }
    std::string expectedCalls;
    for (std::size_t i = 0; i < std::size(answers); ++i) expectedCalls += "--user is-system-running\n";
    EXPECT_EQ(calls(), expectedCalls);
}

TEST_F(ScheduleServiceTest, NoSystemdNoSystemctlOrNoAnswerIsNotRunning)
{
    // A working systemctl is in place, so the result can only come from the root without
    // run/systemd/system.
    stub("running");
    fwtest::TempDir bareRoot;
    EXPECT_EQ(scheduleServiceState(bareRoot.path()), kNoServiceManager);
    EXPECT_FALSE(fs::exists(bin_ / "calls"));  // not even asked

    fs::remove(bin_ / "systemctl");
    EXPECT_EQ(scheduleServiceState(root_.path()), ENOENT);

    // exec lets the sleep take over the script's process. The wait of 300 ms runs out first and
    // gives 1, the same as a manager that is not running.
    fwtest::writeScript(bin_ / "systemctl", "exec /bin/sleep 60\n");
    EXPECT_EQ(scheduleServiceState(root_.path(), std::chrono::milliseconds(300)), 1);
}

TEST_F(ScheduleServiceTest, UserManagerCallsSystemctlForTheUser)
{
    fwtest::TempDir runtime;
    fwtest::ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    SystemctlUserManager manager;
    // The same object answers differently once systemd/private exists in the runtime folder; an
    // empty plain file is enough.
    EXPECT_FALSE(manager.answers());
    fs::create_directories(runtime / "systemd");
    fwtest::writeFile(runtime / "systemd" / "private", "");
    EXPECT_TRUE(manager.answers());

    stub("", 0);
    EXPECT_FALSE(manager.systemctl({"restart", "vellumkeep-1.timer"}));
    // An exit code other than 0 comes back as an error, while a program that cannot be found gives
    // ENOENT below.
    stub("", 5);
    EXPECT_TRUE(manager.systemctl({"daemon-reload"}));
    EXPECT_EQ(calls(), "--user restart vellumkeep-1.timer\n--user daemon-reload\n");
    fs::remove(bin_ / "systemctl");
    EXPECT_EQ(manager.systemctl({"daemon-reload"}).value(), ENOENT);
}
