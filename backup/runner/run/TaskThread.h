#pragma once

// One run of one task on a worker thread of its own: log on as the task's
// user, dial, run the before-program, open the storage, load the index,
// scan the sources and store what they hold, handle obsolete files, save
// the index, close, run the after-program and write the summary. A
// synchronise run scans the destination back into the source as well.
//
// Threads: the object is made and ended on the main thread; its body runs
// on the worker. The worker reaches the main thread only through
// platform/core/MainThread.h: log lines and status-bar refreshes are queued
// in order without waiting, alerts that need an answer wait for it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/model/TaskRunnerLinks.h"
#include "backup/runner/log/ChangingFiles.h"
#include "backup/runner/log/RunContext.h"
#include "backup/runner/run/DialUp.h"
#include "backup/runner/run/PauseGate.h"
#include "backup/runner/scan/SourceScan.h"
#include "backup/runner/storage/Storage.h"

class TCustomCompressor;
class TCustomEncryptor;
class TTask;

// What a run is made of, by the task's settings. A part that cannot be made
// for the task is none, and the run then ends with an error line.
struct TRunParts {
    std::function<std::unique_ptr<TCustomStorage>(TTask&, TRunContext&)> storage;
    std::function<std::unique_ptr<TCustomCompressor>(TTask&, TRunContext&)> compressor;
    std::function<std::unique_ptr<TCustomEncryptor>(TTask&, TRunContext&)> encryptor;
    // How the scans list folders; empty for the system's listing.
    TFolderLister lister;
    // Threads a scan may use (itself and helpers reading and copying
    // ahead); 0 takes the machine's number, RunWorkers().
    int workers = 0;

    // A local folder gives the local storage, an FTP server the FTP
    // storage; the other destination kinds have none here yet. "BUILTIN"
    // gives the built-in ZIP compressor, every other compressor name the
    // external archiver, and an encrypting task the external encryptor.
    static TRunParts Default();
};

class TTaskThread final : public TRunContext, public TaskThreadView {
public:
    // Main thread. Pins the settings of the run, makes its parts and, when
    // simultaneous runs are not allowed, first waits for the other runs to
    // end while the main thread's events go on. The body does not start yet.
    explicit TTaskThread(TTask& task, const TRunParts& parts = TRunParts::Default());
    // Stops and joins a body that still runs; never while the worker may be
    // waiting for the main thread.
    ~TTaskThread() override;
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;

    // Main thread. Stores the thread in its task and starts the body, held
    // at the pause gate from the start when `suspended`. The list of runs
    // then owns the thread. Once the body has returned, the end of the run
    // (final lines, the finish alert, the task's state, a load that waited,
    // then the running count) is handed over in one place: to the main
    // thread's event loop, whose end handler joins the worker and frees the
    // object; without an application object the worker ends the run itself
    // and never frees itself: the next Start or JoinEndedRuns joins it.
    static TTaskThread& Start(std::unique_ptr<TTaskThread> thread, bool suspended);
    // Joins and frees every run that ended without an event loop. The
    // thread that starts runs calls it (Start does too).
    static void JoinEndedRuns();

    // Main thread: pause and resume. A paused worker holds at its next look
    // at the stop flag.
    void SetSuspended(bool suspended) override;

    // ---- TaskThreadView ----
    std::string ProgressText() const override;
    std::uint64_t ProgressDone() const override;
    std::uint64_t ProgressTotal() const override;
    bool IsSuspended() const override;

    // ---- TRunContext (worker thread, except Terminate) ----
    void Log(TLogType type, const std::string& text) override;
    int Alert(TAlertKind kind, const std::string& buttons, const std::string& text) override;
    void SetProgress(const std::string& text, std::uint64_t total) override;
    void AddProgress(std::uint64_t bytes) override;
    void SetProgressDone(std::uint64_t bytes) override;
    bool ProgressTextDue() const override { return !refreshQueued_->load(std::memory_order_relaxed); }
    bool IsTerminated() override;
    // Any thread: sets the stop flag and opens the pause gate.
    void Terminate() override;
    const std::atomic<bool>& TerminatedRef() const override { return terminated_; }
    void WaitWhilePaused() override;
    void Sleep(std::chrono::milliseconds duration) override;
    platform::TDateTime Now() override;
    int GetRetriesLeft() const override;
    void ResetRetryErrors() override;
    int GetPauseBeforeRetry() const override;
    std::string WorkFolder() const override { return workFolder_; }
    int Workers() const override { return workers_; }
    void FileNotStored(const std::string& path, const std::string& reason = {}) override;
    std::int64_t FilesNotStored() const override { return filesNotStored_; }
    void FileChangedWhileRead(const std::string& path, const std::string& told = {}) override;
    bool DiskSpanned() const override { return diskSpanned_; }
    void SetDiskSpanned() override { diskSpanned_ = true; }

private:
    struct LogRelay;

    void Execute();
    void RunTask();
    void SetPriority();
    void LogonTaskUser();
    bool HasParts();
    void BeforeRun();
    void AfterRun();
    void DialUp();
    void RunProgram(bool before);
    void RunBackup();
    void RunSynchronize();
    void SaveForwardIndex();
    // Both indexes of a synchronise run; `whole`: the run met every file,
    // so entries it did not meet go. Unlogged between the passes.
    void SaveSyncIndexes(bool whole, bool logged = true);
    void ScanSources();
    void CountSourcesNotStored();
    void LogSummary();
    void Body();
    void ThreadTerminated();
    void EndRun();
    void ReleaseTask();
    void RefreshStatusBar();
    static void DeliverLog(LogRelay& relay, TTask& task);
    // A line from the main thread, straight into the task's log.
    static void LogNow(TTask& task, TLogType type, const std::string& text);

    TTask& task_;
    std::unique_ptr<TCustomStorage> storage_;
    int workers_ = 1;
    std::unique_ptr<TCustomCompressor> compressor_;
    std::unique_ptr<TCustomEncryptor> encryptor_;
    std::unique_ptr<TSourceScan> scan_;
    TFilesList sourceFiles_;
    TFilesList destinationFiles_;
    TRunTotals sourceTotals_;
    TRunTotals destinationTotals_;

    // Log lines on their way to the main thread, handed over in batches.
    std::shared_ptr<LogRelay> logRelay_;

    mutable std::mutex progressMutex_;
    std::string progressText_;
    std::atomic<std::uint64_t> progressDone_{0};
    std::atomic<std::uint64_t> progressTotal_{0};
    // Set while a status-bar refresh waits in the main thread's queue.
    std::shared_ptr<std::atomic<bool>> refreshQueued_ = std::make_shared<std::atomic<bool>>(false);

    // Worker only.
    int errorCount_ = 0;
    int retryErrorCount_ = 0;
    int warningCount_ = 0;
    std::int64_t filesNotStored_ = 0;
    // The last error lines since the last file left out: whether one named it.
    std::deque<std::string> errorsSinceNotStored_;
    std::set<std::string> changedWhileRead_;  // told, and not stored
    TChangingFiles changing_;  // and how many runs in a row did so
    bool diskSpanned_ = false;
    std::string workFolder_;
    platform::UniqueFd workHold_;  // the run's mark in the work folder, locked

    std::atomic<bool> terminated_{false};
    TPauseGate pause_;
    bool counted_ = false;        // in RunningThreadCount
    bool taskReleased_ = false;   // the task's run state is final
    std::atomic<bool> endedWithoutLoop_{false};  // the owner may join the worker
    std::thread worker_;
};

// The threads a run's scan uses: itself and up to four helpers, never more
// helpers than the machine has cores. The CPU setting is their priority
// (the helpers inherit the worker's), not their number.
int RunWorkers();

// Worker threads made and not yet ended. Changed on the main thread (by the
// worker itself at its very end when there is no event loop), always after
// the task's state is final.
int RunningThreadCount();
