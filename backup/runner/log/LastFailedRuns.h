#pragma once

// The last failed run of each task, read back from a log file: carried into
// the fresh file when a log is recycled, and into the log view at a start.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/TaskRunnerLinks.h"
#include "platform/core/DateTime.h"

// The head and the end of a log, each in whole lines (the whole log, as one
// part, when it is small enough), read into one buffer that is not filled
// first: a log of megabytes is read at every start.
struct TLogParts {
    std::unique_ptr<char[]> text;
    std::vector<std::string_view> parts;
};

// One line of a log file: "name - stamp: text".
struct TFileLine {
    std::string_view name, stamp, text;
    std::string_view whole;
};

// The fields of a log line; none when it is not one.
std::optional<TFileLine> SplitLogLine(std::string_view line);

// The last run of each task in the parts of a log that ended aborted or
// with errors, its lines as written, by task name in the order the runs
// began; only the runs of `onlyTask` when one is named (each task's runs
// are judged from its own lines alone). Between parts lie lines not read: a
// task's first line in a later part that does not start a run, after a run
// that had ended, belongs to a newer run begun there.
std::vector<std::pair<std::string, std::vector<std::string>>> LastFailedRuns(
    const TLogParts& log, std::optional<std::string_view> onlyTask = std::nullopt);

// Whether a part may tell of a failed run (holds an error or an abort line).
bool MayHoldFailedRun(const TLogParts& log);

// The head and the end of a log (TLogParts), when a line there may tell of
// a failed run; else nothing, without holding the log in memory.
TLogParts ReadLogPartsThatMayHoldFailedRuns(const std::filesystem::path& file);

// The log from the task's last "Task started." line on, when the last part
// read of it holds one: nothing before that line counts for the task's last
// run, so the log is looked through from its end back only as far as that
// line. Only a run that may have failed is then read into memory (none of
// its lines when it cannot have failed). None when that part holds no such
// line, or the log changed while it was read.
std::optional<TLogParts> ReadFromLastStart(const std::filesystem::path& file, std::string_view task);

// The kind of report a line of a log file was written for.
TLogType LogTypeOfLine(std::string_view text);

// The stamp as written: the date in the short form, a blank and the time
// in the long form (left out at midnight).
platform::TDateTime LogStampTime(std::string_view stamp, platform::TDateTime now);
