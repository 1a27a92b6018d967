#include "platform/core/ProgramFolder.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex overrideMutex;
fs::path folderOverride;

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/tmp");
}

fs::path xdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute()) return value;
    return homeFolder() / fallback;
}

}  // namespace

fs::path programFile()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path programFolder()
{
    {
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

fs::path userConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path userDataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

bool isFolderWritable(const fs::path& folder)
{
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
