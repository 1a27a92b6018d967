#pragma once

// Helpers for tests that run real child processes (shell scripts).

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "tests/support/TestEnvironment.h"

namespace fwtest {

inline std::filesystem::path writeScript(const std::filesystem::path& file, const std::string& body)
{
    writeFile(file, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
    return file;
}

// Whether a process of that id still exists, a zombie included.
inline bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Waits, boundedly, for the process to be gone for good, i.e. reaped.
inline bool becomesReaped(pid_t pid)
{
    for (int i = 0; i < 1000 && processExists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !processExists(pid);
}

// The pid a script wrote to the file, once the whole line is there; -1 after ten seconds.
inline pid_t waitForPid(const std::filesystem::path& file)
{
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            const std::string text = readFile(file);
            if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace fwtest
