/*
 * Keeps the program's start at login in two places: a Run value in the registry and a desktop
 * entry file. Setting and removing touch both, registry first, while the query looks at the
 * registry alone, so a stray or missing entry file does not change its answer. Text for the entry
 * is escaped in two layers, first the Exec quoting and then the string escapes. The entry writer
 * escapes the name itself but expects a finished Exec value.
 */
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "backup/model/SafeRegistry.h"
#include "backup/model/Utils.h"
#include "platform/core/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Vellumkeep";
constexpr const char* kStartupSwitch = "/SYSTEMSTARTUP";

}  // namespace

fs::path AutoStartDesktopFile()
{
    return platform::userConfigHome() / "autostart" / "Vellumkeep.desktop";
}

std::string DesktopEntryString(std::string_view text)
{
    std::string value;
    for (char c : text) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

std::string DesktopExecLine(const std::string& program, const std::vector<std::string>& arguments)
{
    // Inside the quotes ", `, $ and \ take a backslash; % is doubled
    // everywhere. The program is always quoted, an argument only where it
    // needs to be; then the value as a whole takes the string escapes.
    const auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            // The backslash goes in before the character it protects; "%" is doubled instead.
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
            if (c == '%') out += '%';
            out += c;
        }
        return out + '"';
    };
    std::string line = quoted(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        // An empty argument needs quotes too, or it would vanish between the blanks.
        if (argument.empty() || argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos) {
            line += quoted(argument);
            continue;
        }
        for (char c : argument) line += c == '%' ? std::string("%%") : std::string(1, c);
    }
    // The second layer doubles the backslashes of the first, so one backslash in an argument ends
    // up as four.
    return DesktopEntryString(line);
}

std::error_code WriteDesktopEntry(const fs::path& file, const std::string& name, const std::string& execLine,
                                  bool createFolder)
{
    std::error_code ec;
    if (createFolder) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return ec;
    }
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopEntryString(name) + "\nExec=" + execLine +
                             "\nTerminal=false\n";
    // Created 0755 and let the umask take its part: file managers start an
    // entry on the desktop only when it is executable.
    std::string temp;
    int fd = -1;
    static std::atomic<unsigned> counter{0};
    // O_EXCL refuses an existing file, so a taken name leads to another try with the next counter
    // value. Any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = file.string() + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {errno, std::generic_category()};
    // A short write continues where it stopped, and an interrupted one is repeated.
    for (std::size_t done = 0; done < text.size() && !ec;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) ec = {errno, std::generic_category()};
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Closing can report a late write failure; an earlier error takes precedence.
    if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
    // The temporary file lies in the same folder, so the rename replaces the entry in one step and
    // readers never see half a file.
    if (!ec) fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
    return ec;
}

void SetAutoStart()
{
    const std::string program = platform::programFile().string();
    TSafeRegistry reg;
    if (reg.openKey(kRunKey, true)) reg.WriteStringSafe(kRunValue, program + " " + kStartupSwitch);
    // The switch is passed as a separate argument, so a program path with blanks stays one quoted
    // word.
    WriteDesktopEntry(AutoStartDesktopFile(), "Vellumkeep", DesktopExecLine(program, {kStartupSwitch}), true);
}

bool IsAutoStartSet()
{
    TSafeRegistry reg;
    // The value's presence is enough; its command is not compared.
    return reg.openKeyReadOnly(kRunKey) && reg.valueExists(kRunValue);
}

void RemoveAutoStart()
{
    TSafeRegistry reg;
    if (reg.openKey(kRunKey, true)) reg.deleteValue(kRunValue);
    std::error_code ec;
    // A file that is already gone is no error, and the error code keeps other failures from
    // throwing.
    fs::remove(AutoStartDesktopFile(), ec);
}
