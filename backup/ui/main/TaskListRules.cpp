#include "backup/ui/main/TaskListRules.h"

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"

namespace {

unsigned char folded(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

int CompareTaskTexts(std::string_view a, std::string_view b, bool ascending)
{
    int result = 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common && result == 0; ++i) result = int(folded(a[i])) - int(folded(b[i]));
    if (result == 0) result = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    if (result != 0) result = result < 0 ? -1 : 1;
    return ascending ? result : -result;
}

bool NodeListsTask(TTreeNodeKind kind, const std::string& groupName, const TTask& task)
{
    switch (kind) {
    case TTreeNodeKind::Root: return true;
    case TTreeNodeKind::Group: return task.BelongToGroup == groupName;
    case TTreeNodeKind::None: return false;
    }
    return false;
}

std::string TotalTasksText(int count)
{
    return FormatLangText("%d Task(s)", "strMainStatusTotalTasks", {std::to_string(count)});
}

std::string RunningTasksText(int count)
{
    return FormatLangText("%d Task(s) Running", "strMainStatusRunningTasks", {std::to_string(count)});
}

std::string TaskProgressText(const std::string& taskName, const std::string& operation, const std::string& percent)
{
    const std::string words = GetLangString("task progress", "strMainStatusTaskProgress");
    std::string text = "\"" + taskName + "\" " + words + ": " + operation;
    if (percent.empty()) return text + "...";
    return text + ": " + percent + "%";
}
