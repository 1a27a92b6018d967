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
#include "tests/support/Waits.h"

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
    return pollUntil([pid] { return !processExists(pid); }, std::chrono::milliseconds(10));
}

// The pid a script wrote to the file, once the whole line is there; -1 when
// it never comes.
inline pid_t waitForPid(const std::filesystem::path& file)
{
    std::string text;
    const bool written = pollUntil(
        [&] {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) return false;
            text = readFile(file);
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::milliseconds(10));
    return written ? static_cast<pid_t>(std::stol(text)) : -1;
}

}  // namespace fwtest
