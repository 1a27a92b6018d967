#include "recovery/engine/common/ProgramLog.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <utility>

#include "platform/core/TextEncoding.h"
#include "platform/shell/Shell.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/FileHandle.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

std::mutex instancesMutex;
std::vector<ProgramLog*> instances;

std::string_view levelPrefix(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DBG: ";
    case LogLevel::Error:
        return "ERR: ";
    case LogLevel::Critical:
        return "CRITICALERR: ";
    default:
        return "";
    }
}

// Each line and CR LF, as UTF-16LE without a byte-order mark.
std::vector<std::uint8_t> utf16LeLines(const std::vector<std::string>& lines)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& line : lines) {
        for (char16_t unit : platform::utf8ToUtf16(line + "\r\n")) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    return bytes;
}

}  // namespace

std::string FormatLogLine(LogLevel level, std::string_view text, std::optional<std::string_view> timeText)
{
    std::string line;
    if (timeText) {
        line.append(*timeText);
        line.append(" - ");
    }
    line.append(levelPrefix(level));
    // Most lines are printable ASCII without a backslash, which escaping
    // leaves as it is: a recovery writes one such line per file, and going
    // through them byte by byte cost more than the rest of its work on a file.
    const bool plain = std::ranges::all_of(
        text, [](char c) { return (c >= 0x20 && c < 0x7F && c != '\\') || c == '\t'; });
    if (plain) line.append(text);
    else line.append(platform::escapeForOneLine(text));
    return line;
}

namespace {

// The user's time format, read once: making a locale maps its data anew,
// which cost more than the rest of a log line.
locale_t timeLocale()
{
    static const locale_t locale = [] {
        locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return user ? user : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

}  // namespace

std::string LocalTimeText()
{
    // Lines come many to a second: the text of the second is made once.
    thread_local std::time_t second = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now == second) return text;
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[128] = {};
    std::size_t n = 0;
    if (const locale_t locale = timeLocale()) n = strftime_l(buffer, sizeof buffer, "%x %X", &local, locale);
    text = platform::sanitizeUtf8(std::string_view(buffer, n));
    second = now;
    return text;
}

ProgramLog::ProgramLog(CApp& app) : app_(app), timeText_(LocalTimeText)
{
    std::lock_guard lock(instancesMutex);
    instances.push_back(this);
}

ProgramLog::~ProgramLog()
{
    {
        std::lock_guard lock(instancesMutex);
        std::erase(instances, this);
    }
    std::error_code ec;
    if (!savedFolder_.empty()) fs::remove_all(savedFolder_, ec);
}

ProgramLog* ProgramLog::Current()
{
    std::lock_guard lock(instancesMutex);
    return instances.empty() ? nullptr : instances.back();
}

void ProgramLog::SetTimeTextSource(std::function<std::string()> source)
{
    std::lock_guard lock(mutex_);
    timeText_ = source ? std::move(source) : LocalTimeText;
}

void ProgramLog::Info(std::string_view text)
{
    Log(text, LogLevel::Info);
}

void ProgramLog::Trace(std::string_view text)
{
    Log(text, LogLevel::Trace);
}

void ProgramLog::Log(std::string_view text, LogLevel level)
{
    if (!timeStamp_.load()) {
        AddLine(level, text, std::nullopt);
        return;
    }
    std::function<std::string()> source;
    {
        std::lock_guard lock(mutex_);
        source = timeText_;
    }
    const std::string time = source();
    AddLine(level, text, time);
}

void ProgramLog::AddLine(LogLevel level, std::string_view text, std::optional<std::string_view> timeText)
{
    std::string line = FormatLogLine(level, text, timeText);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        if (lines_.size() > kMaxKeptLines) {
            lines_.pop_front();
            ++dropped_;
        }
        pending_.push_back(std::move(line));
        if (posting_) return;  // the thread posting now takes this line too
        posting_ = true;
    }
    postPending();
}

void ProgramLog::postPending()
{
    for (;;) {
        std::string line;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                posting_ = false;
                return;
            }
            line = std::move(pending_.front());
            pending_.pop_front();
        }
        app_.PostToLogWindow(AppMessage{.id = kMsgLogLine, .text = std::move(line)});
    }
}

bool ProgramLog::ShowStatus(int id, int pane)
{
    app_.PostToMainWindow(AppMessage{.id = kMsgStatusText,
                                     .wParam = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)),
                                     .lParam = pane});
    return true;
}

std::optional<fs::path> ProgramLog::SaveAndShow()
{
    const std::vector<std::uint8_t> content = utf16LeLines(Lines());

    // A private folder of our own: the program may run as root, and a fixed
    // name in a shared temporary folder could be a link planted by someone else.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    std::string folder = (temp / "fernwright-log-XXXXXX").string();
    fs::path file;
    bool written = false;
    if (!ec && ::mkdtemp(folder.data())) {
        file = fs::path(folder) / kSavedFileName;
        CFileHandle handle;
        written = handle.Create(file, CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew,
                                CFileHandle::kNoFollow | CFileHandle::kPrivate) &&
                  handle.Write(content);
        if (!written) {
            handle.Close();
            fs::remove_all(folder, ec);
        }
    }
    if (!written) {
        Error("%s", GetTranslatedString(kCantCreateTempFileId));
        return std::nullopt;
    }
    fs::path previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(savedFolder_, fs::path(folder));
    }
    if (!previous.empty()) fs::remove_all(previous, ec);
    platform::shell::currentShell()->open(file.string());
    return file;
}

std::vector<std::string> ProgramLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::size_t ProgramLog::LineCount() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::uint64_t ProgramLog::DroppedLineCount() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace recovery
