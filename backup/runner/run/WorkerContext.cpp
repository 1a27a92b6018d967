// The run's side of TRunContext on its worker: log lines queued for the
// main thread in batches, alerts that wait for their answer, progress and
// the status bar, files left out, the stop flag, pauses and retries.

#include <algorithm>
#include <utility>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/log/ReadRetry.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/LogRelay.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/runner/files/PathHelpers.h"
#include "platform/core/MainThread.h"

using localstorage::Fixed;

namespace {

// How long a status-bar refresh gathers progress before it shows it.
constexpr std::chrono::milliseconds kStatusBarDelay{50};
// How long log lines gather before they go to the log together, and how
// many go without waiting for that: the main thread keeps pace with a fast
// run instead of taking most of its lines at the end.
constexpr std::chrono::milliseconds kLogDelay{20};
constexpr std::size_t kLogBatchLines = 1000;

}  // namespace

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
    if (changedWhileRead_.contains(path) || TReadRetry::Noted(path)) return;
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

void TTaskThread::FileChangedWhileRead(const std::string& path, const std::string& told)
{
    // Tried again within the run: the last try tells.
    if (told.empty() && TReadRetry::Notes(path)) return;
    if (!changedWhileRead_.insert(path).second) return;
    ++filesNotStored_;
    // Waiting for a quiet moment has not worked for a while: the run fails.
    if (const int runs = changing_.Missed(path); runs >= TChangingFiles::kRunsBeforeError) {
        Log(ltError, Fixed("\"%s\" changed while it was read, in each of the last %s runs: it is not stored.",
                           {path, std::to_string(runs)}));
        return;
    }
    Log(ltWarning,
        told.empty()
            ? Fixed("\"%s\" changed while it was read: it is not stored this time, the next run stores it.", {path})
            : told);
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
