#pragma once

// Small services of the backup program that touch the operating system or
// that many parts need: program and work folders, opening programs and
// documents, version texts, computer and user names, hardware profiles,
// autostart, sounds, e-mail, file CRC and type names. The text, FTP path and
// command-line helpers are in the headers included below.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/model/UtilsCommandLine.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/model/UtilsText.h"
#include "platform/core/DateTime.h"

// ---- Operating system and program versions ----

inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

// The operating-system version record; the platform identifier is always
// the NT family's, so every caller takes its NT branch.
struct TOSVersionInfo {
    std::uint32_t dwOSVersionInfoSize = 148;
    std::uint32_t dwMajorVersion = 0;  // from the kernel release
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::string szCSDVersion;  // the system name and release, e.g. "Linux 6.1.0"
};
const TOSVersionInfo& OSVersionInfo();

struct TProgramVersionInfo {
    std::string FileDescription;
    std::string FileVersion;
    std::string LegalCopyright;
    std::string ProductName;
    std::string ProductVersion;
    std::string Build;  // FileVersion after its third "." (all of it with fewer dots)
};
// Reads the version texts the build put into the program.
TProgramVersionInfo ReadVersionInfo();
const TProgramVersionInfo& ProgramVersionInfo();
std::string BuildFromFileVersion(std::string_view fileVersion);

// ---- Program, system and windows ----

// The maker's web site, for the Help menu's web page and the About box.
inline constexpr char kWebSiteHost[] = "www.fernwright.example";

// The folder of the running executable, ending in "/".
std::string GetProgramFolder();

// Starts a program with its parameters. On failure shows the error box
// ("strError" / "strExecuteProgramError") and returns false.
bool ShellOpen(const std::string& file, const std::string& parameters);
// Opens a document, folder or address with the desktop's program for it
// (never starts the target itself); fails as ShellOpen does.
bool ShellOpenDocument(const std::string& target);

// Host and user names, trimmed; empty when they cannot be read.
std::string GetComputerNameStr();
std::string GetUserNameStr();

// Friendly name of the current hardware profile (HKEY_LOCAL_MACHINE),
// empty when there is none; and the comma text of all profiles' names.
std::string GetHardwareProfileName();
std::string GetHardwareProfileNames();

// Hot-key modifier flags.
inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
// A shortcut word: key code in the low bits, Shift 0x2000, Ctrl 0x4000, Alt 0x8000.
void ShortCutToHotKey(std::uint16_t shortcut, std::uint16_t& virtualKey, unsigned& modifiers);

// ---- Autostart ----

// The Run value "Vellumkeep" under "Software\Microsoft\Windows\CurrentVersion\Run"
// (current user) decides; the desktop's autostart entry
// ($XDG_CONFIG_HOME/autostart/Vellumkeep.desktop) is kept in step with it.
void SetAutoStart();
bool IsAutoStartSet();
void RemoveAutoStart();
std::filesystem::path AutoStartDesktopFile();
// A desktop entry's string value: "\", line breaks and tabs escaped.
std::string DesktopEntryString(std::string_view text);
// The Exec line's value: the program always quoted, each argument quoted
// where it holds a blank or a reserved character, "%" doubled, and the whole
// value string-escaped, so the entry starts exactly these arguments.
std::string DesktopExecLine(const std::string& program, const std::vector<std::string>& arguments);
// Writes the desktop entry ([Desktop Entry], Type=Application, Name, Exec,
// Terminal=false) through a temporary file beside it, mode 0755 less the
// umask, renamed over the file. Makes the folder first when asked. Returns the
// error, with nothing left behind.
std::error_code WriteDesktopEntry(const std::filesystem::path& file, const std::string& name,
                                  const std::string& execLine, bool createFolder);

// ---- Sounds ----

// Plays a sound file in the background, cutting off the one playing. A
// relative name such as "Media/Male Voice/Male Error.wav" lies in the program
// folder; the old form with "\" reads as SoundFileName gives it. A missing
// file gives silence.
void PlaySoundFile(const std::string& fileName);
void StopSound();
std::filesystem::path SoundFilePath(const std::string& fileName);

// ---- E-mail ----

// Sends one plain-text message; true when the server took it. CR and LF
// are removed from to, from and subject. `warning` hears of a password that
// had to go unencrypted (the server offers no TLS), and of one that cannot be
// opened on this computer (nothing is sent then).
bool SendEmail(const std::string& to, const std::string& from, const std::string& subject,
               const std::string& password, const std::string& user, bool useAuthentication,
               const std::string& host, int port, const std::string& body,
               const std::function<void(const std::string&)>& warning = {});

// ---- Files ----

// CRC-32 (zlib's) of the whole file. False, with crc 0, when it cannot be
// opened or read.
bool GetFileCrc32(const std::filesystem::path& file, std::uint32_t& crc);

// A new private work folder for one run ("~Vellumkeep-" and a unique suffix,
// mode 0700) under the system temporary folder when `tempDirDefault` is set,
// else under `tempDirCustom`; an empty base means $TMPDIR, else /tmp. Returns
// the folder ending in "/", or an empty text with `error` set when it could
// not be made.
std::string GetWorkFolder(bool tempDirDefault, const std::string& tempDirCustom, std::error_code& error);

// File attribute bit meaning "folder".
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
// The desktop's type name of a file, from its name alone (the file is not
// read); a folder when the attributes say so.
bool GetShellTypeName(const std::string& path, std::uint32_t attributes, std::string& typeName);
std::string GetFileTypeName(const std::string& path, std::uint32_t attributes = 0);

// A FILETIME as a local date-time through the DOS date and time (2-second
// steps, years 1980 to 2107); -1.0 when it cannot be converted.
platform::TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime);
