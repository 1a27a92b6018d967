#pragma once

// The recovery program's log: lines from every thread, kept in memory for the
// program's lifetime, each passed to the current log window as it comes.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/common/MessageFormat.h"

namespace recovery {

class CApp;

enum class LogLevel : std::int32_t { Debug = 1, Error = 2, Info = 4, Critical = 8, Trace = 10 };

// One line as the log keeps it; without a time text the line has no stamp.
// Control characters of the text (names from a disk may hold them) become
// visible escapes, so that no text breaks or forges a line.
std::string FormatLogLine(LogLevel level, std::string_view text, std::optional<std::string_view> timeText);

// "<short date> <time>" of the local time in the user's formats.
std::string LocalTimeText();

class ProgramLog {
public:
    static constexpr const char* kSavedFileName = "Recovery log file.txt";
    static constexpr int kCantCreateTempFileId = 186;
    // Lines kept in memory; older ones go first.
    static constexpr std::size_t kMaxKeptLines = 100'000;

    explicit ProgramLog(CApp& app);
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    // The log of the process (the most recently created one that still exists).
    static ProgramLog* Current();

    void Info(std::string_view text);
    template <typename... Args>
    bool InfoRes(int id, const Args&... args)
    {
        Log(FormatTranslated(id, args...), LogLevel::Info);
        return true;
    }
    template <typename... Args>
    void Error(std::string_view format, const Args&... args)
    {
        Log(Format(format, args...), LogLevel::Error);
    }
    void Trace(std::string_view text);
    void Log(std::string_view text, LogLevel level);
    void AddLine(LogLevel level, std::string_view text, std::optional<std::string_view> timeText);

    // Posts the status text (string-table id) to the main window.
    bool ShowStatus(int id, int pane);

    // Writes every line to a new private file in the temporary folder and
    // opens it with the desktop's opener; the file's path, or nothing when it
    // could not be written. The folder of the save before is removed then,
    // the last one when the log ends.
    std::optional<std::filesystem::path> SaveAndShow();

    // Lines carry the local time while set; the wizard clears it.
    void SetTimeStamp(bool on) { timeStamp_.store(on); }
    bool TimeStamp() const { return timeStamp_.load(); }
    // Where the time text comes from (tests pin it).
    void SetTimeTextSource(std::function<std::string()> source);

    // The lines kept (the last kMaxKeptLines).
    std::vector<std::string> Lines() const;
    std::size_t LineCount() const;
    // Lines no longer kept.
    std::uint64_t DroppedLineCount() const;

private:
    void postPending();

    CApp& app_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t dropped_ = 0;
    // Lines not yet posted to the log window, in the log's order. One thread
    // at a time posts them, outside the lock, so a window that logs from its
    // Post only adds to the queue.
    std::deque<std::string> pending_;
    bool posting_ = false;
    std::filesystem::path savedFolder_;
    std::function<std::string()> timeText_;
    std::atomic<bool> timeStamp_{true};
};

// To the program's log, when one is open.
template <typename... Args>
void LogCurrentError(std::string_view format, const Args&... args)
{
    if (ProgramLog* log = ProgramLog::Current()) log->Error(format, args...);
}

inline void LogCurrent(std::string_view text, LogLevel level)
{
    if (ProgramLog* log = ProgramLog::Current()) log->Log(text, level);
}

}  // namespace recovery
