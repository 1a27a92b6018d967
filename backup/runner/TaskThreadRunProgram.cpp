/*
 * Splits a command line into a program and its parameters and hands them to Execute, with log
 * lines around it when there is a run. Without a run nothing is logged and the work folder passed
 * on is empty.
 */
#include "backup/runner/TaskThreadRunProgram.h"

#include <vector>

#include "backup/model/UtilsCommandLine.h"
#include "backup/model/UtilsText.h"

bool TExternalProgramRun::Run(const std::string& commandLine, bool wait, int& exitCode, int& systemErrorCode)
{
    TRunContext* run = GetThread();
    if (run) {
        run->Log(ltSummary, FormatText("Command executed (%s)!", {commandLine}));
        if (wait) run->Log(ltSummary, "Waiting for execution finish...");
    }

    std::string program;
    std::size_t position = CmdLineNextParam(commandLine, 0, program);
    std::vector<std::string> parameters;
    for (std::string parameter; position < commandLine.size();) {
        position = CmdLineNextParam(commandLine, position, parameter);
        // The first empty parameter ends the list: whatever follows it on the line is not passed
        // on.
        if (parameter.empty()) break;
        parameters.push_back(parameter);
    }

    const bool result = Execute(run ? run->WorkFolder() : std::string(), program, parameters, exitCode,
                                systemErrorCode, wait);
    // Logged whatever Execute returned, so only the result tells success from failure.
    if (run && wait) run->Log(ltSummary, "...external program execution done!");
    return result;
}

bool RunExternalProgram(TTask* task, TRunContext* run, const std::string& commandLine, bool wait, int& exitCode,
                        int& systemErrorCode)
{
    TExternalProgramRun launcher(task, run);
    return launcher.Run(commandLine, wait, exitCode, systemErrorCode);
}
