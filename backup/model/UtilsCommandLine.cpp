/*
 * Reads parameters out of a command line held as one text by leaving the splitting to the platform
 * shell functions, so counting and indexing follow one rule.
 */
#include "backup/model/UtilsCommandLine.h"

#include "platform/core/ProgramFolder.h"
#include "platform/shell/CommandLineSplit.h"

std::size_t CmdLineNextParam(std::string_view text, std::size_t pos, std::string& param)
{
    return platform::shell::nextCommandLineParam(text, pos, param);
}

int CmdLineParamCount(std::string_view text)
{
    const auto params = platform::shell::splitCommandLine(text);
    // Three items give 2, as the first is the program path; an empty list must not give -1.
    return params.empty() ? 0 : static_cast<int>(params.size()) - 1;
}

std::string CmdLineParamStr(std::string_view text, int n)
{
    if (n == 0) return platform::programFile().string();
    if (n < 0) return {};
    const auto params = platform::shell::splitCommandLine(text);
    return static_cast<std::size_t>(n) < params.size() ? params[n] : std::string();
}
