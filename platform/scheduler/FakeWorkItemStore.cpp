/*
 * Keeps work items in a map so that code using a WorkItemStore can run without unit files or
 * systemd. An item goes through add, which only prepares it, and then save, which puts it in the
 * map where list and open find it.
 */
#include "platform/scheduler/FakeWorkItemStore.h"

namespace platform::scheduler {

std::error_code FakeWorkItemStore::list(std::vector<std::string>& names)
{
    names.clear();
    // The map is ordered, so the names come out sorted.
    for (const auto& entry : items) names.push_back(entry.first);
    return {};
}

bool FakeWorkItemStore::isTaskItem(const std::string& name)
{
    return items.count(name) != 0;
}

std::error_code FakeWorkItemStore::open(const std::string& name, WorkItem& item)
{
    if (openError) return openError;
    const auto found = items.find(name);
    if (found == items.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    item = found->second;
    return {};
}

std::error_code FakeWorkItemStore::add(const std::string& name, WorkItem& item)
{
    if (addError) return addError;
    if (items.count(name)) return std::make_error_code(std::errc::file_exists);
    item = WorkItem{};
    item.name = name;
    item.isNew = true;
    return {};
}

std::error_code FakeWorkItemStore::save(WorkItem& item)
{
    if (saveError) return saveError;
    // Counts only saves that succeed. The flags are cleared before the copy, so an item opened
    // later is neither new nor changed.
    ++saves;
    item.isNew = false;
    item.commandChanged = false;
    items[item.name] = item;
    return {};
}

std::error_code FakeWorkItemStore::remove(const std::string& name)
{
    if (removeError) return removeError;
    // Removing an unknown name succeeds too.
    items.erase(name);
    return {};
}

}  // namespace platform::scheduler
