#pragma once

// Running the real archive and encryption tools that check what the runner
// made, and a run that stops itself on a console line.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/backup/runner/FakeRunContext.h"

namespace runnertest {

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output only
};

// Runs the program (argv[0], found on PATH) to its end.
inline ToolResult runTool(const std::vector<std::string>& argv)
{
    platform::process::ChildProcess child;
    ToolResult result;
    if (child.start(argv, platform::process::StartOptions{{}, true}) != 0) return result;
    char buffer[4096];
    while (true) {
        const std::size_t n = child.readOutput(buffer, sizeof buffer);
        result.output.append(buffer, n);
        if (n > 0) continue;
        if (const auto status = child.tryReap()) {
            result.output += child.drainOutput();
            result.exitCode = status->shellCode();
            return result;
        }
        child.waitForActivity(std::chrono::milliseconds(50));
    }
}

// A gpg key ring of the test's own in GNUPGHOME; its agent is ended however
// the test ends, so no daemon outlives the test's folder.
class ScopedGnupgHome {
public:
    explicit ScopedGnupgHome(const std::filesystem::path& home)
    {
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        ::setenv("GNUPGHOME", home.c_str(), 1);
    }
    ~ScopedGnupgHome()
    {
        runTool({"gpgconf", "--kill", "all"});
        ::unsetenv("GNUPGHOME");
    }
    ScopedGnupgHome(const ScopedGnupgHome&) = delete;
    ScopedGnupgHome& operator=(const ScopedGnupgHome&) = delete;
};

// A run that stops itself when a console line holds the given text.
class StoppingRun : public FakeRunContext {
public:
    explicit StoppingRun(std::string trigger) : trigger_(std::move(trigger)) {}
    void Log(TLogType type, const std::string& text) override
    {
        FakeRunContext::Log(type, text);
        if (type == ltConsole && text.find(trigger_) != std::string::npos) stop = true;
    }

private:
    std::string trigger_;
};

}  // namespace runnertest
