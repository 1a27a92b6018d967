// The end signals both programs catch, in this process: the handlers are put
// back after each test.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/core/EndSignals.h"

namespace {

class EndSignals : public testing::Test {
protected:
    EndSignals()
    {
        ::sigaction(SIGTERM, nullptr, &term_);
        ::sigaction(SIGHUP, nullptr, &hangUp_);
    }
    ~EndSignals() override
    {
        ::sigaction(SIGTERM, &term_, nullptr);
        ::sigaction(SIGHUP, &hangUp_, nullptr);
    }

    static void (*handlerOf(int number))(int)
    {
        struct sigaction now {};
        ::sigaction(number, nullptr, &now);
        return now.sa_handler;
    }
    static int queued(int fd)
    {
        int bytes = 0;
        ::ioctl(fd, FIONREAD, &bytes);
        return bytes;
    }
    static void drain(int fd) { platform::drainEndSignals(fd); }

private:
    struct sigaction term_ {};
    struct sigaction hangUp_ {};
};

}  // namespace

TEST_F(EndSignals, AnIgnoredHangUpStaysIgnoredAndTheOthersReachThePipe)
{
    struct Case {
        const char* what;
        void (*hangUpBefore)(int);
        bool hangUpCaught;
    };
    const Case cases[] = {
        {"started with nohup", SIG_IGN, false},
        {"started as usual", SIG_DFL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::signal(SIGHUP, c.hangUpBefore);
        std::signal(SIGTERM, SIG_DFL);
        const int fd = platform::catchEndSignals();
        ASSERT_GE(fd, 0);
        drain(fd);
        EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
        EXPECT_EQ(handlerOf(SIGHUP) == SIG_IGN, !c.hangUpCaught);

        ::raise(SIGHUP);  // ignored, or into the pipe
        EXPECT_EQ(queued(fd), c.hangUpCaught ? 1 : 0);
        ::raise(SIGTERM);
        EXPECT_EQ(queued(fd), c.hangUpCaught ? 2 : 1);
        drain(fd);
    }
}

// The handler may come between a failed call and the code reading its
// errno; its own write (here into a full pipe, so it fails) changes nothing.
TEST_F(EndSignals, TheHandlerKeepsErrno)
{
    const int fd = platform::catchEndSignals();
    ASSERT_GE(fd, 0);
    drain(fd);
    for (int before = -1; queued(fd) != before;) {
        before = queued(fd);
        for (int i = 0; i < 1024; ++i) ::raise(SIGTERM);
    }
    errno = ENOTTY;
    ::raise(SIGTERM);
    EXPECT_EQ(errno, ENOTTY);
    drain(fd);
}
