/*
 * Stands in for the run in tests: the code under test calls the overrides, which write to public
 * fields, and the test sets or reads those fields directly. Log feeds two error counters, and
 * GetRetriesLeft works out the remaining retries from them. Terminate and an mrAbort answer raise
 * the same stop flag, which IsTerminated and TerminatedRef expose. That flag is atomic; the other
 * fields have no lock, so threads must not use them at the same time while one of them writes.
 */
#pragma once

// A run context for storage tests: records log lines, alerts and progress,
// answers alerts from a script, keeps the error budget the way the worker
// does, and has a clock that only moves when the run sleeps.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "backup/runner/log/RunContext.h"
#include "platform/core/DateTime.h"

namespace runnertest {

class FakeRunContext : public TRunContext {
public:
    struct Line {
        TLogType type;
        std::string text;
    };
    struct Asked {
        TAlertKind kind;
        std::string buttons;
        std::string text;
    };

    // ---- Script ----

    // Answers taken in order; when they run out, `answer` decides (mrNone by default).
    std::deque<int> answers;
    std::function<int(const Asked&)> answer;
    std::function<void(std::chrono::milliseconds)> onSleep;

    int maxNumberOfRetries = 5;
    int maxNumberBeforeStop = 99;
    int pauseBeforeRetry = 1;
    std::string workFolder;
    // A fixed start, so names that carry a time stamp are known in advance, such as the versions
    // stamped 2024-03-05 14-07-09 in the FTP tests.
    platform::TDateTime clock = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);

    // ---- Record ----

    std::vector<Line> lines;
    std::vector<Asked> alerts;
    std::uint64_t progressDone = 0;
    // Counts files not stored and files changed while read together, so it can exceed the size of
    // notStored.
    int filesNotStored = 0;
    std::vector<std::string> notStored;
    std::vector<std::string> notStoredReasons;  // one per file in notStored
    std::vector<std::string> changedWhileRead;
    std::chrono::milliseconds slept{0};
    int errorCount = 0;
    int retryErrorCount = 0;
    int warningCount = 0;
    bool diskSpanned = false;
    std::atomic<bool> stop{false};

    // ---- TRunContext ----

    void Log(TLogType type, const std::string& text) override
    {
        if (type == ltWarning) ++warningCount;
        if (type == ltError) {
            ++errorCount;
            ++retryErrorCount;
        }
        lines.push_back({type, text});
    }

    int Alert(TAlertKind kind, const std::string& buttons, const std::string& text) override
    {
        // Recorded before it is answered, because the callback below receives this very entry.
        alerts.push_back({kind, buttons, text});
        int result = mrNone;
        if (!answers.empty()) {
            result = answers.front();
            answers.pop_front();
        } else if (answer) {
            result = answer(alerts.back());
        }
        if (result == mrAbort) stop = true;
        return result;
    }

    void SetProgress(const std::string&, std::uint64_t) override { progressDone = 0; }
    void AddProgress(std::uint64_t bytes) override { progressDone += bytes; }
    void SetProgressDone(std::uint64_t bytes) override { progressDone = bytes; }

    bool IsTerminated() override { return stop; }
    void Terminate() override { stop = true; }
    const std::atomic<bool>& TerminatedRef() const override { return stop; }
    void WaitWhilePaused() override {}

    void Sleep(std::chrono::milliseconds duration) override
    {
        slept += duration;
        // The clock counts in days and a day has 86,400,000 ms, so a sleep of 864 ms adds 0.00001.
        clock += static_cast<double>(duration.count()) / 86'400'000.0;
        if (onSleep) onSleep(duration);
    }
    platform::TDateTime Now() override { return clock; }

    int GetRetriesLeft() const override
    {
        // The tighter of two budgets, never below 0. With the defaults, 2 errors leave min(3, 97)
        // = 3; after 97 errors and a reset of the retry count, min(5, 2) = 2 remain.
        return std::max(0, std::min(maxNumberOfRetries - retryErrorCount, maxNumberBeforeStop - errorCount));
    }
    // errorCount is left alone, so the limit for the whole run keeps shrinking.
    void ResetRetryErrors() override { retryErrorCount = 0; }
    int GetPauseBeforeRetry() const override { return pauseBeforeRetry; }

    std::string WorkFolder() const override { return workFolder; }
    void FileNotStored(const std::string& path, const std::string& reason = {}) override
    {
        // A file already reported as changed is in the count, so reporting the same path here adds
        // nothing.
        if (std::find(changedWhileRead.begin(), changedWhileRead.end(), path) != changedWhileRead.end()) return;
        ++filesNotStored;
        notStored.push_back(path);
        notStoredReasons.push_back(reason);
    }
    void FileChangedWhileRead(const std::string& path, const std::string& told = {}) override
    {
        ++filesNotStored;
        changedWhileRead.push_back(path);
        // Going through Log also raises warningCount; a text in told replaces the standard one.
        Log(ltWarning, told.empty() ? "\"" + path + "\" changed while it was read" : told);
    }
    std::int64_t FilesNotStored() const override { return filesNotStored; }
    bool DiskSpanned() const override { return diskSpanned; }
    void SetDiskSpanned() override { diskSpanned = true; }

    // ---- Questions for tests ----

    std::vector<std::string> texts(TLogType type) const
    {
        std::vector<std::string> found;
        for (const Line& line : lines)
            if (line.type == type) found.push_back(line.text);
        return found;
    }

    bool logged(TLogType type, const std::string& part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
            return line.type == type && line.text.find(part) != std::string::npos;
        });
    }

    int alertCount(TAlertKind kind) const
    {
        return static_cast<int>(
            std::count_if(alerts.begin(), alerts.end(), [&](const Asked& a) { return a.kind == kind; }));
    }
};

}  // namespace runnertest
