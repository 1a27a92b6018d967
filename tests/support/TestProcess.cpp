/*
 * Starts a child with pipes on its standard streams and collects what it writes. pump() does all
 * the reading: readLine() and waitForExit() call it up to their deadlines, and it moves both
 * output streams into buffers, so a child filling one pipe is not held up while the test waits on
 * the other. tryReap() stores the exit code once, and the destructor closes the input, waits, and
 * kills a child that does not end.
 */
#include "tests/support/TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace fwtest {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> childEnvironment(const TestProcess::Options& options)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The "=" keeps longer names apart: replacing HOME drops HOME=/root but not HOMEPAGE=x.
        const bool replaced = std::ranges::any_of(options.environment, [&](const auto& added) {
            return entry.starts_with(added.first + "=");
        });
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    // The pointers lead into strings, which must stay alive and unchanged until the spawn call
    // returns; the closing null marks the end of the list.
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

TestProcess::TestProcess(const std::vector<std::string>& argv) : TestProcess(argv, Options{}) {}

TestProcess::TestProcess(const std::vector<std::string>& argv, const Options& options)
{
    if (argv.empty()) return;
    std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
    if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0
        || (!options.forwardErrors && ::pipe2(err.data(), O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec while the pipe ends themselves keep it, so the
    // child holds no spare write end of its own input, which would keep end of file from it.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!options.forwardErrors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = childEnvironment(options);
    const auto argPointers = pointers(arguments);
    const auto envPointers = pointers(environment);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);

    // If the parent kept a write end, reading would not reach end of file after the child's exit.
    for (int fd : {in[0], out[1], err[1]})
        if (fd >= 0) ::close(fd);
    in_ = in[1];
    out_.fd = out[0];
    err_.fd = err[0];
    // Non-blocking, so that pump() can read until a pipe is empty without hanging.
    for (int fd : {out_.fd, err_.fd}) {
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Read only when the test asks: room for what a server writes meanwhile.
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    if (rc == 0) {
        pid_ = pid;
    } else {
        closeFd(in_);
        closeFd(out_.fd);
        closeFd(err_.fd);
    }
}

TestProcess::~TestProcess()
{
    // End of input is the request to stop; a child still running 10 s later is killed.
    closeInput();
    if (started() && !waitForExit(std::chrono::seconds(10))) {
        kill();
        waitForExit(std::chrono::seconds(5));
    }
    closeFd(out_.fd);
    closeFd(err_.fd);
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto end = out_.text.find('\n'); end != std::string::npos) {
            std::string line = out_.text.substr(0, end);
            out_.text.erase(0, end + 1);
            return line;
        }
        // A last line without a line end stays in the buffer and is not returned.
        if (out_.fd < 0 || Clock::now() >= deadline) return std::nullopt;
        pump(deadline);
    }
}

void TestProcess::closeInput()
{
    closeFd(in_);
}

std::optional<int> TestProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!tryReap()) {
        if (Clock::now() >= deadline) return std::nullopt;
        // Short steps: the end of a child is not something poll() sees.
        pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
    }
    // What the child left in the pipes (a program it started may keep them open).
    pump(Clock::now());
    return exitCode_;
}

void TestProcess::kill()
{
    // Once reaped, the pid may already belong to another process.
    if (started() && !exitCode_) ::kill(pid_, SIGKILL);
}

bool TestProcess::tryReap()
{
    if (exitCode_ || !started()) return true;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == 0) return false;
    // -1 stands for an end by signal or a failed waitpid().
    exitCode_ = reaped == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void TestProcess::pump(Clock::time_point deadline)
{
    std::vector<pollfd> fds;
    std::vector<Stream*> streams;
    for (Stream* s : {&out_, &err_}) {
        if (s->fd < 0) continue;
        fds.push_back({s->fd, POLLIN, 0});
        streams.push_back(s);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (fds.empty()) {
        // With both streams closed the sleep still paces waitForExit(), which would otherwise
        // spin.
        if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
        return;
    }
    // A deadline already past counts as 0, a look without waiting; a negative timeout would make
    // poll() wait without limit.
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0))) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up without data counts too: read() must return 0 for the stream to be closed.
        if (fds[i].revents == 0) continue;
        Stream& s = *streams[i];
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
            if (n > 0) {
                s.text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN means empty for now; end of file or another error closes the stream, so
            // readLine() stops waiting for it.
            if (n == 0 || errno != EAGAIN) closeFd(s.fd);
            break;
        }
    }
}

}  // namespace fwtest
