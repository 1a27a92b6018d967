#include "tests/support/TestIsolation.h"

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TestWatchdog.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fwtest {
namespace {

id_t threadId()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}

class PriorityKeeper : public testing::EmptyTestEventListener {
public:
    PriorityKeeper() : thread_(threadId())
    {
        errno = 0;
        priority_ = ::getpriority(PRIO_PROCESS, thread_);
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, thread_);
        if (errno != 0 || now == priority_) return;
        // Raising a priority again needs the right to; without it the test
        // only runs slower beside other work.
        if (::setpriority(PRIO_PROCESS, thread_, priority_) != 0 && !warned_) {
            warned_ = true;
            std::fprintf(stderr, "%s starts at nice %d: an earlier test lowered the main thread's priority\n",
                         test.name(), now);
        }
    }

private:
    id_t thread_;
    int priority_ = 0;
    bool warned_ = false;
};

// The settings database is kept open per file for the process; each test
// opens its own, so none finds the connection (or the locks) of another.
class SettingsConnectionCloser : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo&) override { platform::registry::Database::resetDefault(); }
};

// The threads of Qt's shared pool outlive the work they ran and each holds
// an event counter of its own: they end before the checks look, so every
// descriptor still open after a test is one the test left.
class SharedPoolFinisher : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (QCoreApplication::instance()) QThreadPool::globalInstance()->waitForDone();
    }
};

}  // namespace

void isolateTests(std::vector<std::unique_ptr<StateAspect>> more)
{
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new PriorityKeeper);
    if (const char* limit = std::getenv(kTestLimitVariable); limit && std::atoi(limit) > 0)
        listeners.Append(new TestWatchdog(std::chrono::seconds(std::atoi(limit))));
    for (auto& aspect : processAspects()) checkAfterEveryTest(std::move(aspect));
    for (auto& aspect : more) checkAfterEveryTest(std::move(aspect));
    checkAfterEveryTest(openDescriptorsAspect());
    checkAfterEveryTest(childProcessesAspect());
    listeners.Append(new SettingsConnectionCloser);  // ends before the checks look
    listeners.Append(new SharedPoolFinisher);        // likewise
}

}  // namespace fwtest
