#pragma once

// A program started for the backup program's own use: never through a shell,
// standard input and standard error on /dev/null unless asked otherwise,
// standard output either discarded or read through a pipe. Every child is reaped by its own process
// id: by the owner, or by the program's one reaping thread once the owner
// lets it go, so a program left running never stays behind as a zombie.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    bool signalled = false;
    int code = 0;  // exit code, or the signal number; -1 when the status was lost

    // The shell's form: 128 + the signal for a killed program.
    int shellCode() const { return signalled ? 128 + code : code; }
};

struct StartOptions {
    std::string folder;          // the child's current folder; empty: ours
    bool captureOutput = false;  // standard output into a pipe, else /dev/null
    bool captureErrors = false;  // standard error into that pipe too (with captureOutput)
    // Standard input: these bytes through a pipe that then ends (at most the
    // pipe's capacity, else start fails with E2BIG), else /dev/null. A way
    // to hand over a secret without putting it in the argument list.
    std::optional<std::string> input;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Closes the pipe and hands a child that has not been reaped to the
    // reaping thread.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0], searched on PATH when it holds no "/", with the rest as
    // its arguments. Returns 0, or the errno value of the failure (ENOENT for
    // a program or folder that does not exist). The child inherits no
    // descriptor of ours beyond its standard three.
    int start(const std::vector<std::string>& argv, const StartOptions& options);

    pid_t pid() const { return pid_; }
    // Started and not reaped yet.
    bool running() const { return pid_ > 0 && !reaped_; }
    // The pipe is open: capturing, and not at its end yet.
    bool outputOpen() const { return outFd_ >= 0; }

    // Reads up to `size` bytes that the pipe holds now, without waiting.
    // 0 when nothing is waiting; at the pipe's end it is closed as well.
    std::size_t readOutput(char* buffer, std::size_t size);
    // What the pipe holds now, at most its capacity, without waiting for its
    // end (a program the child started in the background may still hold it
    // open); then closes the pipe.
    std::string drainOutput();

    // Sleeps until output is waiting, the child has ended or the time-out
    // has passed, whichever comes first.
    void waitForActivity(std::chrono::milliseconds timeout);

    // The child's end, once it has ended; reaps it. Nothing while it runs.
    std::optional<ExitStatus> tryReap();
    // Waits for the child's end and reaps it.
    ExitStatus wait();

    // Stops watching the child: closes the pipe and leaves the child to the
    // reaping thread. Never throws.
    void release() noexcept;

private:
    void closeOutput();
    void closePidFd();
    ExitStatus takeStatus(int status);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int pidFd_ = -1;  // -1 on kernels without process descriptors
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
};

struct CapturedRun {
    int startError = 0;  // errno value when the program did not start
    bool timedOut = false;  // killed at the time-out; status is then the kill's
    ExitStatus status;
    std::string output;  // standard output, cut at the limit
};

// Runs the program to its end and collects its output.
CapturedRun runCaptured(const std::vector<std::string>& argv, std::size_t outputLimit = 1 << 20);
// The same, for a program that may hang: a child still running after the
// time-out is killed.
CapturedRun runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        std::size_t outputLimit = 1 << 20);

}  // namespace platform::process
