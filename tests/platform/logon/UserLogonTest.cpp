/*
 * Checks that a log-on or a bare credential switch changes the identity of one thread and leaves
 * the rest of the process root. Each switch runs on a short-lived thread that records what it sees
 * in locals of the test, which are read after the join. Two fixtures stack: the base skips without
 * root and owns a temporary folder, and the derived one fills that folder with the PAM service the
 * log-on tests name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/logon/PamUserLogon.h"
#include "platform/logon/ThreadCredentials.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::logon;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs the body on a thread of its own, whose identity dies with it.
void onOwnThread(const std::function<void()>& body)
{
    std::thread thread(body);
    // Joining before the return keeps the locals the body captured by reference alive while it
    // runs, and lets the caller read them without a lock.
    thread.join();
}

class ThreadIdentity : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "switching a thread's user needs root";
    }

    fwtest::TempDir dir;
};

// A PAM service of the test's own: the password "secret" passes, checked by
// a script that reads the password PAM hands it.
class PamService : public ThreadIdentity {
protected:
    void SetUp() override
    {
        ThreadIdentity::SetUp();
        // GTEST_SKIP returns only from the function it stands in, so without this line the set-up
        // would go on after the base had skipped.
        if (IsSkipped()) return;
        const fs::path script = dir / "check-password";
        // tr drops NUL bytes from the input before the comparison. The status of the bracket test
        // is the script's exit status and so the verdict.
        fwtest::writeFile(script, "#!/bin/sh\n[ \"$(tr -d '\\000')\" = secret ]\n");
        fs::permissions(script, fs::perms::owner_all);
        // The file's name is the service name the tests give to PamUserLogon, together with this
        // folder. The account step permits everyone, so it adds no refusal of its own.
        fwtest::writeFile(dir / "fwtest", "auth required pam_exec.so quiet expose_authtok " + script.string()
                                              + "\naccount required pam_permit.so\n");
    }
};

}  // namespace

TEST_F(ThreadIdentity, SwitchChangesOnlyTheCallingThread)
{
    // A folder any user may write to, so the switched thread can make a file.
    std::string shared = "/tmp/fw-logon-XXXXXX";
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    // mkdtemp gives access to the owner alone, here root, so the folder is opened up before the
    // worker writes as another user.
    fs::permissions(shared, fs::perms::all);
    const fs::path file = fs::path(shared) / "made-by-worker";
    std::error_code result;
    uid_t seenUid = 0;
    gid_t seenGid = 0;
    // Starts at a value the check for 0 rejects, so a count that was never taken cannot pass.
    int groupCount = -1;
    onOwnThread([&] {
        result = switchThreadCredentials(kNobody, kNogroup, {});
        seenUid = ::geteuid();
        seenGid = ::getegid();
        groupCount = ::getgroups(0, nullptr);
        fwtest::writeFile(file, "x");
    });

    ASSERT_FALSE(result) << result.message();
    EXPECT_EQ(seenUid, kNobody);
    EXPECT_EQ(seenGid, kNogroup);
    EXPECT_EQ(groupCount, 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    // The test's own thread, and the process with it, are still root.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::getegid(), 0u);
    fs::remove_all(shared);
}

TEST_F(PamService, RightPasswordSwitchesTheThreadToTheUser)
{
    PamUserLogon logon("fwtest", dir.path().string());
    LogonResult result;
    uid_t seen = 0;
    onOwnThread([&] {
        result = logon.logOnThread("nobody", "secret");
        seen = ::geteuid();
    });
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(seen, kNobody);
    EXPECT_EQ(::geteuid(), 0u);
}

TEST_F(PamService, RefusalsKeepTheThreadsIdentity)
{
    PamUserLogon logon("fwtest", dir.path().string());
    struct Case {
        const char* user;
        const char* password;
    };
    for (const Case& c : {Case{"nobody", "wrong"}, Case{"nobody", ""}, Case{"no-such-user-fwtest", "secret"}}) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        LogonResult result;
        // Starts at 1, so only a worker that really read root's id gives the 0 expected below.
        uid_t seen = 1;
        onOwnThread([&] {
            result = logon.logOnThread(c.user, c.password);
            seen = ::geteuid();
        });
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(seen, 0u);
    }
}

TEST_F(PamService, WithoutRootEveryLogOnFails)
{
    PamUserLogon logon("fwtest", dir.path().string());
    LogonResult result;
    onOwnThread([&] {
        // An error code is false on success, so this asserts that the switch worked. The password
        // that follows is right, which leaves the lost root as the reason for the failure.
        ASSERT_FALSE(switchThreadCredentials(kNobody, kNogroup, {}));
        result = logon.logOnThread("nobody", "secret");
    });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Operation not permitted");
}
