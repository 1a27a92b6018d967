#pragma once

// The program's run switches, read before its windows exist: a start that
// only runs tasks begins them while the windows are still loading.

#include <string>
#include <vector>

class TMainData;

struct CommandLineSwitch {
    std::string name;  // upper case, with its slash
    std::string value;
    bool hasValue = false;
};

// "/NAME=value" split at its first equals sign.
CommandLineSwitch SwitchOf(const std::string& param);
// ASCII letters in upper case; other bytes as they are.
std::string AsciiUpper(std::string text);
// Starts the run a run switch asks for; false, doing nothing, for a switch
// that is no run switch. A task identifier no task has is an error, logged
// as the program's own and counted as a failed run.
bool StartRunSwitch(TMainData& data, const CommandLineSwitch& s);
// The tasks the run switches among these parameters name (running or not),
// by identifier; `unknown` set when one names a task identifier no task has.
std::vector<std::string> RunSwitchTasks(const TMainData& data, const std::vector<std::string>& params, bool& unknown);

// Whether the program's switches only start runs (and perhaps ask for the
// exit when idle): such a start needs no window for them, so the runs can
// start before the window is built, and the window shows them running.
bool OnlyStartsRuns(const std::vector<std::string>& params);
// Whether a start with these switches, handed over to the running program,
// waits for the runs it asked for and ends with their outcome: one that asks
// for "/EXITWHENIDLE" (a timer unit's start). That switch is the start's
// own: the running program never takes it on.
bool WaitsForItsRuns(const std::vector<std::string>& params);
// The parameters without "/EXITWHENIDLE".
std::vector<std::string> WithoutExitWhenIdle(std::vector<std::string> params);
// Starts the "at program startup" tasks and the command line's runs, in its
// order, leaving in `params` only what is for the window.
void StartCommandLineRuns(std::vector<std::string>& params);
