#pragma once

// A task's before- and after-program: a command line typed by the user,
// run in the run's work folder, optionally waited for.

#include <string>

#include "backup/runner/archive/CustomLauncher.h"

class TExternalProgramRun final : public TCustomExternalLauncher {
public:
    using TCustomExternalLauncher::TCustomExternalLauncher;

    // The program is the command line's first parameter and the rest are
    // its arguments, split by the program's command-line rule (blanks
    // separate, double quotes group). With `wait` its output goes into the
    // log and the exit code is judged; without, success means it started.
    bool Run(const std::string& commandLine, bool wait, int& exitCode, int& systemErrorCode);
};

bool RunExternalProgram(TTask* task, TRunContext* run, const std::string& commandLine, bool wait, int& exitCode,
                        int& systemErrorCode);
