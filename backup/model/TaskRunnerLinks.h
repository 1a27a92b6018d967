#pragma once

// What the task holds of the parts the runner builds: the worker thread of
// the current run, as the task and the main window read it, and the task's
// logger. The runner implements both; the model only calls them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TTask;

// The running worker. Its progress is written by the worker and read by
// the main thread, so implementations return copies taken under their own
// guard.
class TaskThreadView {
public:
    virtual ~TaskThreadView() = default;
    virtual std::string ProgressText() const = 0;
    virtual std::uint64_t ProgressDone() const = 0;
    virtual std::uint64_t ProgressTotal() const = 0;
    virtual bool IsSuspended() const = 0;
    // Main thread: ask the run to end at its next look at the stop flag.
    virtual void Terminate() = 0;
    // Main thread: hold the run at its pause gate, or let it go on.
    virtual void SetSuspended(bool suspended) = 0;
};

enum TLogType : std::uint8_t {
    ltStarted,
    ltFinished,
    ltAborted,
    ltSummary,
    ltFile,
    ltSkipping,
    ltWarning,
    ltError,
    ltFtp,
    ltConsole,
    ltFolder,
    ltDiskSpan,
};

// The task's log; called on the main thread only.
class TaskLogSink {
public:
    virtual ~TaskLogSink() = default;
    virtual void Log(TLogType type, const std::string& text) = 0;
    // Empties the log file when it has reached the task's size limit; run once
    // per task when the program loads its tasks, not whenever a logger is made.
    virtual void TrimAtProgramStart() = 0;
};

// The line every run ends with, an aborted one too: what it stored, and its
// error and warning lines.
std::string RunSummaryText(std::int32_t folders, std::int32_t files, std::uint64_t bytes, int errors, int warnings);

// The runner installs the factory at program start, before any task is
// made; a task made while none is installed has no logger. Returns the
// factory before.
using TaskLogSinkFactory = std::function<std::unique_ptr<TaskLogSink>(TTask&)>;
TaskLogSinkFactory SetTaskLogSinkFactory(TaskLogSinkFactory factory);
std::unique_ptr<TaskLogSink> MakeTaskLogSink(TTask& task);

// What a task's start needs of the runner: the alert dialog and a new
// worker. The runner installs them at program start; until then a start
// raises no alert and fails before the worker exists.
class TaskRunServices {
public:
    virtual ~TaskRunServices() = default;
    // The alert of a start (event 0) or of a failed validation (event 5);
    // the button pressed, 0 when no dialog was wanted.
    virtual int Alert(TTask& task, int event, const std::string& text, const std::string& buttons) = 0;
    // Makes the run's worker and starts it, held at its pause gate when
    // `suspended`. Sets the task's Thread; throws when the worker cannot be made.
    virtual void StartWorker(TTask& task, bool suspended) = 0;
};

// Installs the services (null: none) and returns the ones before.
std::shared_ptr<TaskRunServices> InstallTaskRunServices(std::shared_ptr<TaskRunServices> services);
std::shared_ptr<TaskRunServices> CurrentTaskRunServices();
