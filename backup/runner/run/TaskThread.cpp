#include "backup/runner/run/TaskThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <utility>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/RunOutcomes.h"
#include "backup/model/TaskSecrets.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/WorkFolderHold.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/LogBatch.h"
#include "backup/runner/run/RASManager.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/DialUp.h"
#include "backup/runner/archive/ExternalCompressor.h"
#include "backup/runner/archive/ZipCompressor.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/runner/run/ExternalProgramRun.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "platform/core/MainThread.h"
#include "platform/core/WindowStart.h"
#include "platform/dialup/DialUpService.h"
#include "platform/logon/UserLogon.h"

using localstorage::Fixed;
using localstorage::Message;
using localstorage::NameOf;
using localstorage::RemoveWorkFile;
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

std::unique_ptr<platform::dialup::DialUpService> g_dialUpService;
std::unique_ptr<TRASManager> g_rasManager;

// A line from the main thread, straight into the task's log.
void LogNow(TTask& task, TLogType type, const std::string& text)
{
    if (task.Logger) task.Logger->Log(type, text);
}

std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

const char* DestTypeName(TDestType type)
{
    switch (type) {
    case dstLocal: return "Local";
    case dstFtp: return "FTP";
    case dstCdDvd: return "CD/DVD";
    case dstEmail: return "E-mail";
    }
    return "?";
}

// Settings a task holds that this kind of run cannot honour (the task
// dialog does not offer them together, but older and imported tasks may
// hold them): named once per run rather than dropped in silence.
std::string SettingsNotUsed(const TTask& task, const TCustomCompressor* compressor)
{
    std::vector<std::string> unused;
    // Said so that nobody takes the archives for protected ones.
    if (task.IsCompressed() && compressor && !task.GetCompressPassword().empty() && !compressor->TakesPassword())
        unused.push_back("the archive password (the archiver \"" + task.GetCompressType() +
                         "\" takes none: its archives are not protected)");
    if (task.TaskAction == taSynchronize) {
        if (task.CryptUse) unused.push_back("encryption (a synchronise run stores plain copies)");
        if (task.CompressUse) unused.push_back("compression (a synchronise run stores plain copies)");
    }
    if (task.VersionsKeepType != vkNone) {
        if (!task.CanKeepVersions())
            unused.push_back("old versions (kept only for copies of a backup that are not compressed)");
        else if (task.IsEncrypted())
            unused.push_back("old versions (not kept for encrypted copies)");
    }
    if (task.DeleteKind != adkLeave && !task.CanProcessObsolete())
        unused.push_back("obsolete files (handled only for copies of a backup that are not compressed)");
    std::string text;
    for (const std::string& one : unused) text += (text.empty() ? "" : "; ") + one;
    return text;
}

// How long a status-bar refresh gathers progress before it shows it.
constexpr std::chrono::milliseconds kStatusBarDelay{50};
// How long log lines gather before they go to the log together, and how
// many go without waiting for that: the main thread keeps pace with a fast
// run instead of taking most of its lines at the end.
constexpr std::chrono::milliseconds kLogDelay{20};
constexpr std::size_t kLogBatchLines = 1000;

// Nice steps from the program's own for the levels idle, lowest, below
// normal, normal, above normal, highest and time-critical.
constexpr int kNiceSteps[] = {19, 10, 5, 0, -5, -10, -20};

}  // namespace

struct TTaskThread::LogRelay {
    std::mutex mutex;
    TLogBatch lines;  // filled by the run
    TLogBatch spare;  // the batch delivered last, emptied: filled next
    bool scheduled = false;  // a delivery waits on the main thread
    bool full = false;       // one waits that a full batch asked for
};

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

// ---- Progress ----

std::string TTaskThread::ProgressText() const
{
    std::lock_guard lock(progressMutex_);
    return progressText_;
}

std::uint64_t TTaskThread::ProgressDone() const
{
    return progressDone_;
}

std::uint64_t TTaskThread::ProgressTotal() const
{
    return progressTotal_;
}

void TTaskThread::SetProgress(const std::string& text, std::uint64_t total)
{
    {
        std::lock_guard lock(progressMutex_);
        if (text == progressText_ && progressDone_ == 0 && total == progressTotal_) return;
        progressText_ = text;
        progressDone_ = 0;
        progressTotal_ = total;
    }
    RefreshStatusBar();
}

void TTaskThread::AddProgress(std::uint64_t bytes)
{
    if (bytes == 0) return;
    progressDone_ += bytes;
    RefreshStatusBar();
}

void TTaskThread::FileNotStored(const std::string& path, const std::string& reason)
{
    if (changedWhileRead_.contains(path)) return;
    ++filesNotStored_;
    // A file the run was asked to store and did not is an error of the run,
    // whatever its road said of it: a scheduled run is judged by its status.
    // A stopped run is one already. Lines quote the paths they name, so a
    // line about "/s/a.txt.bak" does not name "/s/a.txt".
    const std::string quoted = "\"" + path + "\"";
    const bool named = std::any_of(errorsSinceNotStored_.begin(), errorsSinceNotStored_.end(),
                                   [&](const std::string& text) { return text.find(quoted) != std::string::npos; });
    if (!named && !terminated_)
        Log(ltError, reason.empty() ? Fixed("\"%s\" was not stored.", {path})
                                    : Fixed("\"%s\" was not stored: %s.", {path, reason}));
    errorsSinceNotStored_.clear();
}

void TTaskThread::FileChangedWhileRead(const std::string& path)
{
    if (!changedWhileRead_.insert(path).second) return;
    ++filesNotStored_;
    Log(ltWarning, Fixed("\"%s\" changed while it was read: it is not stored this time, the next run stores it.",
                         {path}));
}

void TTaskThread::SetProgressDone(std::uint64_t bytes)
{
    if (progressDone_.exchange(bytes) == bytes) return;
    RefreshStatusBar();
}

void TTaskThread::RefreshStatusBar()
{
    // One refresh waits at a time and runs a moment later with the values of
    // then, so a run over many small files does not flood the main thread.
    if (refreshQueued_->exchange(true)) return;
    platform::postToMainThreadAfter(kStatusBarDelay, [queued = refreshQueued_] {
        queued->store(false);
        if (MainWindowServices* form = VellumkeepMainForm()) form->UpdateStatusBar();
    });
}

// ---- Run context ----

void TTaskThread::Log(TLogType type, const std::string& text)
{
    if (type == ltWarning) ++warningCount_;
    if (type == ltError) {
        ++errorCount_;
        ++retryErrorCount_;
        // A step names the file it gives up on in its last lines.
        constexpr std::size_t kErrorsKept = 8;
        if (errorsSinceNotStored_.size() == kErrorsKept) errorsSinceNotStored_.pop_front();
        errorsSinceNotStored_.push_back(text);
    }
    bool deliver = false;
    bool full = false;
    {
        std::lock_guard lock(logRelay_->mutex);
        logRelay_->lines.Add(type, text);
        deliver = !std::exchange(logRelay_->scheduled, true);
        full = logRelay_->lines.Size() >= kLogBatchLines && !std::exchange(logRelay_->full, true);
    }
    if (full)
        platform::postToMainThread([relay = logRelay_, task = &task_] { DeliverLog(*relay, *task); });
    else if (deliver)
        platform::postToMainThreadAfter(kLogDelay, [relay = logRelay_, task = &task_] { DeliverLog(*relay, *task); });
}

// Every line queued so far, in order. Alerts and the end handler deliver
// first, so nothing they show or write overtakes an earlier line. The
// delivered batch goes back to the run emptied, to be filled again.
void TTaskThread::DeliverLog(LogRelay& relay, TTask& task)
{
    TLogBatch lines;
    {
        std::lock_guard lock(relay.mutex);
        std::swap(lines, relay.lines);
        std::swap(relay.lines, relay.spare);
        relay.scheduled = false;
        relay.full = false;
    }
    if (!lines.Empty()) {
        if (TTaskLogger* logger = TaskLoggerOf(task)) {
            logger->LogLines(lines);
        } else {
            for (const auto [type, text] : lines) LogNow(task, type, std::string(text));
        }
    }
    lines.Clear();
    std::lock_guard lock(relay.mutex);
    relay.spare = std::move(lines);
}

int TTaskThread::Alert(TAlertKind kind, const std::string& buttons, const std::string& text)
{
    // Most events show no dialog; those need no trip to the main thread.
    if (!Alerter().IsDialogWanted(task_, kind)) return mrNone;
    int answer = mrNone;
    platform::runInMainThread([&] {
        DeliverLog(*logRelay_, task_);
        answer = Alerter().Alert(task_, kind, text, buttons);
    });
    if (answer == mrAbort) Terminate();
    return answer;
}

bool TTaskThread::IsTerminated()
{
    pause_.Wait();
    return terminated_;
}

void TTaskThread::Terminate()
{
    terminated_ = true;
    pause_.Release();
}

void TTaskThread::WaitWhilePaused()
{
    pause_.Wait();
}

void TTaskThread::Sleep(std::chrono::milliseconds duration)
{
    pause_.SleepFor(duration);
}

platform::TDateTime TTaskThread::Now()
{
    return platform::now();
}

int TTaskThread::GetRetriesLeft() const
{
    return std::max(0, std::min(task_.MaxNumberOfRetries - retryErrorCount_, task_.MaxNumberBeforeStop - errorCount_));
}

void TTaskThread::ResetRetryErrors()
{
    retryErrorCount_ = 0;
}

int TTaskThread::GetPauseBeforeRetry() const
{
    return task_.PauseBeforeRetry;
}

// ---- Thread body ----

void TTaskThread::Execute()
{
    SetPriority();
    // Under Global Suspend the run starts held.
    pause_.Wait();
    RunTask();
    // A run that stopped says as well what it stored until then.
    LogSummary();
}

void TTaskThread::RunTask()
{
    try {
        // Nothing is logged in to, zipped or encrypted with a password that is
        // still another computer's sealed text.
        if (const auto unopened = UnopenedTaskSecrets(task_); !unopened.empty()) {
            for (const std::string& line : unopened) Log(ltError, line);
            Terminate();
            return;
        }
        LogonTaskUser();
        // A failed log-on must not dial or run programs as the wrong user.
        if (IsTerminated() || !HasParts()) return;
        switch (task_.TaskAction) {
        case taSynchronize: RunSynchronize(); break;
        case taBackup:
        case taMove: RunBackup(); break;
        }
    } catch (const TFilterError& e) {
        // Matching cannot go on; obsolete files and the index stay untouched.
        Log(ltError, e.what());
        Terminate();
    } catch (const std::exception& e) {
        Log(ltError, Fixed("Unexpected error: %s.", {e.what()}));
        Terminate();
    }
}

void TTaskThread::SetPriority()
{
    const unsigned level = task_.Settings()->CpuPerformance;
    if (level >= std::size(kNiceSteps)) return;
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    const int wanted = std::clamp(current + kNiceSteps[level], -20, 19);
    // Lowering always works; a raise the system refuses leaves the priority.
    if (wanted != current) ::setpriority(PRIO_PROCESS, thread, wanted);
}

void TTaskThread::LogonTaskUser()
{
    if (!task_.AuthUser.empty()) {
        const platform::logon::LogonResult result =
            platform::logon::currentUserLogon()->logOnThread(task_.AuthUser, task_.AuthPassword);
        if (!result.ok) {
            Log(ltError, Message("Login failed! %s.", "strLogonUserLoginFailed", {result.message}));
            Terminate();
            return;
        }
        Log(ltSummary, Message("Task thread is now running as \"%s\".", "strLogonUserSuccess", {task_.AuthUser}));
    }

    const auto settings = task_.Settings();
    std::error_code error;
    workFolder_ = GetWorkFolder(settings->TempDirDefault, settings->TempDirCustom, error);
    if (workFolder_.empty()) {
        // Without it archives and index files would land in the current folder.
        Log(ltError, Fixed("Unable to create the work folder (Description: %s; System error code: %d).",
                           {error.message(), Number(error.value())}));
        Terminate();
        return;
    }
    workHold_ = HoldWorkFolder(workFolder_);
    // What runs killed before their end left there (encrypted files made
    // ahead, archives) would stay for ever.
    RemoveLeftWorkFolders(workFolder_);
}

bool TTaskThread::HasParts()
{
    std::string missing;
    if (!storage_)
        missing = Fixed("No storage for the destination type \"%s\".", {DestTypeName(task_.DestType)});
    else if (task_.IsCompressed() && !compressor_)
        missing = Fixed("Compressor \"%s\" is not available.", {task_.GetCompressType()});
    else if (task_.IsEncrypted() && !encryptor_)
        missing = Fixed("Encryptor \"%s\" is not available.", {task_.GetCryptType()});
    // A missing program would fail every file on its own; it is said once.
    if (missing.empty() && compressor_) missing = compressor_->MissingProgram();
    if (missing.empty() && encryptor_) missing = encryptor_->MissingProgram();
    if (missing.empty()) return true;
    Log(ltError, missing);
    Terminate();
    return false;
}

// ---- Before and after ----

void TTaskThread::BeforeRun()
{
    DialUp();
    RunProgram(true);
}

void TTaskThread::AfterRun()
{
    RunProgram(false);
}

void TTaskThread::DialUp()
{
    const std::string entry = task_.GetDialEntry();
    if (TRASManager* manager = GlobalRASManager()) {
        DialUpForRun(*manager, entry, *this);
        return;
    }
    if (entry.empty() || entry.front() == '[' || entry == GetLangString("[none]", "strRasNoneSelected")) return;
    Log(ltError, Message("Can't connect to %s.", "strBackupRasConnectingError", {entry}));
}

void TTaskThread::RunProgram(bool before)
{
    if (!(before ? task_.GetRunBefore() : task_.GetRunAfter())) return;
    const std::string commandLine = before ? task_.GetBeforeProgramName() : task_.GetAfterProgramName();
    const bool wait = before ? task_.GetBeforeWaitProgram() : task_.GetAfterWaitProgram();
    int exitCode = 0;
    int systemError = -1;
    if (RunExternalProgram(&task_, this, commandLine, wait, exitCode, systemError)) return;
    if (exitCode != 0) {
        Log(ltWarning, Message("Command executed, but abnormal exit code returned: %d.",
                               "strExternalLaunchAbnormalExitCode", {Number(exitCode)}));
    } else {
        Log(ltError, Message("Unable to execute external program \"%s\". (Description: %s; System error code: %d).",
                             "strExecuteProgramError",
                             {commandLine, SysErrorMessage(systemError), Number(systemError)}));
    }
}

// ---- Runs ----

void TTaskThread::ScanSources()
{
    sourceTotals_ = {};
    const std::string caption = GetLangString("Reading Source Files", "strTaskProgressReadingSource");
    for (int i = 0; i < task_.GetSourceFoldersCount(); ++i)
        scan_->ScanSource(task_.GetSourceFolder(i), sourceFiles_, TIndexSide::Forward, caption, sourceTotals_,
                          task_.GetSourceIncludeSubfolders(i));
}

// The destination could not be had: each file the scan would have handed
// on is one the run did not store. Only listed, through the scan's rules.
void TTaskThread::CountSourcesNotStored()
{
    // A file under two source folders is one file.
    std::unordered_set<std::string> met;
    const bool several = task_.GetSourceFoldersCount() > 1;
    for (int i = 0; i < task_.GetSourceFoldersCount(); ++i)
        filesNotStored_ += scan_->CountFiles(task_.GetSourceFolder(i), task_.GetSourceIncludeSubfolders(i),
                                             several ? &met : nullptr);
}

void TTaskThread::RunBackup()
{
    const bool singleArchive = task_.IsCompressed() && !task_.GetCompressSeparate();
    const TIndexSide forward = TIndexSide::Forward;

    BeforeRun();
    if (IsTerminated()) return;
    if (!storage_->Open()) return CountSourcesNotStored();
    if (IsTerminated()) return;
    if (const std::string unused = SettingsNotUsed(task_, compressor_.get()); !unused.empty())
        Log(ltWarning, Fixed("This run does not use these settings of the task: %s.", {unused}));

    // The first source folder is read ahead while the index loads.
    if (!singleArchive && task_.GetSourceFoldersCount() > 0)
        scan_->ReadAheadOf(task_.GetSourceFolder(0), forward, task_.GetSourceIncludeSubfolders(0));
    storage_->Indexes().LoadForBackup(workFolder_);

    SetProgress(GetLangString("Copying", "strTaskProgressCopying"), 0);
    if (IsTerminated()) return;
    if (singleArchive) Log(ltSummary, GetLangString("Preparing file list...", "strTaskCompressPrepairList"));
    if (IsTerminated()) return;

    ScanSources();
    // A move's sources stored file by file whose batch is not deleted yet;
    // a stopped run's too, since their copies are whole.
    storage_->DeleteStoredSources();
    if (IsTerminated()) {
        storage_->Indexes().SaveForStoppedBackup(workFolder_, sourceTotals_.StoredFiles + sourceTotals_.StoredFolders);
        return;
    }

    if (singleArchive) {
        Log(ltSummary, Message("File list done (%d files, %d folders, %d bytes)!", "strTaskCompressPrepairListDone",
                               {Number(sourceTotals_.Files), Number(sourceTotals_.Folders),
                                Number(static_cast<std::int64_t>(sourceTotals_.Bytes))}));
    }
    if (sourceTotals_.Files == 0) {
        Log(ltWarning, GetLangString("Source files list is empty (check \"Task Properties -> File Filters\" "
                                     "settings). Nothing to do!",
                                     "strBackupSourceNoFiles"));
    } else if (singleArchive) {
        StoreSingleArchive();
    }

    if (IsTerminated()) return SaveForwardIndex();
    storage_->DeleteObsoleteFiles(forward);
    if (IsTerminated()) return SaveForwardIndex();

    SaveForwardIndex();
    if (IsTerminated()) return;

    storage_->Close();
    AfterRun();
}

void TTaskThread::SaveForwardIndex()
{
    storage_->Indexes().SaveForBackup(workFolder_);
}

void TTaskThread::StoreSingleArchive()
{
    std::string archive = workFolder_ + NameOf(task_.GetCompressFilename());
    std::vector<bool> stored;
    // A file changed since the scan looked at it is read anew by the next run.
    const auto looks = scan_->ArchivedLooks();
    compressor_->SetLookedAt([&looks](const std::string& file) -> std::optional<TFileFacts> {
        const auto found = looks.find(file);
        return found == looks.end() ? std::nullopt : std::optional<TFileFacts>(found->second);
    });
    const bool compressed = compressor_->CompressFiles(sourceFiles_, archive, stored);
    compressor_->SetLookedAt({});
    if (!compressed) {
        Log(ltError, GetLangString("Error compressing files!", "strTaskCompressError"));
        RemoveWorkFile(archive);
        scan_->SettleArchive(nullptr, sourceTotals_);
        return;
    }
    stored.resize(sourceFiles_.Count(), false);
    // What the archive left out was not stored (a kept empty folder is no file).
    std::vector<std::string> leftOut;
    for (std::size_t i = 0; i < sourceFiles_.Count(); ++i)
        if (!stored[i] && !sourceFiles_[i].ends_with('/')) leftOut.push_back(sourceFiles_[i]);
    // A move's archive that would hold no file is not added.
    if (task_.TaskAction == taMove && std::find(stored.begin(), stored.end(), true) == stored.end()) {
        for (const std::string& file : leftOut) FileNotStored(file, compressor_->LeftOutReason(file));
        RemoveWorkFile(archive);
        scan_->SettleArchive(nullptr, sourceTotals_);
        return;
    }
    // A file left out keeps the copy the archive this one replaces holds:
    // carried over into this one, or, where the compressor cannot carry
    // entries, in that archive, kept as it is beside this one.
    const bool carries = compressor_->CarriesOver();
    const std::vector<std::string> carried =
        leftOut.empty() || !carries ? std::vector<std::string>() : CarryOver(archive, leftOut);
    const auto held = [this](const std::string& file) { return StoredBefore(file); };
    const bool kept = !carries && std::any_of(leftOut.begin(), leftOut.end(), held)
                      && storage_->KeepReplacedArchive(task_.IsEncrypted());
    for (const std::string& file : leftOut) {
        std::string reason = compressor_->LeftOutReason(file);
        const char* keeps = std::find(carried.begin(), carried.end(), file) != carried.end()
                                ? "the archive keeps its copy from an earlier run"
                            : kept && held(file) ? "the earlier archive keeps its copy and stays beside this run's"
                                                 : nullptr;
        if (keeps) reason += std::string(reason.empty() ? "" : "; ") + keeps;
        FileNotStored(file, reason);
    }

    const std::string work = archive;
    bool done = false;
    if (task_.IsEncrypted()) {
        std::string encrypted = workFolder_ + NameOf(archive) + "." + task_.GetEncryptorExtension();
        const std::string encryptedWork = encrypted;
        done = encryptor_->Encrypt(archive, encrypted) && storage_->StoreSingleArchiveEncrypted(encrypted);
        RemoveWorkFile(encryptedWork);
    } else {
        done = storage_->StoreSingleArchive(archive);
    }
    // A store that failed left the archive in the work folder.
    RemoveWorkFile(work);
    scan_->SettleArchive(done ? &stored : nullptr, sourceTotals_);
    if (done) scan_->DeleteSources(sourceFiles_, stored);
}

bool TTaskThread::StoredBefore(const std::string& file)
{
    // Without an index nothing tells: an earlier archive may hold it.
    if (!storage_->IndexLoaded(TIndexSide::Forward)) return true;
    return storage_->FindIndexItem(storage_->DestinationPath(file), TIndexSide::Forward) != nullptr;
}

std::vector<std::string> TTaskThread::CarryOver(const std::string& archive, const std::vector<std::string>& files)
{
    const bool encrypted = task_.IsEncrypted();
    std::string earlier;
    bool copied = false;
    if (!storage_->FetchReplacedArchive(encrypted, earlier, copied)) return {};
    const std::string fetched = copied ? earlier : std::string();
    std::string plain;
    if (encrypted) {
        plain = workFolder_ + "replaced-" + NameOf(archive);
        const std::string decrypted = plain;
        if (!encryptor_ || !encryptor_->Decrypt(earlier, plain)) {
            for (const std::string& left : {fetched, decrypted}) RemoveWorkFile(left);
            return {};
        }
        earlier = plain;
    }
    std::vector<std::string> carried = compressor_->CarryOver(archive, earlier, files);
    for (const std::string& left : {fetched, plain}) RemoveWorkFile(left);
    return carried;
}

void TTaskThread::RunSynchronize()
{
    const TIndexSide backward = TIndexSide::Backward;
    TRunIndex& index = storage_->Indexes();

    // Nothing can be read back from a server: synchronising with one would
    // overwrite its changes with older copies. Refused as the task window
    // refuses the pair, before anything is touched.
    if (task_.DestType == dstFtp) {
        Log(ltError, GetLangString("Synchronization is possible only with local or LAN destination folder.",
                                   "strTaskPropChangeImpossibleMustBeLocalOrLan"));
        Terminate();
        return;
    }

    BeforeRun();
    if (IsTerminated()) return;
    if (!storage_->Open()) return CountSourcesNotStored();
    if (IsTerminated()) return;
    if (const std::string unused = SettingsNotUsed(task_, compressor_.get()); !unused.empty())
        Log(ltWarning, Fixed("This run does not use these settings of the task: %s.", {unused}));

    // The source folder is read ahead while the indexes load: helpers only
    // read, and what the journals resume touches index files alone.
    if (task_.GetSourceFoldersCount() > 0)
        scan_->ReadAheadOf(task_.GetSourceFolder(0), TIndexSide::Forward, task_.GetSourceIncludeSubfolders(0));
    index.LoadForSync(workFolder_);
    // What a run that ended before it saved an index recorded since lies in
    // a journal beside it.
    index.ResumeJournals();

    // A destination synchronised before that cannot be read now (an
    // unmounted share) is not a new, empty one: nothing is made or judged.
    std::error_code unreadable;
    if (index.Loaded(backward) && !CanListFolder(task_.GetDestinationFolder(-1), &unreadable)) {
        Log(ltError, UnreadableFolderText(task_.GetDestinationFolder(-1), unreadable));
        Terminate();
        return;
    }
    // Saved now, so that the journals can go.
    index.SaveResumed(workFolder_);

    const std::string toDestination =
        GetLangString("Synchronizing (source --> destination)", "strTaskProgressSynchonizingDst");
    Log(ltSummary, toDestination);
    SetProgress(toDestination, 0);
    if (IsTerminated()) return;

    ScanSources();
    // A stopped run records what it carried, as a whole one does: without
    // that, what it carried and the user deleted since would come back.
    if (IsTerminated()) return SaveSyncIndexes(false);
    // And what the first pass carried is on record before the second
    // starts, for a run killed during it.
    SaveSyncIndexes(false, false);

    const std::string toSource =
        GetLangString("Synchronizing (destination --> source)", "strTaskProgressSynchonizingSrc");
    Log(ltSummary, toSource);
    SetProgress(toSource, 0);
    if (IsTerminated()) return SaveSyncIndexes(false);

    destinationTotals_ = {};
    scan_->ScanSource(task_.GetDestinationFolder(-1), destinationFiles_, backward,
                      GetLangString("Reading Destination Files", "strBackupProgressReadingDestination"),
                      destinationTotals_, task_.GetSourceIncludeSubfolders(0));
    if (IsTerminated()) return SaveSyncIndexes(false);

    SaveSyncIndexes(true);
    if (IsTerminated()) return;

    storage_->Close();
    AfterRun();
}

void TTaskThread::SaveSyncIndexes(bool whole, bool logged)
{
    storage_->Indexes().SaveForSync(workFolder_, whole, logged);
}

// Also after a run that stopped: what it stored until then.
void TTaskThread::LogSummary()
{
    // A synchronise run counts what both passes carried over.
    const TRunTotals& back = destinationTotals_;
    if (filesNotStored_ > 0) Log(ltSummary, Fixed("Files not stored: %s.", {Number(filesNotStored_)}));
    Log(ltSummary, RunSummaryText(sourceTotals_.StoredFolders + back.StoredFolders,
                                  sourceTotals_.StoredFiles + back.StoredFiles,
                                  sourceTotals_.StoredBytes + back.StoredBytes, errorCount_, warningCount_));
}

int RunWorkers()
{
    constexpr int kMostHelpers = 4;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return 1 + std::min(kMostHelpers, cores);
}

// ---- Dial-up manager ----

TRASManager* GlobalRASManager()
{
    return g_rasManager.get();
}

void CreateGlobalRASManager(std::unique_ptr<platform::dialup::DialUpService> service)
{
    FreeGlobalRASManager();
    if (!service) return;
    try {
        g_rasManager = std::make_unique<TRASManager>(*service);
        g_dialUpService = std::move(service);
    } catch (...) {
        g_rasManager.reset();
    }
}

void CreateGlobalRASManager()
{
    CreateGlobalRASManager(platform::dialup::makeSystemDialUpService());
}

platform::dialup::DialUpService* GlobalDialUpService()
{
    return g_rasManager ? g_dialUpService.get() : nullptr;
}

void FreeGlobalRASManager()
{
    g_rasManager.reset();
    g_dialUpService.reset();
}
