#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/log/LastFailedRuns.h"
#include "platform/core/LocaleText.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>
#include <fcntl.h>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/core/ProgramFolder.h"
#include "platform/core/MainThread.h"
#include "platform/core/TextEncoding.h"
#include "platform/core/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

// Lines written between two size checks of the log file.
constexpr std::int32_t kWritesBetweenSizeChecks = 100;
// How long and how much gathered lines of a run wait before they are written.
constexpr std::chrono::milliseconds kLogBatchDelay{200};
constexpr std::size_t kLogBatchBytes = 64 * 1024;

std::string eventName(TLogType type)
{
    switch (type) {
    case ltStarted: return GetLangString("Task Startup", "strAlerterStartup");
    case ltFinished: return GetLangString("Task Finished", "strAlerterFinish");
    case ltAborted: return GetLangString("Task Aborted", "strAlerterAbort");
    case ltFile:
    case ltFolder: return GetLangString("File/Folder Operation", "strAlerterFileOrFolder");
    case ltWarning: return GetLangString("Warning", "strAlerterWarning");
    case ltError: return GetLangString("Error", "strAlerterError");
    case ltDiskSpan:
        return GetLangString("Destination media is full. Please, insert new disk!", "strAlerterDiskSpan");
    default: return {};
    }
}

TBalloonIcon balloonIcon(TLogType type)
{
    switch (type) {
    case ltStarted:
    case ltFinished:
    case ltDiskSpan: return TBalloonIcon::Info;
    case ltAborted:
    case ltError: return TBalloonIcon::Error;
    case ltWarning: return TBalloonIcon::Warning;
    default: return TBalloonIcon::None;
    }
}

// The alert event a log type raises, if any.
bool alertEventOf(TLogType type, TAlertEvent& event)
{
    switch (type) {
    case ltStarted: event = TAlertEvent::Start; return true;
    case ltFinished:
    case ltAborted: event = TAlertEvent::Finish; return true;
    case ltFile:
    case ltFolder: event = TAlertEvent::File; return true;
    case ltWarning: event = TAlertEvent::Warning; return true;
    case ltError: event = TAlertEvent::Error; return true;
    case ltDiskSpan: event = TAlertEvent::DiskSpan; return true;
    default: return false;
    }
}

}  // namespace

// ---- Logger ----

TTaskLogger::TTaskLogger(TTask& task, TaskLoggerOptions options) : task_(task), options_(std::move(options)) {}

fs::path TTaskLogger::GetLogFileName() const
{
    return ResolveLogFileName(task_.GetLogFileName());
}

void TTaskLogger::Log(TLogType type, const std::string& text)
{
    report(type, text, true);
}

void TTaskLogger::LogLines(const TLogBatch& lines)
{
    // Nothing else runs on the main thread while the lines go in, so the
    // task's log and alert settings are read once per batch.
    batch_ = std::make_unique<BatchSettings>();
    struct Forget {
        std::unique_ptr<BatchSettings>& batch;
        ~Forget() { batch.reset(); }
    } forget{batch_};
    for (const auto [type, text] : lines) report(type, std::string(text), true);
}

void TTaskLogger::report(TLogType type, std::string text, bool emailAllowed)
{
    std::string accepted = acceptedText(type, std::move(text));
    if (accepted.empty()) return;
    // One time stamp for the notifications, the file line and the entry.
    const platform::TDateTime when = options_.clock();
    const bool alerted = DoEventAlerts(type, accepted, when, emailAllowed);
    const bool runEnds = type == ltFinished || type == ltAborted;
    // Within a run lines are gathered and written together; its start, an
    // error, an alert and its end are written at once with what came before.
    const bool now = !inRun_ || runEnds || alerted || type == ltError || !platform::callsReachEventLoop();
    if (type == ltStarted) inRun_ = true;
    WriteLogLine(StampText(when), accepted, now);
    AddLogItem(type, accepted, when);
    if (runEnds) {
        inRun_ = false;
        // A run's end lets the file go; the next run opens and checks it again.
        logFile_.reset();
    }
}

// The locale's date text is made once per second, not once per line.
const std::string& TTaskLogger::StampText(platform::TDateTime when)
{
    const auto second = static_cast<std::int64_t>(std::floor(when * 86400.0 + 0.0005));
    if (!stampValid_ || second != stampSecond_) {
        stamp_ = platform::formatLocalDateTime(when);
        stampSecond_ = second;
        stampValid_ = true;
    }
    return stamp_;
}

bool TTaskLogger::readIncludes(TLogType type) const
{
    switch (type) {
    case ltStarted:
    case ltFinished:
    case ltAborted:
    case ltSummary: return task_.GetLogIncludeSummary();
    case ltFile:
    case ltFolder:
    case ltDiskSpan: return task_.GetLogIncludeFiles();
    case ltSkipping: return task_.GetLogIncludeSkipping();
    case ltWarning: return task_.GetLogIncludeWarnings();
    case ltError: return task_.GetLogIncludeErrors();
    case ltFtp: return task_.GetLogIncludeFtp();
    case ltConsole: return task_.GetLogIncludeConsole();
    }
    return false;
}

bool TTaskLogger::includes(TLogType type) const
{
    if (!batch_ || type >= kLogTypeCount) return readIncludes(type);
    auto& known = batch_->includes[type];
    if (!known) known = readIncludes(type);
    return *known;
}

std::string TTaskLogger::acceptedText(TLogType type, std::string text) const
{
    if (!includes(type)) return {};
    switch (type) {
    case ltStarted: return "Task started.";
    case ltFinished: return "Task finished.";
    case ltAborted: return "Task ABORTED!";
    case ltWarning: return "WARNING: " + text;
    case ltError: return "ERROR: " + text;
    case ltConsole: return "Console: " + text;
    default: return text;
    }
}

bool TTaskLogger::logEnabled() const
{
    if (!batch_) return task_.GetLogEnabled();
    if (!batch_->logEnabled) batch_->logEnabled = task_.GetLogEnabled();
    return *batch_->logEnabled;
}

const std::string& TTaskLogger::logFileSetting(std::string& storage) const
{
    if (!batch_) return storage = task_.GetLogFileName();
    if (!batch_->logFileName) batch_->logFileName = task_.GetLogFileName();
    return *batch_->logFileName;
}

void TTaskLogger::WriteLogLine(const std::string& stamp, const std::string& text, bool now)
{
    if (!logEnabled()) return;
    // Lines of several loggers sharing one file keep their order: another
    // logger's gathered lines go first.
    if (PendingWriter() && PendingWriter() != this) PendingWriter()->FlushLogFile();
    {
        LogFileBusyLock busy(options_.busyWait);
        if (!busy.owns()) return;
        // One checked descriptor for the lines of a run, not an open per
        // line; a refusal is reported at the line it refuses. The name is
        // resolved again only when the setting changes.
        std::string read;
        const std::string& setting = logFileSetting(read);
        const bool sameSetting = logFile_ && setting == logFileSetting_;
        const fs::path file = sameSetting ? fs::path() : ResolveLogFileName(setting);
        if (!sameSetting) logFileSetting_ = setting;
        if (!sameSetting && (!logFile_ || file != logFilePath_)) {
            if (!pending_.empty() && logFile_ && !WriteAll(logFile_.get(), pending_)) logFile_.reset();
            pending_.clear();
            RecycleIfDue(file);
            std::string refusal;
            logFile_ = OpenLogFile(file, true, refusal);
            logFilePath_ = file;
            if (!logFile_) {
                if (!refusal.empty()) ReportRefusedLogFile(file, refusal);
                return;
            }
            refusedReported_ = false;
        }
    }
    AppendLogLine(pending_, task_.Name, stamp, text);
    if (++writeCount_ > kWritesBetweenSizeChecks) {
        writeCount_ = 0;
        // Without a size limit there is nothing to test within a run.
        if (task_.GetLogMaxSize() > 0) {
            // The size check sees every line so far.
            FlushLogFile();
            TrimLogFile(false);
            return;
        }
    }
    if (now || pending_.size() >= kLogBatchBytes) {
        FlushLogFile();
        return;
    }
    PendingWriter() = this;
    if (flushQueued_) return;
    flushQueued_ = true;
    auto flush = [this, alive = std::weak_ptr<char>(alive_)] {
        if (alive.expired()) return;
        flushQueued_ = false;
        FlushLogFile();
    };
    // Before the program's event loop exists: once the lines in hand are in.
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(kLogBatchDelay, app, std::move(flush));
    else
        platform::postToMainThread(std::move(flush));
}

void TTaskLogger::FlushLogFile()
{
    if (PendingWriter() == this) PendingWriter() = nullptr;
    if (pending_.empty()) return;
    std::string text;
    text.swap(pending_);
    {
        LogFileBusyLock busy(options_.busyWait);
        if (busy.owns() && logFile_ && !WriteAll(logFile_.get(), text)) logFile_.reset();
    }
    // A log file inside a watched folder: its lines are no change to run for.
    // The last flush of a task that is going comes after its monitor went.
    if (logFile_ && task_.FoldersMonitor) task_.NoteOwnChange(logFilePath_.string());
    // The buffer keeps its room for the next lines.
    text.clear();
    if (pending_.empty()) pending_.swap(text);
}

std::set<fs::path>& TTaskLogger::RecycleDue()
{
    static std::set<fs::path> files;
    return files;
}

void TTaskLogger::RecycleIfDue(const fs::path& file)
{
    if (RecycleDue().erase(file) == 0) return;
    // The same checks as a write: our own plain file, never a link.
    std::string refusal;
    if (!OpenLogFile(file, false, refusal)) return;
    // The last run of each task that failed stays in the new file until a
    // newer run of that task takes its place: several tasks share a log,
    // and a night's failure must outlast the starts that run other tasks.
    std::string carried;
    if (const TLogParts log = ReadLogPartsThatMayHoldFailedRuns(file); MayHoldFailedRun(log))
        for (const auto& [name, lines] : LastFailedRuns(log))
            for (const std::string& line : lines) carried += line + "\r\n";
    // A log that cannot be set aside goes on growing: nothing is lost for it.
    if (::rename(file.c_str(), EarlierLogFileName(file).c_str()) != 0) return;
    if (!carried.empty()) {
        const platform::UniqueFd fresh = OpenLogFile(file, true, refusal);
        if (fresh) WriteAll(fresh.get(), carried);
    }
    if (task_.FoldersMonitor) {
        task_.NoteOwnChange(file.string());
        task_.NoteOwnChange(EarlierLogFileName(file).string());
    }
}

TTaskLogger*& TTaskLogger::PendingWriter()
{
    static TTaskLogger* writer = nullptr;
    return writer;
}

TTaskLogger::~TTaskLogger()
{
    FlushLogFile();
}

void TTaskLogger::TrimAtProgramStart()
{
    TrimLogFile(true);
    // The task's last run, when it failed, is in the log view again.
    if (!items_.empty() || !logEnabled()) return;
    const platform::TDateTime now = options_.clock();
    const fs::path file = GetLogFileName();
    std::optional<TLogParts> log = ReadFromLastStart(file, task_.Name);
    if (!log) log = ReadLogPartsThatMayHoldFailedRuns(file);
    if (!MayHoldFailedRun(*log)) return;
    for (const auto& [name, lines] : LastFailedRuns(*log, task_.Name)) {
        for (const std::string& line : lines) {
            const std::optional<TFileLine> parts = SplitLogLine(line);
            if (parts) items_.Add(LogTypeOfLine(parts->text), LogStampTime(parts->stamp, now), parts->text);
        }
    }
}

void TTaskLogger::TrimLogFile(bool atCreation)
{
    LogFileBusyLock busy(options_.busyWait);
    if (!busy.owns()) return;
    // Sized and emptied through the one checked descriptor, never by name.
    const fs::path file = !atCreation && logFile_ ? logFilePath_ : GetLogFileName();
    const std::int64_t maxKb = task_.GetLogMaxSize();
    // The check within a run: a plain file of ours under the limit (or no
    // limit) needs neither an open nor a word; anything else goes the whole way.
    if (struct stat named {}; !atCreation && ::lstat(file.c_str(), &named) == 0 && S_ISREG(named.st_mode)
                              && named.st_nlink == 1 && named.st_uid == ::geteuid()
                              && (maxKb <= 0 || static_cast<std::uint64_t>(named.st_size)
                                                    < static_cast<std::uint64_t>(maxKb) * 1024))
        return;
    std::string refusal;
    const platform::UniqueFd fd = OpenLogFile(file, false, refusal);
    if (!fd) {
        if (!refusal.empty()) ReportRefusedLogFile(file, refusal);
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (maxKb <= 0) {
        // Without a limit the log is recycled at this program's first line
        // into it, not at its start: the last run's record stays readable
        // through any number of starts that run nothing.
        if (maxKb == 0 && atCreation && size > 0) RecycleDue().insert(file);
        return;
    }
    const bool empty = size >= static_cast<std::uint64_t>(maxKb) * 1024;
    if (empty && ::ftruncate(fd.get(), 0) != 0) return;
    if (empty && task_.FoldersMonitor) task_.NoteOwnChange(file.string());
}

// Into the in-memory log only: the file is what failed.
void TTaskLogger::ReportRefusedLogFile(const fs::path& file, const std::string& reason)
{
    if (std::exchange(refusedReported_, true)) return;
    const std::string text = "ERROR: The log file \"" + file.string() + "\" is not written: " + reason + ".";
    AddLogItem(ltError, text, options_.clock());
}

void TTaskLogger::AddLogItem(TLogType type, std::string_view text, platform::TDateTime when)
{
    if (logEnabled()) items_.Add(type, when, text);
    if (type == ltStarted) startIndex_ = static_cast<int>(items_.size()) - 1;
}

void TTaskLogger::ClearLog()
{
    items_.clear();
    if (MainWindowServices* form = VellumkeepMainForm()) form->LogDoChangeTask();
}

std::string TTaskLogger::GetLogItemText(std::size_t index) const
{
    if (index >= items_.size()) return {};
    const TLogItem& item = items_[index];
    // The time also at midnight: a log line always says when.
    return platform::formatLocalDate(item.DateTime) + " " + platform::formatLocalTime(item.DateTime) + " " + item.Text;
}

// ---- Notifications ----

const TTaskLogger::AlertSettings& TTaskLogger::GetAlertSettings(TLogType type, AlertSettings& storage) const
{
    if (!batch_ || type >= kLogTypeCount) return storage = ReadAlertSettings(type);
    auto& known = batch_->alerts[type];
    if (!known) known = ReadAlertSettings(type);
    return *known;
}

TTaskLogger::AlertSettings TTaskLogger::ReadAlertSettings(TLogType type) const
{
    AlertSettings settings;
    TAlertEvent event;
    if (!alertEventOf(type, event)) return settings;
    const TRunMode mode = task_.GetRunMode();
    settings.Dialog = task_.GetAlertFlag(mode, event, TAlertField::Dialog);
    settings.Balloon = task_.GetAlertFlag(mode, event, TAlertField::Balloon);
    settings.Sound = task_.GetAlertFlag(mode, event, TAlertField::Sound);
    settings.SoundFile = task_.GetAlertText(mode, event, TAlertField::SoundFile);
    // The file event has no e-mail; only the finish event sends the log.
    settings.EmailUse = task_.GetAlertFlag(mode, event, TAlertField::EmailUse);
    settings.Email = task_.GetAlertText(mode, event, TAlertField::Email);
    settings.SendLog = task_.GetAlertFlag(mode, event, TAlertField::EmailSendLog);
    return settings;
}

bool TTaskLogger::DoEventAlerts(TLogType type, const std::string& text, platform::TDateTime when, bool emailAllowed)
{
    AlertSettings read;
    const AlertSettings& settings = GetAlertSettings(type, read);
    // PlaySoundFile reads a relative name from the program folder.
    if (settings.Sound) PlaySoundFile(settings.SoundFile);
    if (settings.Balloon) ShowBalloon(task_.Name, text, balloonIcon(type));
    if (settings.EmailUse && emailAllowed) SendAlertEmail(type, text, when, settings.SendLog, settings.Email);
    return settings.Dialog || settings.Sound || settings.Balloon || settings.EmailUse;
}

void TTaskLogger::ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon)
{
    ::ShowTrayBalloon(icon, title, text, kLogBalloonTimeoutMs);
}

void TTaskLogger::SendAlertEmail(TLogType type, const std::string& text, platform::TDateTime when, bool sendLog,
                                 const std::string& address)
{
    std::string body = "Task name: " + task_.Name + "\n" + platform::formatLocalDateTime(when) + ": " + text;
    if (type == ltStarted) {
        switch (task_.GetRunMode()) {
        case rmSilent: body += "\nThe Task started in Silent mode."; break;
        case rmManual: body += "\nThe Task started Manually."; break;
        case rmScheduled: body += "\nThe Task started by Schedule."; break;
        }
    }
    if (sendLog) {
        body += "\n\nDetailed backup log: ";
        // The entry of this report is not among them yet: it is added after the alerts.
        if (startIndex_ >= 0)
            for (std::size_t i = static_cast<std::size_t>(startIndex_); i < items_.size(); ++i)
                body += "\n" + GetLogItemText(i);
    }
    // Everything the send needs is copied now: the server is talked to on
    // the mail worker, never on the main thread, and what it reports comes
    // back as lines once the main thread gets to them.
    mail_->Push([this, alive = std::weak_ptr<char>(alive_), address, body,
                 from = task_.GetEmailFrom(), subject = task_.GetEmailSubject() + " (" + eventName(type) + ")",
                 password = task_.GetSmtpServerAuthPassword(), user = task_.GetSmtpServerAuthUser(),
                 useAuthentication = task_.GetSmtpServerAuthUse(), host = task_.GetSmtpServer(),
                 port = task_.GetSmtpServerPort()] {
        std::vector<std::string> warnings;
        const bool sent = SendEmail(address, from, subject, password, user, useAuthentication, host, port, body,
                                    [&warnings](const std::string& text) { warnings.push_back(text); });
        platform::postToMainThread([this, alive, sent, warnings = std::move(warnings)] {
            if (alive.expired()) return;
            for (const std::string& warning : warnings) report(ltWarning, warning, false);
            // The failure line raises no e-mail of its own, or a dead server would be asked forever.
            if (!sent) report(ltError, kEmailFailedText, false);
        });
    });
}

void TTaskLogger::WaitForMail()
{
    mail_->WaitUntilIdle();
    QCoreApplication::sendPostedEvents();
}

// ---- Installation ----

void LogProgramError(const std::string& text)
{
    std::fprintf(stderr, "Vellumkeep: %s\n", platform::escapeControlBytes(text).c_str());
    const std::shared_ptr<const TGlobalSettings> settings = CurrentSettings();
    LogFileBusyLock busy(TaskLoggerOptions{}.busyWait);
    if (!busy.owns()) return;
    std::string refusal;
    const platform::UniqueFd fd = OpenLogFile(ResolveLogFileName(settings->LogFileName), true, refusal);
    if (!fd) return;
    std::string line;
    AppendLogLine(line, "Vellumkeep", platform::formatLocalDateTime(platform::now()), "ERROR: " + text);
    WriteAll(fd.get(), line);
}

void InstallTaskLogger(TaskLoggerOptions options)
{
    SetTaskLogSinkFactory([options = std::move(options)](TTask& task) -> std::unique_ptr<TaskLogSink> {
        return std::make_unique<TTaskLogger>(task, options);
    });
}

TTaskLogger* TaskLoggerOf(const TTask& task)
{
    return dynamic_cast<TTaskLogger*>(task.Logger.get());
}
