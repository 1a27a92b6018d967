/*
 * Starts programs and opens documents or addresses by spawning a child and leaving it to the
 * background reaper. run resolves the program to a file and splits its parameters, while open
 * passes its target to the opener as one argument. Both end in start, whose result covers only the
 * spawn, not how the child fares later.
 */
#include "platform/shell/LinuxShell.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/core/ServiceSlot.h"
#include "platform/shell/CommandLineSplit.h"
#include "platform/shell/ProcessSpawn.h"

namespace fs = std::filesystem;

namespace platform::shell {
namespace {

OpenResult failure(int error)
{
    return {error, std::system_category().message(error)};
}

OpenResult start(const std::vector<std::string>& argv)
{
    const SpawnResult spawned = spawnProcess(argv);
    if (!spawned) return failure(spawned.error);
    reapInBackground(spawned.pid);
    return {};
}


}  // namespace

// Scans up to the first colon: "mailto:x" has it at index 6 and passes, "C:/x" has it at index 1
// and fails, and "a/b:c" fails at the slash.
bool looksLikeAddress(const std::string& target)
{
    if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    for (std::size_t i = 1; i < target.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(target[i]);
        if (c == ':') return i > 1;  // one letter and ":" is a Windows drive, not a scheme
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

LinuxShell::LinuxShell(std::string opener) : opener_(std::move(opener)) {}

OpenResult LinuxShell::run(const std::string& program, const std::string& parameters)
{
    fs::path file;
    if (program.find('/') == std::string::npos) {
        if (auto found = findOnPath(program)) file = *found;
    } else if (isExecutableFile(program)) {
        file = program;
    }
    // Still empty when PATH has no such program or the given path is not an executable regular
    // file; both give ENOENT.
    if (file.empty()) return failure(ENOENT);
    // The resolved path contains a slash, so posix_spawnp does not search PATH again.
    std::vector<std::string> argv{file.string()};
    for (std::string& p : splitCommandLine(parameters)) argv.push_back(std::move(p));
    return start(argv);
}

OpenResult LinuxShell::open(const std::string& target)
{
    if (target.empty()) return failure(ENOENT);
    // Tested before the file system, so a file named "notes:1" goes to the opener as an address.
    if (looksLikeAddress(target)) return start({opener_, target});
    std::error_code ec;
    if (!fs::exists(target, ec)) return failure(ENOENT);
    // The opener takes one target; an absolute path also keeps a name that
    // begins with "-" from being read as an option.
    OpenResult result = start({opener_, fs::absolute(target, ec).string()});
    // Without the opener nothing on this desktop can open documents.
    if (result.error == ENOENT) result.noApplication = true;
    return result;
}

namespace {

// A function-local static is built on first use, so other statics may call this during start-up.
ServiceSlot<Shell>& shellSlot()
{
    static ServiceSlot<Shell> slot([] { return std::shared_ptr<Shell>(std::make_shared<LinuxShell>()); });
    return slot;
}

}  // namespace

std::shared_ptr<Shell> currentShell()
{
    return shellSlot().current();
}

std::shared_ptr<Shell> installShell(std::shared_ptr<Shell> shell)
{
    return shellSlot().install(std::move(shell));
}

}  // namespace platform::shell
