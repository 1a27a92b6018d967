#pragma once

#include <map>

#include "platform/scheduler/WorkItemStore.h"

namespace platform::scheduler {

// Work items in memory. Each `*Error`, when set, is what that call answers
// (and then it changes nothing).
class FakeWorkItemStore final : public WorkItemStore {
public:
    std::error_code list(std::vector<std::string>& names) override;
    bool isTaskItem(const std::string& name) override;
    std::error_code open(const std::string& name, WorkItem& item) override;
    std::error_code add(const std::string& name, WorkItem& item) override;
    std::error_code save(WorkItem& item) override;
    std::error_code remove(const std::string& name) override;

    std::map<std::string, WorkItem> items;  // saved items by name
    std::error_code openError, addError, saveError, removeError;
    int saves = 0;
};

}  // namespace platform::scheduler
