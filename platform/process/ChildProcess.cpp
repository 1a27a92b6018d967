/*
 * Starts child processes, reads their output through a non-blocking pipe and collects their exit
 * status. The intended loop is readOutput(), tryReap(), then waitForActivity(), as runToEnd() does
 * it for the runCaptured() calls. The pid may be used only until the child is reaped; from then on
 * the stored status answers. An object that lets go of a running child passes its pid on for
 * reaping instead of waiting for it.
 */
#include "platform/process/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/shell/ProcessSpawn.h"

extern char** environ;

namespace platform::process {
namespace {

using shell::SpawnActions;
using shell::SpawnAttributes;

// Resets the caller's variable, so closing twice does nothing instead of hitting a descriptor that
// has reused the number.
void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe holding the bytes, its write end closed: the read end is the
// child's standard input. Written before the child starts, so the bytes
// must fit into the pipe.
int fillInputPipe(const std::string& bytes, int& readEnd)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    // Handed over before the checks below, so the caller has to close the read end on failure too.
    readEnd = fds[0];
    int writeEnd = fds[1];
    const int capacity = ::fcntl(writeEnd, F_GETPIPE_SZ);
    // Nobody reads yet, so a write beyond the capacity would block for good. With a capacity of
    // 65536, 65536 bytes pass and 65537 give E2BIG.
    if (capacity < 0 || bytes.size() > static_cast<std::size_t>(capacity)) {
        closeFd(writeEnd);
        return E2BIG;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(writeEnd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as an error, or the loop would never end.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            closeFd(writeEnd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    closeFd(writeEnd);
    return 0;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    release();
}

// Leaves the source without child or descriptors, so its destructor has nothing to close or reap.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      pidFd_(std::exchange(other.pidFd_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(std::exchange(other.status_, std::nullopt))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Lets go of the current child before its pid and descriptors are overwritten. The
        // self-check above keeps an object from dropping its own child.
        release();
        pid_ = std::exchange(other.pid_, -1);
        outFd_ = std::exchange(other.outFd_, -1);
        pidFd_ = std::exchange(other.pidFd_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

// Returns 0 or an errno value, and lets go of an earlier child first. The object takes over pid
// and descriptors only after the spawn succeeded, so a failed start leaves it empty.
int ChildProcess::start(const std::vector<std::string>& argv, const StartOptions& options)
{
    release();
    pid_ = -1;
    reaped_ = false;
    status_.reset();
    if (argv.empty() || argv.front().empty()) return ENOENT;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the caller's strings, which stay alive for the whole call; the list
    // must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Close-on-exec, so a child started by another thread meanwhile does not
    // inherit our ends and keep the pipe open.
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    int readEnd = pipeFds[0];
    int writeEnd = pipeFds[1];
    int inputEnd = -1;
    const auto closeAll = [&] {
        closeFd(readEnd);
        closeFd(writeEnd);
        closeFd(inputEnd);
    };
    if (options.input) {
        if (const int error = fillInputPipe(*options.input, inputEnd)) {
            closeAll();
            return error;
        }
    }

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        closeAll();
        return ENOMEM;
    }
    int error = 0;
    // Keeps the first error; later steps still run but cannot overwrite it.
    const auto step = [&error](int rc) {
        if (error == 0) error = rc;
    };
    // The child performs these actions in the order they are added, so the folder changes before
    // the program is executed.
    if (!options.folder.empty()) step(posix_spawn_file_actions_addchdir_np(actions.get(), options.folder.c_str()));
    // dup2 gives a descriptor without close-on-exec, so the copy stays open in the new program
    // while the original closes.
    if (inputEnd >= 0)
        step(posix_spawn_file_actions_adddup2(actions.get(), inputEnd, 0));
    else
        step(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    if (options.captureOutput)
        step(posix_spawn_file_actions_adddup2(actions.get(), writeEnd, 1));
    else
        step(posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0));
    // Errors share the pipe with the output. Without captured output they go to /dev/null, even if
    // captureErrors is set.
    if (options.captureOutput && options.captureErrors)
        step(posix_spawn_file_actions_adddup2(actions.get(), writeEnd, 2));
    else
        step(posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0));
    // Has to come last: the duplications above still need the pipe ends that this closes.
    step(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
    if (error != 0) {
        closeAll();
        return error;
    }

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args.front(), actions.get(), attributes.get(), args.data(), environ);
    // While our copy of the write end is open, reading would never reach the end of the pipe.
    closeFd(writeEnd);
    closeFd(inputEnd);
    if (rc != 0) {
        closeFd(readEnd);
        return rc;
    }
    pid_ = pid;
    // Non-blocking, so that readOutput() can return 0 while the child is silent.
    if (readEnd >= 0) {
        ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
        outFd_ = readEnd;
    }
    // The pid stays ours until we reap it, so the descriptor names our child.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return 0;
}

// Returns 0 both when nothing is there yet and at the end of the pipe; only at the end, or on a
// lasting error, is the descriptor closed as well.
std::size_t ChildProcess::readOutput(char* buffer, std::size_t size)
{
    if (outFd_ < 0 || size == 0) return 0;
    while (true) {
        const ssize_t n = ::read(outFd_, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        closeOutput();  // end of the pipe, or an error that will not go away
        return 0;
    }
}

// Takes what is left in the pipe after the child has ended. It stops at one pipe capacity, since a
// grandchild may still hold the write end and keep writing, and then closes our end.
std::string ChildProcess::drainOutput()
{
    std::string out;
    if (outFd_ < 0) return out;
    const int capacity = ::fcntl(outFd_, F_GETPIPE_SZ);
    const std::size_t limit = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
    char buffer[4096];
    while (out.size() < limit && outFd_ >= 0) {
        const std::size_t n = readOutput(buffer, std::min(sizeof buffer, limit - out.size()));
        if (n == 0) break;
        out.append(buffer, n);
    }
    closeOutput();
    return out;
}

void ChildProcess::waitForActivity(std::chrono::milliseconds timeout)
{
    pollfd fds[2];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = pollfd{outFd_, POLLIN, 0};
    // A process descriptor becomes readable when the process ends, so the exit of the child wakes
    // the poll too.
    if (pidFd_ >= 0 && running()) fds[count++] = pollfd{pidFd_, POLLIN, 0};
    if (count == 0) {
        // Nothing to wait on (no pipe, and no process descriptors on this
        // kernel): the caller looks at the child again after the pause.
        if (running()) std::this_thread::sleep_for(timeout);
        return;
    }
    const int rc = ::poll(fds, count, static_cast<int>(timeout.count()));
    (void)rc;  // EINTR or a time-out: the caller looks again either way
}

// Turns a wait status into an ExitStatus and stores it: exit(3) gives code 3, a death by SIGKILL
// gives signalled with code 9.
ExitStatus ChildProcess::takeStatus(int status)
{
    reaped_ = true;
    closePidFd();
    ExitStatus result;
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else {
        result.code = -1;
    }
    status_ = result;
    return result;
}

// Empty means still running or never started. After the first success it returns the stored
// status, because the system may have given the pid to another process.
std::optional<ExitStatus> ChildProcess::tryReap()
{
    if (pid_ <= 0) return std::nullopt;
    if (reaped_) return status_;
    int status = 0;
    while (true) {
        const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) return takeStatus(status);
        if (rc == 0) return std::nullopt;
        if (errno == EINTR) continue;
        // Someone else took the status (SIGCHLD ignored by the process).
        reaped_ = true;
        closePidFd();
        status_ = ExitStatus{false, -1};
        return status_;
    }
}

// Blocks until the child ends. Without a child, or when the status cannot be had, the code is -1
// and signalled is false.
ExitStatus ChildProcess::wait()
{
    if (pid_ <= 0) return ExitStatus{false, -1};
    if (reaped_) return *status_;
    int status = 0;
    while (true) {
        const pid_t rc = ::waitpid(pid_, &status, 0);
        if (rc == pid_) return takeStatus(status);
        if (rc < 0 && errno == EINTR) continue;
        reaped_ = true;
        closePidFd();
        status_ = ExitStatus{false, -1};
        return *status_;
    }
}

void ChildProcess::release() noexcept
{
    closeOutput();
    // The child is not killed. If it has not ended yet, its pid goes to reapInBackground(), so
    // this call does not wait for it.
    if (running() && !tryReap()) platform::shell::reapInBackground(pid_);
    closePidFd();
    pid_ = -1;
}

void ChildProcess::closeOutput()
{
    closeFd(outFd_);
}

void ChildProcess::closePidFd()
{
    closeFd(pidFd_);
}

namespace {

CapturedRun runToEnd(const std::vector<std::string>& argv, std::size_t outputLimit,
                     std::optional<std::chrono::steady_clock::time_point> deadline)
{
    CapturedRun result;
    ChildProcess child;
    result.startError = child.start(argv, StartOptions{{}, true});
    if (result.startError != 0) return result;
    char buffer[4096];
    const auto keep = [&](const char* data, std::size_t n) {
        // Output beyond the limit is still read but dropped, so the child does not stall on a full
        // pipe. With a limit of 5000, a first block of 4096 is kept whole and 904 bytes of the
        // next.
        if (result.output.size() < outputLimit) result.output.append(data, std::min(n, outputLimit - result.output.size()));
    };
    while (true) {
        if (const std::size_t n = child.readOutput(buffer, sizeof buffer)) {
            keep(buffer, n);
            continue;
        }
        if (const auto status = child.tryReap()) {
            // The child may have written between the last read and its exit, so the pipe is
            // emptied once more.
            const std::string rest = child.drainOutput();
            keep(rest.data(), rest.size());
            result.status = *status;
            return result;
        }
        // Upper bound for one wait, after which the child is checked again even if nothing woke
        // the poll.
        auto pause = std::chrono::milliseconds(200);
        if (deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) {
                // Not reaped yet, so the pid still names our child.
                ::kill(child.pid(), SIGKILL);
                result.timedOut = true;
                // A child that ended just before the signal keeps its own exit status here, with
                // timedOut set all the same.
                result.status = child.wait();
                const std::string rest = child.drainOutput();
                keep(rest.data(), rest.size());
                return result;
            }
            // Rounded up: 0.4 ms left gives 1 ms, where rounding down would give 0 and a busy
            // loop.
            pause = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        child.waitForActivity(pause);
    }
}

}  // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv, std::size_t outputLimit)
{
    return runToEnd(argv, outputLimit, std::nullopt);
}

CapturedRun runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::size_t outputLimit)
{
    // The deadline is fixed before the child starts, so the time taken to start it counts too.
    return runToEnd(argv, outputLimit, std::chrono::steady_clock::now() + timeout);
}

}  // namespace platform::process
