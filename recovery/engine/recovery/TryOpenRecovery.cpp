/*
 * Runs a recovery into a temporary folder private to this process, then asks the desktop shell to
 * open the file it produced. StartTryOpen puts TryOpenThread on the run's thread, which settles
 * and checks the temporary folder, gets a private folder in it, recovers, records the file and
 * opens it. The recorded files and folders are shared with callers on other threads under mutex_.
 * They stay on disk until RemoveTempFiles runs, directly or after a yes in DeleteTempFiles.
 * Leftovers of processes that have ended are cleared just before a new private folder is made.
 */
#include "recovery/engine/recovery/Recovery.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/shell/Shell.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/RecoveryDestination.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDeleteTempFilesText = "Delete temporary files?";
constexpr const char* kOpenedText = "File '%s'  opened successfully";
constexpr const char* kNoApplicationText = "Opening file: \"%s\" failed! No application associated with this file";
constexpr const char* kOpenFailedText = "Opening file: \"%s\" failed! System error code: %d";
// "fernwright-open-<pid>-XXXXXX": whose it is, so a later process can tell a dead one's leftovers.
constexpr std::string_view kPrivateFolderPrefix = "fernwright-open-";

}  // namespace

CTryOpenRecovery::CTryOpenRecovery(RecoveryHost& computer) : CRecovery(computer) {}

CTryOpenRecovery::~CTryOpenRecovery()
{
    // The base waits too, but this object's members must outlive the run.
    if (Running()) Stop();
    Wait();
}

bool CTryOpenRecovery::StartTryOpen()
{
    return start([this] { TryOpenThread(); }, false);
}

// A custom folder counts only while its setting is exactly 1 and its text is not empty; otherwise
// the system's folder is used. The path is not checked here: TryOpenThread turns down one that is
// not full.
std::string CTryOpenRecovery::temporaryFolder()
{
    auto& settings = computer().App().Settings();
    if (settings.Get(SettingsInt::UseCustomTempFolder) == 1) {
        std::string custom = settings.GetText(SettingsText::CustomTempFolder);
        if (!custom.empty()) return custom;
    }
    return SystemTempFolder().string();
}

// Reuses the current folder while it still stands in `temporary`, else makes a new one. The older
// ones stay listed in privateFolders_, so RemoveTempFiles still finds them.
std::optional<fs::path> CTryOpenRecovery::privateFolderIn(const std::string& temporary)
{
    std::error_code ec;
    {
        std::lock_guard lock(mutex_);
        // The parents are compared as directories, not as text, so another spelling of the same
        // path matches. symlink_status does not follow links: a link standing in the folder's
        // place is not reused.
        if (!privateFolder_.empty() && fs::equivalent(privateFolder_.parent_path(), temporary, ec) &&
            fs::is_directory(fs::symlink_status(privateFolder_, ec)))
            return privateFolder_;
    }
    if (!CreateFolderPath(temporary)) return std::nullopt;
    RemoveDeadProcessesFolders(temporary);
    std::string pattern =
        (fs::path(temporary) / (std::string(kPrivateFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp fills in the six X in place and creates the folder with access for its owner alone,
    // so `pattern` holds the real path from here on.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    std::lock_guard lock(mutex_);
    privateFolders_.push_back(pattern);
    privateFolder_ = pattern;
    return privateFolder_;
}

void CTryOpenRecovery::TryOpenThread()
{
    auto& app = computer().App();
    auto& log = computer().Log();
    auto& settings = app.Settings();
    std::string temporary = temporaryFolder();
    const std::string configured = temporary;
    if (!IsFullPath(temporary)) {
        log.Log(RelativeFolderText(temporary), LogLevel::Error);
        return;
    }
    if (!CheckDestinationDrive(temporary)) return;
    // The drive check may have changed the folder. The new one is stored only while the custom
    // folder setting is on, so that the next run starts from it.
    if (temporary != configured && settings.Get(SettingsInt::UseCustomTempFolder) == 1)
        settings.SetText(SettingsText::CustomTempFolder, temporary);
    const auto folder = privateFolderIn(temporary);
    if (!folder) {
        log.Log(GetTranslatedString(ProgramLog::kCantCreateTempFileId), LogLevel::Error);
        return;
    }

    app.Analysis().recoveryRunning = 1;
    if (!recoverItems(folder->string())) {
        logEnd(true);
        return;
    }
    const std::string path = CurrentFile().destinationPath;
    struct stat st {};
    // lstat looks at the path itself, so a link is not followed; with anything but a regular file
    // there, the run ends without opening it.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the shell is asked, so that the file is removed later even when opening
        // fails. A path recovered again is listed once.
        if (std::ranges::find(tempFiles_, path) == tempFiles_.end()) tempFiles_.push_back(path);
    }
    const platform::shell::OpenResult result = platform::shell::currentShell()->open(path);
    if (result) log.Info(Format(kOpenedText, path));
    else if (result.noApplication) log.Log(Format(kNoApplicationText, path), LogLevel::Error);
    else log.Log(Format(kOpenFailedText, path, result.error), LogLevel::Error);
}

bool CTryOpenRecovery::DeleteTempFiles()
{
    {
        std::lock_guard lock(mutex_);
        if (tempFiles_.empty()) return true;
    }
    // The lock is released by now: a run can go on recording files while the user decides. Any
    // answer but yes keeps the files and their records.
    const auto answer = computer().App().Prompt()->ShowMessageBox({.caption = "Confirmation",
                                                                   .text = kDeleteTempFilesText,
                                                                   .icon = platform::ui::MessageIcon::Question,
                                                                   .buttons = platform::ui::MessageButtons::YesNo});
    if (answer != platform::ui::MessageAnswer::Yes) return true;
    RemoveTempFiles();
    return true;
}

void CTryOpenRecovery::RemoveTempFiles()
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    for (const std::string& file : tempFiles_) ::unlink(file.c_str());
    // The folders are private to this process: whatever else a run left in
    // them goes with them.
    for (const fs::path& folder : privateFolders_) fs::remove_all(folder, ec);
    // With privateFolder_ emptied as well, the next run makes a fresh folder instead of looking
    // for the removed one.
    tempFiles_.clear();
    privateFolders_.clear();
    privateFolder_.clear();
}

void CTryOpenRecovery::RemoveDeadProcessesFolders(const std::string& temporary)
{
    std::error_code ec;
    // If the folder cannot be opened, the range is empty and the clean-up is skipped.
    for (const auto& entry : fs::directory_iterator(temporary, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrivateFolderPrefix)) continue;
        const std::string rest = name.substr(kPrivateFolderPrefix.size());
        const std::size_t dash = rest.find('-');
        // Only names of the exact form pass: for "4321-aB3dE9" the dash is at 4 and 11 - 4 - 1
        // leaves the six characters mkdtemp chose.
        if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6 ||
            !std::ranges::all_of(rest.substr(0, dash), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // The folder of a process that still runs, or of another user, stays.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // Signal 0 sends nothing and only tests whether the process exists. A refusal for lack of
        // permission also means that it exists, so ESRCH alone counts as dead.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), ec);
    }
}

// Returns a copy made under the lock, as the run's thread may add a path meanwhile.
std::vector<std::string> CTryOpenRecovery::TempFiles() const
{
    std::lock_guard lock(mutex_);
    return tempFiles_;
}

std::filesystem::path CTryOpenRecovery::PrivateFolder() const
{
    std::lock_guard lock(mutex_);
    return privateFolder_;
}

}  // namespace recovery
