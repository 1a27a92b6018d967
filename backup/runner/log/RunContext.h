#pragma once

// What a running task offers the parts that work for it: storages,
// compressors, encryptors and the program launcher. The worker thread
// implements it; tests use a scripted fake. Every call comes from the
// worker's own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "backup/model/TaskRunnerLinks.h"
#include "backup/runner/log/TaskAlerts.h"
#include "platform/core/DateTime.h"

class TRunContext {
public:
    virtual ~TRunContext() = default;

    // Hands one line to the task's log; lines reach the log in order, and all
    // of them before any alert or the end of the run.
    // ltWarning counts a warning, ltError an error (which uses up a retry).
    virtual void Log(TLogType type, const std::string& text) = 0;
    // The same for a text made for the line; a context may keep it without a copy.
    virtual void Log(TLogType type, std::string&& text) { Log(type, static_cast<const std::string&>(text)); }
    // Asks the user with the buttons given by letters ("CS", "RS", "S") and
    // returns the answer (mrAbort for Stop, mrRetry for Retry), mrNone when
    // the task's settings show no dialog for that event. A Stop answer has
    // set the stop flag on return.
    virtual int Alert(TAlertKind kind, const std::string& buttons, const std::string& text) = 0;

    // The current operation shown in the status bar; total 0 means unknown.
    virtual void SetProgress(const std::string& text, std::uint64_t total) = 0;
    virtual void AddProgress(std::uint64_t bytes) = 0;
    virtual void SetProgressDone(std::uint64_t bytes) = 0;
    // False while a text given now would not be shown before a later one:
    // a caller may then skip making it.
    virtual bool ProgressTextDue() const { return true; }

    // Waits while the run is paused, then answers whether it is stopping.
    virtual bool IsTerminated() = 0;
    virtual void Terminate() = 0;
    // The stop flag itself, for copy loops that poll it between blocks.
    virtual const std::atomic<bool>& TerminatedRef() const = 0;
    // Returns at once unless the run is paused.
    virtual void WaitWhilePaused() = 0;
    // Sleeps up to the given time; returns early when the run stops.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // The local wall-clock time that dated file names are made from.
    virtual platform::TDateTime Now() = 0;

    // Retries left within the task's error budget; never negative.
    virtual int GetRetriesLeft() const = 0;
    virtual void ResetRetryErrors() = 0;
    // Seconds.
    virtual int GetPauseBeforeRetry() const = 0;

    // Threads the run may keep busy at once (itself and its helpers).
    virtual int Workers() const { return 1; }

    // The run's own folder for temporary files, ending in "/"; empty when the
    // run has none.
    virtual std::string WorkFolder() const = 0;

    // A file handed on to be stored was not: its name, its read, its copy,
    // its folder, its version, its archive or its upload failed, or the run
    // stopped before it was in place. Called once per such file by the step
    // that gave up on it; the run's summary leaves the file out, and the
    // file is an error of the run (a line of its own where its step logged
    // no error naming it, with `reason` where the step gives one).
    virtual void FileNotStored(const std::string& path, const std::string& reason = {}) = 0;
    // How many files so far.
    virtual std::int64_t FilesNotStored() const = 0;
    // A file handed on to be stored changed while it was read
    // (SourceReadWhole): its copy does not take its place, and the next run
    // stores it. Told in a warning and counted as not stored, no error; a
    // FileNotStored for it afterwards adds nothing. `told`: the warning
    // where the change was not the file's own (the file at the copy's
    // target changed while the copy was made).
    virtual void FileChangedWhileRead(const std::string& path, const std::string& told = {}) = 0;

    // Set once the user was asked for a new removable disk and answered
    // Retry; obsolete files are then left alone.
    virtual bool DiskSpanned() const = 0;
    virtual void SetDiskSpanned() = 0;
};

// A log line and an alert with the same text; the answer.
inline int LogAndAlert(TRunContext& run, TLogType type, TAlertKind kind, const std::string& text,
                       const std::string& buttons = "CS")
{
    run.Log(type, text);
    return run.Alert(kind, buttons, text);
}

// The system's text for an error code as the runner reports it: errno
// values, and the codes of the copy routine (-1 cancelled, 87 same file,
// 8 out of memory).
inline std::string SysErrorMessage(int code)
{
    switch (code) {
    case -1: return "The operation was cancelled";
    case 8: return "Not enough memory";
    case 87: return "The source and the destination are the same file";
    default: return std::generic_category().message(code);
    }
}

// The error line for a folder that could not be listed.
inline std::string UnreadableFolderText(const std::string& folder, const std::error_code& error)
{
    return "Can't read folder \"" + folder + "\"! (Description: " + SysErrorMessage(error.value())
           + "; System error code: " + std::to_string(error.value()) + ").";
}
