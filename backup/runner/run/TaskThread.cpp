#include "backup/runner/run/TaskThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/RunOutcomes.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/WorkFolderHold.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/LogBatch.h"
#include "backup/runner/run/RASManager.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/DialUp.h"
#include "backup/runner/archive/ExternalCompressor.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/runner/archive/ZipCompressor.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/LogRelay.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "platform/core/MainThread.h"
#include "platform/core/WindowStart.h"

using namespace std::chrono_literals;

namespace {

// Changed on the main thread, or by a worker at its very end when there is
// no event loop; always after the run's task is final.
std::atomic<int> g_runningThreads{0};

std::vector<std::unique_ptr<TTaskThread>>& LiveThreads()
{
    static std::vector<std::unique_ptr<TTaskThread>> threads;
    return threads;
}

}  // namespace

void TTaskThread::LogNow(TTask& task, TLogType type, const std::string& text)
{
    if (task.Logger) task.Logger->Log(type, text);
}

// ---- Parts ----

TRunParts TRunParts::Default()
{
    TRunParts parts;
    parts.storage = [](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
        if (task.DestType == dstLocal) return std::make_unique<TLocalStorage>(task, run);
        if (task.DestType == dstFtp) return std::make_unique<TFtpStorage>(task, run);
        return nullptr;
    };
    parts.compressor = [](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomCompressor> {
        if (task.GetCompressType() == kBuiltinCompressorName) return std::make_unique<TZipCompressor>(task, run);
        return std::make_unique<TExternalCompressor>(task, &run);
    };
    parts.encryptor = [](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomEncryptor> {
        return std::make_unique<TExternalEncryptor>(task, &run);
    };
    return parts;
}

// ---- Construction and end ----

TTaskThread::TTaskThread(TTask& task, const TRunParts& parts)
    : task_(task), logRelay_(std::make_shared<LogRelay>())
{
    // The worker reads the task only; what it reads is fixed here.
    task_.PinSettings(CurrentSettings());
    task_.FillExpandedPaths();

    workers_ = parts.workers > 0 ? parts.workers : RunWorkers();
    if (parts.storage) storage_ = parts.storage(task_, *this);
    if (task_.IsCompressed() && parts.compressor) compressor_ = parts.compressor(task_, *this);
    if (task_.IsEncrypted() && parts.encryptor) encryptor_ = parts.encryptor(task_, *this);
    if (storage_) scan_ = std::make_unique<TSourceScan>(task_, *this, *storage_, compressor_.get(), encryptor_.get(),
                                                      parts.lister, workers_);

    if (task_.Settings()->DisallowSimultaneousBackup && g_runningThreads > 0) {
        LogNow(task_, ltSummary, GetLangString("Waiting for the queue.", "strBackupQueueWaiting"));
        // The other runs end through their end handlers, which are events
        // of this thread: a start before the program's windows has its
        // event loop brought in for them.
        platform::startWindowsNow();
        while (g_runningThreads > 0) {
            if (QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            else
                std::this_thread::sleep_for(5ms);
        }
        LogNow(task_, ltSummary, GetLangString("Queue OK.", "strBackupQueueOK"));
    }
    ++g_runningThreads;
    counted_ = true;
}

TTaskThread::~TTaskThread()
{
    if (worker_.joinable()) {
        Terminate();
        worker_.join();
    }
    // A run that never got to its end (never started, or cut short at
    // program end) still gives its task back.
    ReleaseTask();
    if (counted_) --g_runningThreads;
}

TTaskThread& TTaskThread::Start(std::unique_ptr<TTaskThread> thread, bool suspended)
{
    JoinEndedRuns();
    TTaskThread& self = *thread;
    self.task_.Thread = &self;
    if (suspended) self.pause_.Close();
    LiveThreads().push_back(std::move(thread));
    self.worker_ = std::thread([&self] { self.Body(); });
    return self;
}

void TTaskThread::JoinEndedRuns()
{
    auto& live = LiveThreads();
    std::vector<TTask*> ended;
    for (auto it = live.begin(); it != live.end();) {
        if (!(*it)->endedWithoutLoop_) {
            ++it;
            continue;
        }
        (*it)->worker_.join();
        ended.push_back(&(*it)->task_);
        it = live.erase(it);
    }
    // Last, once the list is left alone: a task may go with this call.
    for (TTask* task : ended) task->RunEnded();
}

void TTaskThread::Body()
{
    Execute();
    // The run's lists are let go here, beside the main thread, not in its
    // end handler: a large tree's take a while to free. The end handler
    // reads none of them and joins the worker before the object goes, so
    // with an event loop they are freed while it delivers the last lines.
    const auto freeLists = [this] {
        sourceFiles_.Clear();
        destinationFiles_.Clear();
        if (storage_) storage_->Indexes().Clear();
    };
    // Before the main thread hears of the end: a run started once this one
    // ended finds both sides free.
    if (storage_) storage_->Indexes().LetGoSides();
    // The worker touches neither `worker_` nor the list of runs: the owner
    // may still be storing the thread when a short run gets here.
    if (platform::callsReachEventLoop()) {
        platform::postToMainThread([this] { ThreadTerminated(); });
        freeLists();
        return;
    }
    freeLists();
    EndRun();
    endedWithoutLoop_ = true;
    --g_runningThreads;
}

void TTaskThread::ThreadTerminated()
{
    EndRun();
    --g_runningThreads;
    if (MainWindowServices* form = VellumkeepMainForm()) form->CheckState();

    worker_.join();
    auto& live = LiveThreads();
    const auto it = std::find_if(live.begin(), live.end(), [this](const auto& t) { return t.get() == this; });
    if (it == live.end()) return;
    TTask& task = task_;
    std::unique_ptr<TTaskThread> self = std::move(*it);
    live.erase(it);
    self.reset();
    // Last: the task may go with this call.
    task.RunEnded();
}

// The end of a run, on the main thread (on the worker without an event
// loop): everything but the running count, which drops after it.
void TTaskThread::EndRun()
{
    DeliverLog(*logRelay_, task_);
    if (terminated_ || errorCount_ > 0) NoteFailedRun(task_.ID);
    if (terminated_) {
        LogNow(task_, ltAborted, {});
    } else {
        LogNow(task_, ltFinished, {});
        Alerter().Alert(task_, akFinish, GetLangString("Task finished.", "strTaskFinish"), "O");
    }
    ReleaseTask();
    task_.ApplyPendingLoad();
    counted_ = false;
}

void TTaskThread::ReleaseTask()
{
    if (taskReleased_) return;
    taskReleased_ = true;
    // Whatever is left in the work folder goes with it: no later run would take it.
    if (!workFolder_.empty()) ReleaseWorkFolder(workFolder_, workHold_);
    if (task_.Thread == this) task_.Thread = nullptr;
    task_.UnpinSettings();
    task_.Running = false;
}

int RunningThreadCount()
{
    return g_runningThreads;
}

// ---- Pause ----

void TTaskThread::SetSuspended(bool suspended)
{
    if (suspended)
        pause_.Close();
    else
        pause_.Open();
}

bool TTaskThread::IsSuspended() const
{
    return pause_.IsClosed();
}

int RunWorkers()
{
    constexpr int kMostHelpers = 4;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return 1 + std::min(kMostHelpers, cores);
}

