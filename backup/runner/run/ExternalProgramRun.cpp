/*
 * Splits a command line into program and arguments and hands them to the launcher's Execute,
 * logging around it when there is a run.
 */
#include "backup/runner/run/ExternalProgramRun.h"

#include <vector>

#include "backup/model/UtilsText.h"

bool TExternalProgramRun::Run(const std::string& commandLine, bool wait, int& exitCode, int& systemErrorCode)
{
    TRunContext* run = GetThread();
    if (run) {
        run->Log(ltSummary, FormatText("Command executed (%s)!", {commandLine}));
        if (wait) run->Log(ltSummary, "Waiting for execution finish...");
    }

    std::vector<std::string> parameters = TCommandArguments(commandLine).Arguments();
    std::string program;
    // `"my tool" -a b` gives program `my tool` with arguments `-a` and `b`; a line without
    // parameters passes an empty program name on.
    if (!parameters.empty()) {
        program = std::move(parameters.front());
        parameters.erase(parameters.begin());
    }

    const bool result = Execute(run ? run->WorkFolder() : std::string(), program, parameters, exitCode,
                                systemErrorCode, wait);
    // Logged whatever `result` is, so this line does not mean success.
    if (run && wait) run->Log(ltSummary, "...external program execution done!");
    return result;
}

bool RunExternalProgram(TTask* task, TRunContext* run, const std::string& commandLine, bool wait, int& exitCode,
                        int& systemErrorCode)
{
    TExternalProgramRun launcher(task, run);
    return launcher.Run(commandLine, wait, exitCode, systemErrorCode);
}
