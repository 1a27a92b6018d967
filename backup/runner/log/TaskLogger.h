#pragma once

// The task's log: every report of a task goes through its logger, which
// filters it by the task's log settings, appends it to the task's log file,
// keeps it in memory for the log view and raises the notifications that
// need no answer (sound, tray balloon, e-mail). Main thread only.

#include <array>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskRunnerLinks.h"
#include "backup/runner/log/LogBatch.h"
#include "backup/runner/log/LogFile.h"
#include "backup/runner/log/LogItems.h"
#include "backup/runner/log/MailQueue.h"
#include "platform/core/DateTime.h"
#include "platform/core/UniqueFd.h"

class TTask;

struct TaskLoggerOptions {
    std::function<platform::TDateTime()> clock = [] { return platform::now(); };
    // How long a line waits for another log file write before it is dropped.
    std::chrono::milliseconds busyWait{5000};
};

// A tray balloon shorter than this vanishes before it can be read.
inline constexpr int kLogBalloonTimeoutMs = 10000;
inline constexpr const char* kEmailFailedText = "Can't send email notification.";

class TTaskLogger final : public TaskLogSink {
public:
    explicit TTaskLogger(TTask& task, TaskLoggerOptions options = {});
    ~TTaskLogger() override;
    TTaskLogger(const TTaskLogger&) = delete;
    TTaskLogger& operator=(const TTaskLogger&) = delete;

    // The one entry point for reports; nothing fails towards the caller.
    void Log(TLogType type, const std::string& text) override;
    // Lines a run handed over together, in order: what one Log call each
    // does.
    void LogLines(const TLogBatch& lines);

    // Empties the in-memory log (StartIndex stays) and refreshes the log view.
    void ClearLog();
    // "date time text" of one entry, for the log view's Save As and the e-mail.
    std::string GetLogItemText(std::size_t index) const;

    // Empties a log file that is over the task's size limit; with the limit
    // 0 it marks a log that holds lines for recycling at the first line this
    // program writes into it. Run once per task when the program loads its
    // tasks, after the task's own settings are in place.
    void TrimAtProgramStart() override;

    const TLogItems& Items() const { return items_; }
    // Where the current run's entries begin in Items(); moves at each "Task started.".
    int StartIndex() const { return startIndex_; }
    std::filesystem::path GetLogFileName() const;

    // Waits until every queued e-mail has been handed to its server, then
    // runs on this (the main) thread the lines they sent back.
    void WaitForMail();

private:
    struct AlertSettings {
        bool Dialog = false;
        bool Balloon = false;
        bool Sound = false;
        bool EmailUse = false;
        bool SendLog = false;
        std::string SoundFile;
        std::string Email;
    };

    // What a batch of lines reads of the task once (kinds of line as they come).
    static constexpr std::size_t kLogTypeCount = ltDiskSpan + 1;
    struct BatchSettings {
        std::array<std::optional<bool>, kLogTypeCount> includes;
        std::array<std::optional<AlertSettings>, kLogTypeCount> alerts;
        std::optional<bool> logEnabled;
        std::optional<std::string> logFileName;
    };

    void report(TLogType type, std::string text, bool emailAllowed);
    bool readIncludes(TLogType type) const;
    bool includes(TLogType type) const;
    std::string acceptedText(TLogType type, std::string text) const;
    bool logEnabled() const;
    // The task's log file setting; `storage` holds it outside a batch.
    const std::string& logFileSetting(std::string& storage) const;
    void TrimLogFile(bool atCreation);
    // The line "task name - stamp: text".
    void WriteLogLine(const std::string& stamp, const std::string& text, bool now);
    // Writes the gathered lines.
    void FlushLogFile();
    // Log files due for recycling, shared by the loggers writing them (main thread).
    static std::set<std::filesystem::path>& RecycleDue();
    void RecycleIfDue(const std::filesystem::path& file);
    // The one logger whose lines wait to be written, if any (main thread).
    static TTaskLogger*& PendingWriter();
    void ReportRefusedLogFile(const std::filesystem::path& file, const std::string& reason);
    const std::string& StampText(platform::TDateTime when);
    void AddLogItem(TLogType type, std::string_view text, platform::TDateTime when);
    // True when the line raised an alert of any kind.
    bool DoEventAlerts(TLogType type, const std::string& text, platform::TDateTime when, bool emailAllowed);
    AlertSettings ReadAlertSettings(TLogType type) const;
    // Read once per batch; `storage` holds them outside a batch.
    const AlertSettings& GetAlertSettings(TLogType type, AlertSettings& storage) const;
    void ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon);
    void SendAlertEmail(TLogType type, const std::string& text, platform::TDateTime when, bool sendLog,
                        const std::string& address);

    TTask& task_;
    TaskLoggerOptions options_;
    std::int32_t writeCount_ = 0;
    TLogItems items_;
    int startIndex_ = 0;
    bool refusedReported_ = false;  // one line per refusal, until a line gets written again
    platform::UniqueFd logFile_;     // open from a run's first line to its end
    bool inRun_ = false;             // between a run's start and end lines
    std::string pending_;            // lines of the run not written yet
    bool flushQueued_ = false;
    std::filesystem::path logFilePath_;
    std::string logFileSetting_;  // the name `logFilePath_` was resolved from
    std::string stamp_;              // the date text of stampSecond_
    std::int64_t stampSecond_ = 0;
    bool stampValid_ = false;
    // Lines a mail sends back are dropped once the logger is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    // Set while LogLines runs.
    std::unique_ptr<BatchSettings> batch_;
    std::unique_ptr<TMailQueue> mail_ = std::make_unique<TMailQueue>();
};

// An error of the program's own, of no task (a start that names no task
// there is): one line "Vellumkeep - date: ERROR: text" in the default log
// file, and on standard error for whoever started the program.
void LogProgramError(const std::string& text);

// Makes every task created from now on get a TTaskLogger.
void InstallTaskLogger(TaskLoggerOptions options = {});
// The task's logger, or null when it has none (no logger installed).
TTaskLogger* TaskLoggerOf(const TTask& task);
