#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "backup/model/SafeRegistry.h"
#include "backup/model/Utils.h"
#include "platform/core/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Vellumkeep";
constexpr const char* kStartupSwitch = "/SYSTEMSTARTUP";

// Written beside the target and renamed over it, so a reader never sees
// half an entry.
void writeDesktopEntry(const fs::path& file, const std::string& exec)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return;
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    ::close(fd);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Vellumkeep\n"
            << "Exec=" << exec << "\n"
            << "Terminal=false\n";
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) fs::remove(temp, ec);
}

}  // namespace

fs::path AutoStartDesktopFile()
{
    return platform::userConfigHome() / "autostart" / "Vellumkeep.desktop";
}

std::string DesktopExecLine(const std::string& program, const std::string& arguments)
{
    // Inside the quotes ", `, $ and \ take a backslash and % is doubled; then
    // the value as a whole follows the string escapes of desktop entries.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    if (!arguments.empty()) quoted += " " + arguments;

    std::string value;
    for (char c : quoted) {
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

void SetAutoStart()
{
    const std::string program = platform::programFile().string();
    TSafeRegistry reg;
    if (reg.openKey(kRunKey, true)) reg.WriteStringSafe(kRunValue, program + " " + kStartupSwitch);
    writeDesktopEntry(AutoStartDesktopFile(), DesktopExecLine(program, kStartupSwitch));
}

bool IsAutoStartSet()
{
    TSafeRegistry reg;
    return reg.openKeyReadOnly(kRunKey) && reg.valueExists(kRunValue);
}

void RemoveAutoStart()
{
    TSafeRegistry reg;
    if (reg.openKey(kRunKey, true)) reg.deleteValue(kRunValue);
    std::error_code ec;
    fs::remove(AutoStartDesktopFile(), ec);
}
