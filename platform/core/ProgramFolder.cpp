/*
 * Works out where the program and its user's files live. The program's path comes from an override
 * or from /proc/self/exe, and its folder follows from that path unless it has an override of its
 * own. The per-user folders come from XDG variables and fall back to folders below the home
 * folder. One mutex guards both overrides.
 */
#include "platform/core/ProgramFolder.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <vector>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex overrideMutex;
fs::path folderOverride;
fs::path fileOverride;

fs::path xdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // A relative value is ignored like an unset one. The home folder is looked up only when the
    // variable gives nothing usable, so its exception cannot arise otherwise.
    if (value && *value && fs::path(value).is_absolute()) return value;
    return homeFolder() / fallback;
}

}  // namespace

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // Never a shared folder such as /tmp: another user could have prepared it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for no fixed limit. The strings of `entry` point into this buffer, so
    // it must live until the path is built.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return found->pw_dir;
    throw std::runtime_error("The current user has no home folder: set HOME to a folder of your own.");
}

std::string ownershipProblem(const struct stat& status, unsigned forbidden)
{
    if (status.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    if (status.st_mode & forbidden) {
        // The mask leaves at most four octal digits, such as 0664, plus the terminator.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("its permissions (") + mode + ") give other users access";
    }
    return {};
}

fs::path programFile()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!fileOverride.empty()) return fileOverride;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path programFolder()
{
    {
        // The inner block releases the lock before programFile() takes the same non-recursive
        // mutex; holding it across that call would deadlock.
        std::lock_guard lock(overrideMutex);
        if (!folderOverride.empty()) return folderOverride;
    }
    const fs::path exe = programFile();
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

void setProgramFolderOverride(const fs::path& folder)
{
    std::lock_guard lock(overrideMutex);
    folderOverride = folder;
}

void setProgramFileOverride(const fs::path& file)
{
    std::lock_guard lock(overrideMutex);
    fileOverride = file;
}

fs::path userConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path userDataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path userStateHome()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

bool isFolderWritable(const fs::path& folder)
{
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
