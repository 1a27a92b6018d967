#include "platform/core/EndSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/LastingDescriptors.h"

namespace platform {
namespace {

int g_signalPipe[2] = {-1, -1};

void onEndSignal(int)
{
    // The interrupted code may be about to read errno.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// A hang-up that the starter chose to ignore ("nohup") stays ignored.
void catchSignal(int number)
{
    struct sigaction inherited {};
    if (number == SIGHUP && ::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

}  // namespace

int catchEndSignals()
{
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        // Made once; the handlers write to it until the process ends.
        keepForProcess(g_signalPipe[0]);
        keepForProcess(g_signalPipe[1]);
    }
    catchSignal(SIGTERM);
    catchSignal(SIGHUP);
    return g_signalPipe[0];
}

void drainEndSignals(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform
