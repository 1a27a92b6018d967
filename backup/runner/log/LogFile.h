#pragma once

// The log files themselves: where a task's log lies, the one flag that
// serialises their writes, a line as it is written, and the checked open.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/UniqueFd.h"

// Folder under the XDG state home that holds log files named without a folder.
inline constexpr const char* kLogFolderName = "vellumkeep";

// The one program-wide flag that serialises opening, writing and closing of
// log files (several tasks may share one file). Waits up to `wait` for it.
class LogFileBusyLock {
public:
    explicit LogFileBusyLock(std::chrono::milliseconds wait);
    ~LogFileBusyLock();
    LogFileBusyLock(const LogFileBusyLock&) = delete;
    LogFileBusyLock& operator=(const LogFileBusyLock&) = delete;

    bool owns() const { return owns_; }

private:
    bool owns_ = false;
};

// Without a size limit, a log file is recycled once per program start, at
// the first line the program writes into it: the lines before that become
// its one earlier generation, the file name with this suffix (replacing the
// older one), and the file starts empty.
inline constexpr const char* kEarlierLogSuffix = ".1";
std::filesystem::path EarlierLogFileName(const std::filesystem::path& file);

// Where the log file of a task's log setting lies: an absolute name as it
// is, a relative one under the user's own log folder
// ($XDG_STATE_HOME/vellumkeep, made 0700 when missing) — never beside the
// program, which an installed program cannot write and all users share.
std::filesystem::path ResolveLogFileName(const std::string& name);

// The log file opened for appending; when it is refused for safety, the
// reason is in `refusal`. Run as
// root the program may write into folders other users can write, so the
// name must be the user's own regular file: no link, no second name, no
// pipe or device.
platform::UniqueFd OpenLogFile(const std::filesystem::path& file, bool create, std::string& refusal);

// "name - date: text" as one line, put together in the write buffer itself.
void AppendLogLine(std::string& out, std::string_view name, std::string_view stamp, std::string_view text);

// Written in one piece, so that other writers of the same file and a trim
// between lines stay safe.
bool WriteAll(int fd, const std::string& text);
