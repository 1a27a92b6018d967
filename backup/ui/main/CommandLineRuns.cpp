/*
 * Recognises the run switches on the command line, starts the runs they ask for and tells which
 * tasks they name. Each parameter is split into an upper-case name and an optional value, and the
 * name together with the presence of a value decides whether it is a run switch. The functions
 * taking a whole parameter list skip its first element, which is kept as it is and not read as a
 * switch.
 */
#include "backup/ui/main/CommandLineRuns.h"

#include <algorithm>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/ui/main/MainUnit.h"

namespace {

// One pair of enclosing double quotes goes; a doubled quote inside becomes one.
std::string dequoted(const std::string& value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string inner;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        inner += value[i];
        // "a""b" in quotes becomes a"b: the first of two quotes is copied and the second skipped.
        // The last condition keeps the closing quote from counting as the second of a pair.
        if (value[i] == '"' && value[i + 1] == '"' && i + 2 < value.size()) ++i;
    }
    return inner;
}

// The switches that only start runs.
bool isRunSwitch(const CommandLineSwitch& s)
{
    // The value's presence is part of the match: "/RUNALL=x" and a bare "/RUNTASK" are both no run
    // switches.
    return s.hasValue ? s.name == "/RUNGROUP" || s.name == "/RUNTASK" || s.name == "/RUNTASKBYID"
                      : s.name == "/RUNALL";
}

bool isExitWhenIdle(const CommandLineSwitch& s)
{
    return !s.hasValue && s.name == "/EXITWHENIDLE";
}

}  // namespace

std::string AsciiUpper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

CommandLineSwitch SwitchOf(const std::string& param)
{
    const std::size_t equals = param.find('=');
    const bool hasValue = equals != std::string::npos;
    // Only the first equals sign splits, so "/runtask=a=b" gives "/RUNTASK" and "a=b". "/RUNTASK="
    // has an empty value but still counts as having one.
    return {AsciiUpper(param.substr(0, equals)), hasValue ? param.substr(equals + 1) : std::string(), hasValue};
}

bool StartRunSwitch(TMainData& data, const CommandLineSwitch& s)
{
    if (!isRunSwitch(s)) return false;
    if (s.name == "/RUNALL") {
        // Every idle task, whatever its group.
        data.RunGroup(TMainData::AllTasksText(), false);
    } else if (s.name == "/RUNGROUP") {
        data.RunGroup(dequoted(s.value), false);
    } else if (s.name == "/RUNTASK") {
        data.RunTaskByName(dequoted(s.value), false);
    } else if (const std::string id = dequoted(s.value); !data.FindTaskByID(id)) {
        LogProgramError("There is no task with the ID \"" + id + "\".");
        // The switch still counts as handled, so true is returned below and it is not left over
        // for the window.
        NoteRunFailed();
    } else {
        data.RunTaskByID(id, false);
    }
    return true;
}

std::vector<std::string> RunSwitchTasks(const TMainData& data, const std::vector<std::string>& params, bool& unknown)
{
    std::vector<std::string> ids;
    const auto add = [&ids](const TTask& task) {
        // A task named by several switches is listed once, at its first place.
        if (std::find(ids.begin(), ids.end(), task.ID) == ids.end()) ids.push_back(task.ID);
    };
    for (std::size_t i = 1; i < params.size(); ++i) {
        const CommandLineSwitch s = SwitchOf(params[i]);
        if (!isRunSwitch(s)) continue;
        if (s.name == "/RUNTASKBYID") {
            if (const TTask* task = data.FindTaskByID(dequoted(s.value)))
                add(*task);
            else
                unknown = true;
            continue;
        }
        const std::string value = s.name == "/RUNALL" ? TMainData::AllTasksText() : dequoted(s.value);
        for (const TTask& task : data.Tasks) {
            if (s.name == "/RUNTASK" ? task.Name == value : TMainData::GroupMatches(value, task)) add(task);
        }
    }
    return ids;
}

bool OnlyStartsRuns(const std::vector<std::string>& params)
{
    bool runs = false;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const CommandLineSwitch s = SwitchOf(params[i]);
        if (isExitWhenIdle(s)) continue;
        if (!isRunSwitch(s)) return false;
        runs = true;
    }
    // False without any run switch, so "/EXITWHENIDLE" alone does not qualify.
    return runs;
}

bool WaitsForItsRuns(const std::vector<std::string>& params)
{
    // The size test comes first because begin() + 1 is not valid on an empty list.
    return params.size() > 1 && std::any_of(params.begin() + 1, params.end(), [](const std::string& param) {
               return isExitWhenIdle(SwitchOf(param));
           });
}

std::vector<std::string> WithoutExitWhenIdle(std::vector<std::string> params)
{
    if (params.size() > 1)
        params.erase(std::remove_if(params.begin() + 1, params.end(),
                                    [](const std::string& param) { return isExitWhenIdle(SwitchOf(param)); }),
                     params.end());
    return params;
}

void StartCommandLineRuns(std::vector<std::string>& params)
{
    if (params.empty()) return;
    // Startup tasks go ahead of the command line's own runs.
    if (TMainData* data = MainData()) data->RunAtProgramStartup();
    // The first element stays in front, so the shortened list can be read by the same rules.
    std::vector<std::string> rest{params.front()};
    for (std::size_t i = 1; i < params.size(); ++i) {
        const CommandLineSwitch s = SwitchOf(params[i]);
        TMainData* data = MainData();
        // What is not a run waits for the window.
        if (!data || !StartRunSwitch(*data, s)) rest.push_back(params[i]);
    }
    params = std::move(rest);
}

