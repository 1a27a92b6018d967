/*
 * Gathers small operating-system services behind plain functions: version records, host and user
 * names, hardware profile names, sounds, mail, checksums, work folders and file type names.
 * Failures come back as ordinary values such as an empty text, false or -1.0, so callers must test
 * the result. The two version records are built on first use and shared from then on. Shell,
 * sound, mail and file type requests go to a platform object that is fetched anew at each call.
 */
#include "backup/model/Utils.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "backup/model/IniFile.h"
#include "backup/model/RegistrySecrets.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/SoundFileName.h"
#include "backup/model/language.h"
#include "backup/model/ProgramVersion.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/FileCrc32.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/net/MailSender.h"
#include "platform/shell/Shell.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/ui/MessageBox.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdConfigDb = "\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB";
constexpr const char* kHardwareProfiles = "\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles\\";

// Takes the digits off the front of the text, then one "." if it follows, so repeated calls read
// successive parts: "6.1.0-13" gives 6, 1 and 0 and leaves "-13". Without a leading digit the
// result is 0.
std::uint32_t leadingNumber(std::string_view& text)
{
    std::uint32_t n = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        n = n * 10 + static_cast<std::uint32_t>(text.front() - '0');
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    return n;
}

TOSVersionInfo readOsVersion()
{
    TOSVersionInfo info;
    struct utsname u {};
    // When uname fails the record keeps its defaults: zero numbers and an empty text.
    if (::uname(&u) == 0) {
        std::string_view release = u.release;
        info.dwMajorVersion = leadingNumber(release);
        info.dwMinorVersion = leadingNumber(release);
        info.dwBuildNumber = leadingNumber(release);
        info.szCSDVersion = std::string(u.sysname) + " " + u.release;
    }
    return info;
}

std::string systemTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

// ---- Versions ----

const TOSVersionInfo& OSVersionInfo()
{
    static const TOSVersionInfo info = readOsVersion();
    return info;
}

std::string BuildFromFileVersion(std::string_view fileVersion)
{
    std::size_t at = 0;
    for (int dots = 0; dots < 3; ++dots) {
        at = fileVersion.find('.', at);
        if (at == std::string_view::npos) return std::string(fileVersion);
        ++at;
    }
    return std::string(fileVersion.substr(at));
}

TProgramVersionInfo ReadVersionInfo()
{
    TProgramVersionInfo info;
    info.FileDescription = FW_FILE_DESCRIPTION;
    info.FileVersion = FW_FILE_VERSION;
    info.LegalCopyright = FW_LEGAL_COPYRIGHT;
    info.ProductName = FW_PRODUCT_NAME;
    info.ProductVersion = FW_PRODUCT_VERSION;
    // Must come after FileVersion is filled in, because the build is cut out of it.
    info.Build = BuildFromFileVersion(info.FileVersion);
    return info;
}

const TProgramVersionInfo& ProgramVersionInfo()
{
    static const TProgramVersionInfo info = ReadVersionInfo();
    return info;
}

// ---- Program, system and windows ----

std::string GetProgramFolder()
{
    std::string folder = platform::programFolder().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// Shared end of both open functions: success passes straight through, and the message box appears
// only on failure.
bool ReportShellFailure(const std::string& file, const platform::shell::OpenResult& result)
{
    if (result) return true;
    const std::string text = FormatLangText(
        "Unable to execute external program \"%s\". (Description: %s; System error code: %d).",
        "strExecuteProgramError", {file, result.errorText, std::to_string(result.error)});
    platform::ui::showMessage(GetLangString("Error", "strError"), text, platform::ui::MessageIcon::Error);
    return false;
}

}  // namespace

bool ShellOpen(const std::string& file, const std::string& parameters)
{
    return ReportShellFailure(file, platform::shell::currentShell()->run(file, parameters));
}

bool ShellOpenDocument(const std::string& target)
{
    return ReportShellFailure(target, platform::shell::currentShell()->open(target));
}

std::string GetComputerNameStr()
{
    char name[256] = {};
    // The buffer is zeroed and its last byte withheld from the call, so the name stays terminated
    // even if a long one is cut off.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(trimText(name));
}

std::string GetUserNameStr()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both must be checked.
    // The name found points into the buffer and is copied before that goes away.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return std::string(trimText(found->pw_name));
}

std::string GetHardwareProfileName()
{
    try {
        TSafeRegistry reg;
        reg.setRootKey(platform::registry::Hive::LocalMachine);
        if (!reg.openKeyReadOnly(kIdConfigDb)) return {};
        const std::int32_t current = reg.ReadIntegerDef("CurrentConfig", 0);
        // A missing CurrentConfig reads as 0 and ends here, as does a number outside 1 to 9998.
        if (current < 1 || current > 9998) return {};
        if (!reg.openKeyReadOnly(kHardwareProfiles + IntToStrPad4(current))) return {};
        return reg.ReadStringDef("FriendlyName", "");
    } catch (...) {
        // A registry exception looks to the caller the same as having no profile.
        return {};
    }
}

std::string GetHardwareProfileNames()
{
    try {
        TSafeRegistry reg;
        reg.setRootKey(platform::registry::Hive::LocalMachine);
        std::vector<std::string> names;
        for (int i = 1; i <= 9999; ++i) {
            // Profiles are expected to be numbered without gaps from 1: the first key that does
            // not open ends the list. A profile lacking a friendly name still adds an empty item.
            if (!reg.openKeyReadOnly(kHardwareProfiles + IntToStrPad4(i))) break;
            names.push_back(reg.ReadStringDef("FriendlyName", ""));
        }
        return CommaText(names);
    } catch (...) {
        return {};
    }
}

// Splits the word into key code and modifier flags. The flag bits run in the opposite order in the
// two forms, so they are mapped one by one: 0x6041 gives key 0x41 with MOD_SHIFT and MOD_CONTROL,
// 0x0006.
void ShortCutToHotKey(std::uint16_t shortcut, std::uint16_t& virtualKey, unsigned& modifiers)
{
    constexpr std::uint16_t shift = 0x2000, ctrl = 0x4000, alt = 0x8000;
    virtualKey = shortcut & static_cast<std::uint16_t>(~(shift | ctrl | alt));
    modifiers = 0;
    if (shortcut & shift) modifiers |= MOD_SHIFT;
    if (shortcut & ctrl) modifiers |= MOD_CONTROL;
    if (shortcut & alt) modifiers |= MOD_ALT;
}

// ---- Sounds ----

fs::path SoundFilePath(const std::string& fileName)
{
    // An empty name stays an empty path instead of being joined to the program folder.
    if (fileName.empty()) return {};
    const fs::path file = SoundFileName(fileName);
    return file.is_absolute() ? file : platform::programFolder() / file;
}

void PlaySoundFile(const std::string& fileName)
{
    platform::sound::currentSoundPlayer()->play(SoundFilePath(fileName));
}

void StopSound()
{
    platform::sound::currentSoundPlayer()->stop();
}

// ---- E-mail ----

bool SendEmail(const std::string& to, const std::string& from, const std::string& subject,
               const std::string& password, const std::string& user, bool useAuthentication,
               const std::string& host, int port, const std::string& body,
               const std::function<void(const std::string&)>& warning)
{
    platform::net::SmtpServer server;
    server.warning = warning;
    server.host = host;
    server.port = port;
    server.useAuthentication = useAuthentication;
    // User and password are filled in only for authentication. A password that yields no usable
    // secret stops the call before anything is sent, and the warning is optional, so it is tested
    // before use.
    if (useAuthentication) {
        const std::optional<std::string> usable = UsableSecret(password);
        if (!usable) {
            if (warning) warning(UnopenedSecretText("the e-mail server"));
            return false;
        }
        server.user = user;
        server.password = *usable;
    }
    return platform::net::currentMailSender()->send({to, from, subject, body}, server);
}

// ---- Files ----

bool GetFileCrc32(const fs::path& file, std::uint32_t& crc)
{
    const auto value = platform::files::fileCrc32(file);
    // 0 is also a valid checksum, that of an empty file, so only the return value tells success
    // from failure.
    crc = value.value_or(0);
    return value.has_value();
}

std::string GetWorkFolder(bool tempDirDefault, const std::string& tempDirCustom, std::error_code& error)
{
    error.clear();
    std::string base = tempDirDefault ? systemTempFolder() : tempDirCustom;
    // A custom folder of nothing but blanks also falls back to the system one. Otherwise the text
    // is used untrimmed, so a leading blank makes it relative and it is refused below.
    if (trimText(base).empty()) base = systemTempFolder();
    if (!fs::path(base).is_absolute()) {
        // A path from old Windows data ("c:\Temp") would land in the current folder.
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // A base folder that already exists is no error here.
    fs::create_directories(base, error);
    if (error) return {};
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards
    // it holds the real folder name.
    std::string pattern = (fs::path(base) / "~Vellumkeep-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    return pattern + "/";
}

// Only the last path component is looked up: "/a/b/report.pdf" is asked for as "report.pdf". False
// means no description was found, and typeName is then empty.
bool GetShellTypeName(const std::string& path, std::uint32_t attributes, std::string& typeName)
{
    const auto info = platform::mime::fileTypeInfoOrMimeDatabase();
    const auto type = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                          ? info->describeFolder()
                          : info->describeFileName(fs::path(path).filename().string());
    typeName = type ? type->description : std::string();
    return !typeName.empty();
}

std::string GetFileTypeName(const std::string& path, std::uint32_t attributes)
{
    std::string name;
    return GetShellTypeName(path, attributes, name) ? name : std::string();
}

platform::TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime)
{
    // Values beyond the signed 64-bit range are turned away before the conversion; times that have
    // no DOS form give the same -1.0.
    if (fileTime > static_cast<std::uint64_t>(INT64_MAX)) return -1.0;
    return platform::dosLocalDateTime(platform::fileTimeToUnix(fileTime)).value_or(-1.0);
}
