/*
 * Counts failed runs per task identifier and raises the program-wide failure flag with each one.
 */
#include "backup/model/RunOutcomes.h"

#include <map>

#include "backup/model/MainWindowServices.h"

namespace {

std::map<std::string, std::uint32_t>& failedRuns()
{
    static std::map<std::string, std::uint32_t> counts;
    return counts;
}

}  // namespace

void NoteFailedRun(const std::string& taskId)
{
    ++failedRuns()[taskId];
    NoteRunFailed();
}

std::uint32_t FailedRunsOf(const std::string& taskId)
{
    // Looking up with find adds no entry for the task.
    const auto it = failedRuns().find(taskId);
    return it == failedRuns().end() ? 0 : it->second;
}
