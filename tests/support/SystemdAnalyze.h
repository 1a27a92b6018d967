#pragma once

// systemd-analyze as the judge of the unit files we write. It runs without
// a user manager: "verify --user" reads the units from $XDG_CONFIG_HOME and
// gets a private $XDG_RUNTIME_DIR of its own.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace fwtest {

struct AnalyzeResult {
    int code = -1;
    std::string output;  // standard output and standard error together
};

inline AnalyzeResult systemdAnalyze(const std::vector<std::string>& arguments, const std::filesystem::path& runtimeDir)
{
    ::chmod(runtimeDir.c_str(), 0700);
    // The child's standard error is wanted too, so a shell joins the two.
    std::vector<std::string> argv{"env", "XDG_RUNTIME_DIR=" + runtimeDir.string(), "sh", "-c",
                                  "exec systemd-analyze \"$@\" 2>&1", "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const platform::process::CapturedRun run = platform::process::runCaptured(argv);
    return {run.startError ? -run.startError : run.status.shellCode(), run.output};
}

}  // namespace fwtest
