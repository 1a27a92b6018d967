/*
 * Keeps one start function and the thread that set it behind a mutex, and runs it at most once, on
 * that thread.
 */
#include "platform/core/WindowStart.h"

#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

struct Starter {
    std::mutex mutex;
    std::function<void()> start;
    std::thread::id thread;
};

Starter& starter()
{
    static Starter starter;
    return starter;
}

}  // namespace

void setWindowStarter(std::function<void()> start)
{
    Starter& s = starter();
    std::lock_guard lock(s.mutex);
    s.start = std::move(start);
    s.thread = std::this_thread::get_id();
}

void startWindowsNow()
{
    std::function<void()> start;
    {
        Starter& s = starter();
        std::lock_guard lock(s.mutex);
        if (!s.start || s.thread != std::this_thread::get_id()) return;
        // Emptied under the lock but run after it, so a start that calls back here finds nothing
        // and doesn't deadlock.
        start = std::exchange(s.start, nullptr);
    }
    start();
}

}  // namespace platform
