// One long-lived thread reaps every child that its owner let go. It is made
// on the first hand-over and never ends, so a hand-over (often from a
// destructor) neither makes a thread per child nor throws: when no thread
// can be made, the children wait in the list and the next hand-over tries
// again.

#include "platform/shell/ProcessSpawn.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/LastingDescriptors.h"
#include "platform/core/UniqueFd.h"

namespace platform::shell {
namespace {

class ChildReaper {
public:
    // Never destroyed: children are handed over until the very end, from
    // the destructors of other statics too.
    static ChildReaper& instance() noexcept
    {
        alignas(ChildReaper) static unsigned char storage[sizeof(ChildReaper)];
        static ChildReaper* const reaper = new (storage) ChildReaper;
        return *reaper;
    }

    void hand(pid_t pid) noexcept
    {
        // A descriptor that becomes readable when the child ends; without
        // one (older kernels) the thread looks again every moment.
        UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        std::lock_guard lock(mutex_);
        try {
            children_.push_back(Child{pid, pidFd.get()});
            pidFd.release();
        } catch (const std::bad_alloc&) {
            // No room to remember it: reap it now if it has ended already.
            ::waitpid(pid, nullptr, WNOHANG);
            return;
        }
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
                started_ = true;
            } catch (...) {
                reapEnded();  // the next hand-over tries again
                return;
            }
        }
        wake();
    }

private:
    struct Child {
        pid_t pid;
        int pidFd;  // -1 without process descriptors
    };

    static constexpr int kPollMs = 200;

    ChildReaper() noexcept : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { keepForProcess(wakeFd_.get()); }

    void wake() noexcept
    {
        if (!wakeFd_) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
    }

    // Under the lock: reaps the children that have ended and forgets them.
    void reapEnded() noexcept
    {
        for (auto it = children_.begin(); it != children_.end();) {
            pid_t rc;
            do {
                rc = ::waitpid(it->pid, nullptr, WNOHANG);
            } while (rc < 0 && errno == EINTR);
            // 0: still running. Otherwise it is reaped, or it is no longer
            // ours to reap (SIGCHLD ignored, or reaped elsewhere).
            if (rc == 0) {
                ++it;
                continue;
            }
            if (it->pidFd >= 0) ::close(it->pidFd);
            it = children_.erase(it);
        }
    }

    [[noreturn]] void run() noexcept
    {
        std::vector<pollfd> fds;
        while (true) {
            bool polling = !wakeFd_;
            {
                std::lock_guard lock(mutex_);
                reapEnded();
                try {
                    fds.clear();
                    if (wakeFd_) fds.push_back(pollfd{wakeFd_.get(), POLLIN, 0});
                    for (const Child& child : children_) {
                        if (child.pidFd >= 0)
                            fds.push_back(pollfd{child.pidFd, POLLIN, 0});
                        else
                            polling = true;
                    }
                } catch (const std::bad_alloc&) {
                    polling = true;  // look again in a moment, at every child
                }
            }
            ::poll(fds.data(), fds.size(), polling ? kPollMs : -1);
            if (wakeFd_ && !fds.empty() && fds.front().fd == wakeFd_.get() && (fds.front().revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wakeFd_.get(), &count, sizeof count);
            }
        }
    }

    UniqueFd wakeFd_;
    std::mutex mutex_;
    std::vector<Child> children_;
    bool started_ = false;
};

}  // namespace

void reapInBackground(pid_t pid) noexcept
{
    if (pid <= 0) return;
    ChildReaper::instance().hand(pid);
}

}  // namespace platform::shell
