// A task's timer armed while the program's event loop is still coming (a
// start that runs tasks before its windows): it counts once the loop is
// there, and one stopped meanwhile never starts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "backup/model/TaskTimer.h"
#include "platform/core/MainThread.h"
#include "tests/support/ProgramTraces.h"

TEST(TaskTimerBeforeTheEventLoop, StartsCountingOnceTheLoopIsThere)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const fwtest::ProgramTraces traces;  // the application object's, put back
    platform::holdMainThreadCalls();
    int fired = 0;
    TTaskTimer armed;
    armed.ArmMilliseconds(10, [&] { ++fired; });
    EXPECT_TRUE(armed.Enabled());
    TTaskTimer stopped;
    stopped.ArmMilliseconds(10, [&] { fired += 100; });
    stopped.SetEnabled(false);
    EXPECT_FALSE(stopped.Enabled());

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::releaseHeldMainThreadCalls();
    QDeadlineTimer deadline(10000);
    while (fired == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    armed.SetEnabled(false);
    EXPECT_GE(fired, 1);
    EXPECT_LT(fired, 100);  // the stopped one never fired
    EXPECT_FALSE(stopped.Enabled());
}
