#include "backup/runner/log/LogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

std::timed_mutex& logFileBusy()
{
    static std::timed_mutex busy;
    return busy;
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

}  // namespace

platform::UniqueFd OpenLogFile(const fs::path& file, bool create, std::string& refusal)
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

void AppendLogLine(std::string& out, std::string_view name, std::string_view stamp, std::string_view text)
{
    appendEscaped(out, name);
    out.append(" - ");
    appendEscaped(out, stamp);
    out.append(": ");
    appendEscaped(out, text);
    out.append("\r\n");
}

bool WriteAll(int fd, const std::string& text)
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

// The clock is read only when the flag is taken.
LogFileBusyLock::LogFileBusyLock(std::chrono::milliseconds wait)
    : owns_(logFileBusy().try_lock() || logFileBusy().try_lock_for(wait))
{
}

LogFileBusyLock::~LogFileBusyLock()
{
    if (owns_) logFileBusy().unlock();
}

fs::path ResolveLogFileName(const std::string& name)
{
    const fs::path file(name);
    if (file.is_absolute()) return file;
    const fs::path root = platform::userStateHome() / kLogFolderName;
    const fs::path resolved = (root / file).lexically_normal();
    makePrivateFolders(resolved.parent_path());
    return resolved;
}

fs::path EarlierLogFileName(const fs::path& file)
{
    fs::path earlier = file;
    earlier += kEarlierLogSuffix;
    return earlier;
}
