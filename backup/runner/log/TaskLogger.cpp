#include "backup/runner/log/TaskLogger.h"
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

std::timed_mutex& logFileBusy()
{
    static std::timed_mutex busy;
    return busy;
}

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

// Makes each missing folder on the way to `folder` (0700, as the XDG base
// directories ask); folders that exist are left as they are.
void makePrivateFolders(const fs::path& folder)
{
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        std::error_code ec;
        if (fs::create_directory(at, ec)) fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

// The log file opened for appending; when it is refused for safety, the
// reason is in `refusal`. Run as
// root the program may write into folders other users can write, so the
// name must be the user's own regular file: no link, no second name, no
// pipe or device.
platform::UniqueFd openLogFile(const fs::path& file, bool create, std::string& refusal)
{
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    platform::UniqueFd fd(::open(file.c_str(), flags, 0600));
    if (!fd) {
        // Other failures lose the line silently, as a log that cannot be written always did.
        if (errno == ELOOP) refusal = "it is a link";
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        refusal = "it is not a regular file";
    else if (st.st_nlink != 1)
        refusal = "it has more than one name";
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to another user";
    if (!refusal.empty()) return {};
    return fd;
}

// One event is one line: a line break inside a text (a file name may hold
// one) is written as a visible escape.
void appendEscaped(std::string& out, std::string_view text)
{
    // Almost every text has no line break: found by the library's fast search.
    if (!std::memchr(text.data(), '\n', text.size()) && !std::memchr(text.data(), '\r', text.size())) {
        out.append(text);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        out.append(text.substr(start, i - start)).append(text[i] == '\r' ? "\\r" : "\\n");
        start = i + 1;
    }
    out.append(text.substr(start));
}

// "name - date: text" as one line, put together in the write buffer itself.
void appendOneLine(std::string& out, std::string_view name, std::string_view stamp, std::string_view text)
{
    appendEscaped(out, name);
    out.append(" - ");
    appendEscaped(out, stamp);
    out.append(": ");
    appendEscaped(out, text);
    out.append("\r\n");
}

// Written in one piece, so that other writers of the same file and a trim
// between lines stay safe.
bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// How much of a log file is read for the record of failed runs, at its head
// (the runs carried there at the last start) and at its end (the last runs).
constexpr std::uintmax_t kRecordReadBytes = 4 << 20;

// The head and the end of a log, each in whole lines (the whole log, as one
// part, when it is small enough), read into one buffer that is not filled
// first: a log of megabytes is read at every start.
struct TLogParts {
    std::unique_ptr<char[]> text;
    std::vector<std::string_view> parts;
};

// A log opened to be read, with its size; none when it is no plain file.
platform::UniqueFd openLogForReading(const fs::path& file, std::uintmax_t& size)
{
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    size = static_cast<std::uintmax_t>(st.st_size);
    return fd;
}

// Exactly `count` bytes from `at`; false when the file ends first or fails.
bool readFullAt(int fd, char* into, std::size_t count, std::uintmax_t at)
{
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

TLogParts readLogParts(const fs::path& file)
{
    std::uintmax_t size = 0;
    const platform::UniqueFd fd = openLogForReading(file, size);
    if (!fd) return {};
    const bool whole = size <= 2 * kRecordReadBytes;
    TLogParts out;
    out.text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(whole ? size : 2 * kRecordReadBytes));
    char* at = out.text.get();
    const auto read = [&fd, &at](std::uintmax_t from, std::uintmax_t count) {
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd.get(), at + got, count - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const std::string_view text(at, got);
        at += count;
        return text;
    };
    if (whole) {
        out.parts.push_back(read(0, size));
        return out;
    }
    // The cuts leave parts of lines: they go.
    std::string_view head = read(0, kRecordReadBytes);
    const std::size_t lastEnd = head.rfind('\n');
    head = head.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
    std::string_view tail = read(size - kRecordReadBytes, kRecordReadBytes);
    tail.remove_prefix(std::min(tail.size(), tail.find('\n') + 1));
    out.parts = {head, tail};
    return out;
}

// One line of a log file: "name - stamp: text".
struct TFileLine {
    std::string_view name, stamp, text;
    std::string_view whole;
};

std::optional<TFileLine> splitLogLine(std::string_view line)
{
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return std::nullopt;
    const std::size_t colon = line.find(": ", dash + 3);
    if (colon == std::string_view::npos) return std::nullopt;
    return TFileLine{line.substr(0, dash), line.substr(dash + 3, colon - dash - 3), line.substr(colon + 2), line};
}

// The last run of each task in the parts of a log that ended aborted or
// with errors, its lines as written, by task name in the order the runs
// began; only the runs of `onlyTask` when one is named (each task's runs
// are judged from its own lines alone). Between parts lie lines not read: a
// task's first line in a later part that does not start a run, after a run
// that had ended, belongs to a newer run begun there.
std::vector<std::pair<std::string, std::vector<std::string>>> lastFailedRuns(
    const TLogParts& log, std::optional<std::string_view> onlyTask = std::nullopt)
{
    struct Run {
        std::vector<std::string_view> lines;  // into the log's text
        bool failed = false;
        bool ended = false;  // lines after its end line are no part of it
        std::size_t order = 0;
        std::size_t part = 0;  // the part of its last line
    };
    std::map<std::string, Run, std::less<>> runs;
    std::size_t order = 0;
    for (std::size_t part = 0; part < log.parts.size(); ++part) {
        std::string_view text = log.parts[part];
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (onlyTask && !line.starts_with(*onlyTask)) continue;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::optional<TFileLine> fields = splitLogLine(line);
            if (!fields || (onlyTask && fields->name != *onlyTask)) continue;
            auto found = runs.find(fields->name);
            if (found == runs.end()) found = runs.emplace(std::string(fields->name), Run{}).first;
            Run& run = found->second;
            if (fields->text == "Task started." || (run.ended && run.part != part)) {
                run.lines.clear();  // keeps its room for the next run's lines
                run.failed = run.ended = false;
                run.order = ++order;
            }
            run.part = part;
            if (run.ended) continue;
            run.lines.push_back(line);
            if (fields->text == "Task ABORTED!" || fields->text.starts_with("ERROR: ")) run.failed = true;
            run.ended = fields->text == "Task ABORTED!" || fields->text == "Task finished.";
        }
    }
    std::vector<std::pair<std::size_t, const std::pair<const std::string, Run>*>> failed;
    for (const auto& entry : runs)
        if (entry.second.failed) failed.push_back({entry.second.order, &entry});
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& [order, entry] : failed)
        out.push_back({entry->first, std::vector<std::string>(entry->second.lines.begin(), entry->second.lines.end())});
    return out;
}

// Whether a piece of a log may tell of a failed run: every failed run holds
// an error or an abort line, so text without either needs no parse.
bool mayTellFailure(std::string_view text)
{
    return text.find("ERROR: ") != std::string_view::npos || text.find("Task ABORTED!") != std::string_view::npos;
}

bool mayHoldFailedRun(const TLogParts& log)
{
    return std::any_of(log.parts.begin(), log.parts.end(), mayTellFailure);
}

// Calls `onLine(offset, line, cut)` for the lines of the file between `from`
// and `to`, last first, until it returns false; the line cut at `from` is
// left out (the file's first line is not cut). Through one small buffer: a
// start looks through every task's log, and most are only looked at. A line
// longer than the buffer comes once, cut. False when the file could not be
// read that far.
template <typename OnLine>
bool forEachLogLineBackward(int fd, std::uintmax_t from, std::uintmax_t to, OnLine&& onLine)
{
    constexpr std::size_t kBuffer = 64 << 10;
    std::vector<char> buffer(kBuffer);
    std::uintmax_t end = to;  // what is still to read lies before it
    std::size_t held = 0;     // at the buffer's back: a line's end, its start not read yet
    bool skipping = false;    // the rest of a line too long, up to the line end before it
    while (end > from) {
        if (held == kBuffer) {
            const bool first = !std::exchange(skipping, true);
            if (first && !onLine(end, std::string_view(buffer.data(), held), true)) return true;
            held = 0;
        }
        const auto length = static_cast<std::size_t>(std::min<std::uintmax_t>(kBuffer - held, end - from));
        char* const region = buffer.data() + (kBuffer - held - length);  // the file's bytes from `end` on
        if (!readFullAt(fd, region, length, end - length)) return false;
        end -= length;
        std::size_t lineEnd = length + held;
        while (const void* found = ::memrchr(region, '\n', lineEnd)) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - region);
            if (!std::exchange(skipping, false)
                && !onLine(end + at + 1, std::string_view(region + at + 1, lineEnd - at - 1), false))
                return true;
            lineEnd = at;
        }
        std::memmove(buffer.data() + (kBuffer - lineEnd), region, lineEnd);
        held = lineEnd;
    }
    if (from == 0 && held > 0 && !skipping) onLine(0, std::string_view(buffer.data() + (kBuffer - held), held), false);
    return true;
}

// The head and end of a log as readLogParts reads them, when a line there may
// tell of a failed run; else nothing, without holding the log in memory.
TLogParts readLogPartsThatMayHoldFailedRuns(const fs::path& file)
{
    std::uintmax_t size = 0;
    const platform::UniqueFd fd = openLogForReading(file, size);
    if (!fd) return {};
    bool may = false;
    const auto lookAt = [&](std::uintmax_t partFrom, std::uintmax_t partTo) {
        if (may) return;
        const auto look = [&may](std::uintmax_t, std::string_view line, bool cut) {
            may = cut || mayTellFailure(line);
            return !may;
        };
        const bool read = forEachLogLineBackward(fd.get(), partFrom, partTo, look);
        // A part that cannot be read is read again below, which tells.
        may = may || !read;
    };
    if (size <= 2 * kRecordReadBytes) {
        lookAt(0, size);
    } else {
        lookAt(0, kRecordReadBytes);
        lookAt(size - kRecordReadBytes, size);
    }
    return may ? readLogParts(file) : TLogParts{};
}

// Whether a line of a log is the task's "Task started." line.
bool startsRunOf(std::string_view line, std::string_view task)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Most of a run's lines say something else: told without splitting them.
    if (!line.ends_with(": Task started.")) return false;
    const std::optional<TFileLine> fields = splitLogLine(line);
    return fields && fields->name == task && fields->text == "Task started.";
}

// The log from the task's last "Task started." line on, when the last part
// read of it holds one: nothing before that line counts for the task's last
// run, so the log is looked through from its end back only as far as that
// line. Only a run that may have failed is then read into memory (none of
// its lines when it cannot have failed). None when that part holds no such
// line, or the log changed while it was read.
std::optional<TLogParts> readFromLastStart(const fs::path& file, std::string_view task)
{
    std::uintmax_t size = 0;
    const platform::UniqueFd fd = openLogForReading(file, size);
    if (!fd) return std::nullopt;
    // Where the last part read begins (a cut part at its first whole line).
    const std::uintmax_t from = size <= 2 * kRecordReadBytes ? 0 : size - kRecordReadBytes;
    std::optional<std::uintmax_t> start;
    bool mayHaveFailed = false;
    // The lines after the start line come before it.
    const auto look = [&](std::uintmax_t at, std::string_view line, bool cut) {
        if (!cut && startsRunOf(line, task)) {
            start = at;
            return false;
        }
        mayHaveFailed = mayHaveFailed || cut || mayTellFailure(line);
        return true;
    };
    const bool read = forEachLogLineBackward(fd.get(), from, size, look);
    if (!read || !start) return std::nullopt;
    if (!mayHaveFailed) return TLogParts{};
    TLogParts out;
    const auto length = static_cast<std::size_t>(size - *start);
    out.text = std::make_unique_for_overwrite<char[]>(length);
    if (!readFullAt(fd.get(), out.text.get(), length, *start)) return std::nullopt;
    const std::string_view run(out.text.get(), length);
    if (!startsRunOf(run.substr(0, run.find('\n')), task)) return std::nullopt;
    out.parts = {run};
    return out;
}

TLogType typeOfLine(std::string_view text)
{
    if (text == "Task started.") return ltStarted;
    if (text == "Task finished.") return ltFinished;
    if (text == "Task ABORTED!") return ltAborted;
    if (text.starts_with("ERROR: ")) return ltError;
    if (text.starts_with("WARNING: ")) return ltWarning;
    return ltSummary;
}

// The stamp as written: the date in the short form, a blank and the time
// in the long form (left out at midnight).
platform::TDateTime stampTime(std::string_view stamp, platform::TDateTime now)
{
    for (std::size_t blank = stamp.rfind(' '); blank != std::string_view::npos && blank > 0;
         blank = stamp.rfind(' ', blank - 1)) {
        const auto date = platform::parseLocalDate(stamp.substr(0, blank), now);
        const auto time = platform::parseLocalTime(stamp.substr(blank + 1));
        if (date && time) return *date + *time;
    }
    return platform::parseLocalDate(stamp, now).value_or(0);
}

}  // namespace

// ---- Busy flag ----

// The clock is read only when the flag is taken.
LogFileBusyLock::LogFileBusyLock(std::chrono::milliseconds wait)
    : owns_(logFileBusy().try_lock() || logFileBusy().try_lock_for(wait))
{
}

LogFileBusyLock::~LogFileBusyLock()
{
    if (owns_) logFileBusy().unlock();
}

// ---- File name ----

fs::path ResolveLogFileName(const std::string& name)
{
    const fs::path file(name);
    if (file.is_absolute()) return file;
    const fs::path root = platform::userStateHome() / kLogFolderName;
    const fs::path resolved = (root / file).lexically_normal();
    makePrivateFolders(resolved.parent_path());
    return resolved;
}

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
            if (!pending_.empty() && logFile_ && !writeAll(logFile_.get(), pending_)) logFile_.reset();
            pending_.clear();
            RecycleIfDue(file);
            std::string refusal;
            logFile_ = openLogFile(file, true, refusal);
            logFilePath_ = file;
            if (!logFile_) {
                if (!refusal.empty()) ReportRefusedLogFile(file, refusal);
                return;
            }
            refusedReported_ = false;
        }
    }
    appendOneLine(pending_, task_.Name, stamp, text);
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
        if (busy.owns() && logFile_ && !writeAll(logFile_.get(), text)) logFile_.reset();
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

fs::path EarlierLogFileName(const fs::path& file)
{
    fs::path earlier = file;
    earlier += kEarlierLogSuffix;
    return earlier;
}

void TTaskLogger::RecycleIfDue(const fs::path& file)
{
    if (RecycleDue().erase(file) == 0) return;
    // The same checks as a write: our own plain file, never a link.
    std::string refusal;
    if (!openLogFile(file, false, refusal)) return;
    // The last run of each task that failed stays in the new file until a
    // newer run of that task takes its place: several tasks share a log,
    // and a night's failure must outlast the starts that run other tasks.
    std::string carried;
    if (const TLogParts log = readLogPartsThatMayHoldFailedRuns(file); mayHoldFailedRun(log))
        for (const auto& [name, lines] : lastFailedRuns(log))
            for (const std::string& line : lines) carried += line + "\r\n";
    // A log that cannot be set aside goes on growing: nothing is lost for it.
    if (::rename(file.c_str(), EarlierLogFileName(file).c_str()) != 0) return;
    if (!carried.empty()) {
        const platform::UniqueFd fresh = openLogFile(file, true, refusal);
        if (fresh) writeAll(fresh.get(), carried);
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
    std::optional<TLogParts> log = readFromLastStart(file, task_.Name);
    if (!log) log = readLogPartsThatMayHoldFailedRuns(file);
    if (!mayHoldFailedRun(*log)) return;
    for (const auto& [name, lines] : lastFailedRuns(*log, task_.Name)) {
        for (const std::string& line : lines) {
            const std::optional<TFileLine> parts = splitLogLine(line);
            if (parts) items_.Add(typeOfLine(parts->text), stampTime(parts->stamp, now), parts->text);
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
    const platform::UniqueFd fd = openLogFile(file, false, refusal);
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

// ---- Mail worker ----

void TTaskLogger::MailQueue::Push(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    wake_.notify_all();
}

void TTaskLogger::MailQueue::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

TTaskLogger::MailQueue::~MailQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Sends in order; at the end what was queued still goes out.
void TTaskLogger::MailQueue::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

// ---- Installation ----

void LogProgramError(const std::string& text)
{
    std::fprintf(stderr, "Vellumkeep: %s\n", platform::escapeControlBytes(text).c_str());
    const std::shared_ptr<const TGlobalSettings> settings = CurrentSettings();
    LogFileBusyLock busy(TaskLoggerOptions{}.busyWait);
    if (!busy.owns()) return;
    std::string refusal;
    const platform::UniqueFd fd = openLogFile(ResolveLogFileName(settings->LogFileName), true, refusal);
    if (!fd) return;
    std::string line;
    appendOneLine(line, "Vellumkeep", platform::formatLocalDateTime(platform::now()), "ERROR: " + text);
    writeAll(fd.get(), line);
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
