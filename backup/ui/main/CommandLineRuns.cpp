#include "backup/ui/main/CommandLineRuns.h"

#include <algorithm>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/main/MainUnit.h"

namespace {

// One pair of enclosing double quotes goes; a doubled quote inside becomes one.
std::string dequoted(const std::string& value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string inner;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        inner += value[i];
        if (value[i] == '"' && value[i + 1] == '"' && i + 2 < value.size()) ++i;
    }
    return inner;
}

// The switches that only start runs.
bool isRunSwitch(const CommandLineSwitch& s)
{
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
    } else {
        data.RunTaskByID(dequoted(s.value), false);
    }
    return true;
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
    return runs;
}

bool WaitsForItsRuns(const std::vector<std::string>& params)
{
    if (!OnlyStartsRuns(params)) return false;
    return std::any_of(params.begin() + 1, params.end(),
                       [](const std::string& param) { return isExitWhenIdle(SwitchOf(param)); });
}

void StartCommandLineRuns(std::vector<std::string>& params)
{
    if (params.empty()) return;
    if (TMainData* data = MainData()) data->RunAtProgramStartup();
    std::vector<std::string> rest{params.front()};
    for (std::size_t i = 1; i < params.size(); ++i) {
        const CommandLineSwitch s = SwitchOf(params[i]);
        TMainData* data = MainData();
        // What is not a run waits for the window.
        if (!data || !StartRunSwitch(*data, s)) rest.push_back(params[i]);
    }
    params = std::move(rest);
}

