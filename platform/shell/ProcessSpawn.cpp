/*
 * Prepares the argument array, file actions and attributes for posix_spawnp and reports a pid or
 * an errno value. The wrappers destroy their structures only if initialising worked, so ok() must
 * be tested before get() is used. findOnPath makes its own PATH search, apart from the one
 * posix_spawnp does for a name without a slash.
 */
#include "platform/shell/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform::shell {
SpawnAttributes::SpawnAttributes()
{
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Without these flags the mask and default set stored above would be ignored.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnResult spawnProcess(const std::vector<std::string>& argv, ChildOutput output)
{
    SpawnResult result;
    if (argv.empty() || argv.front().empty()) {
        result.error = ENOENT;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer into argv's strings, which must stay unchanged until the spawn returns;
    // the list ends with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        result.error = ENOMEM;
        return result;
    }
    if (output == ChildOutput::Discard) {
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the child in the order added, so this closes 3 and up after 0 to 2 are
    // set.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int rc = posix_spawnp(&pid, args.front(), actions.get(), attributes.get(), args.data(), environ);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.pid = pid;
    return result;
}

bool isExecutableFile(const std::filesystem::path& file)
{
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findOnPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace platform::shell
