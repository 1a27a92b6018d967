#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// A program a test runs, with pipes on its standard input, output and error.
//
// Started by posix_spawnp, not QProcess: Qt starts children through
// clone(CLONE_VM | CLONE_VFORK), and g++ 12's ThreadSanitizer then runs the
// child's after-fork step on the parent thread's own state (they share the
// memory), which leaves that thread ignoring every interceptor for the rest
// of the run: its locks become invisible and sound code is reported as racing.
class TestProcess {
public:
    struct Options {
        // Set in the child on top of our environment.
        std::vector<std::pair<std::string, std::string>> environment;
        bool forwardErrors = false;  // standard error to ours instead of a pipe
    };

    explicit TestProcess(const std::vector<std::string>& argv);
    TestProcess(const std::vector<std::string>& argv, const Options& options);
    // Closes its input and waits up to 10 s for its end, then kills it.
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output without its line end; nothing at the
    // output's end or once the time is up.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void closeInput();
    // Waits for the end, reading the output meanwhile: the exit code, -1 for
    // a child killed by a signal, nothing when the time ran out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    void kill();

    // What was read and not taken yet.
    std::string takeOutput() { return std::exchange(out_.text, {}); }
    std::string takeErrors() { return std::exchange(err_.text, {}); }

private:
    struct Stream {
        int fd = -1;
        std::string text;
    };

    // Reads whatever the pipes hold, waiting at most until the deadline for
    // something to arrive.
    void pump(std::chrono::steady_clock::time_point deadline);
    bool tryReap();

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    int in_ = -1;
    Stream out_;
    Stream err_;
};

}  // namespace fwtest
