#include "backup/runner/log/LastFailedRuns.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/LocaleText.h"
#include "platform/core/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

// How much of a log file is read for the record of failed runs, at its head
// (the runs carried there at the last start) and at its end (the last runs).
constexpr std::uintmax_t kRecordReadBytes = 4 << 20;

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

// Whether a piece of a log may tell of a failed run: every failed run holds
// an error or an abort line, so text without either needs no parse.
bool mayTellFailure(std::string_view text)
{
    return text.find("ERROR: ") != std::string_view::npos || text.find("Task ABORTED!") != std::string_view::npos;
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

// Whether a line of a log is the task's "Task started." line.
bool startsRunOf(std::string_view line, std::string_view task)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Most of a run's lines say something else: told without splitting them.
    if (!line.ends_with(": Task started.")) return false;
    const std::optional<TFileLine> fields = SplitLogLine(line);
    return fields && fields->name == task && fields->text == "Task started.";
}

}  // namespace

std::optional<TFileLine> SplitLogLine(std::string_view line)
{
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return std::nullopt;
    const std::size_t colon = line.find(": ", dash + 3);
    if (colon == std::string_view::npos) return std::nullopt;
    return TFileLine{line.substr(0, dash), line.substr(dash + 3, colon - dash - 3), line.substr(colon + 2), line};
}

std::vector<std::pair<std::string, std::vector<std::string>>> LastFailedRuns(
    const TLogParts& log, std::optional<std::string_view> onlyTask)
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
            const std::optional<TFileLine> fields = SplitLogLine(line);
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

bool MayHoldFailedRun(const TLogParts& log)
{
    return std::any_of(log.parts.begin(), log.parts.end(), mayTellFailure);
}

TLogParts ReadLogPartsThatMayHoldFailedRuns(const fs::path& file)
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

std::optional<TLogParts> ReadFromLastStart(const fs::path& file, std::string_view task)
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

TLogType LogTypeOfLine(std::string_view text)
{
    if (text == "Task started.") return ltStarted;
    if (text == "Task finished.") return ltFinished;
    if (text == "Task ABORTED!") return ltAborted;
    if (text.starts_with("ERROR: ")) return ltError;
    if (text.starts_with("WARNING: ")) return ltWarning;
    return ltSummary;
}

platform::TDateTime LogStampTime(std::string_view stamp, platform::TDateTime now)
{
    for (std::size_t blank = stamp.rfind(' '); blank != std::string_view::npos && blank > 0;
         blank = stamp.rfind(' ', blank - 1)) {
        const auto date = platform::parseLocalDate(stamp.substr(0, blank), now);
        const auto time = platform::parseLocalTime(stamp.substr(blank + 1));
        if (date && time) return *date + *time;
    }
    return platform::parseLocalDate(stamp, now).value_or(0);
}
