#pragma once

// The scheduler service: the work items that start programs at set times.
// Every call answers an error code (empty on success) and changes nothing
// the caller did not ask for.

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/scheduler/WorkItem.h"

namespace platform::scheduler {

class WorkItemStore {
public:
    virtual ~WorkItemStore() = default;

    // The names of the work items, in byte order.
    virtual std::error_code list(std::vector<std::string>& names) = 0;
    // The name is a work item that starts a program.
    virtual bool isTaskItem(const std::string& name) = 0;
    // Reads the work item of that name.
    virtual std::error_code open(const std::string& name, WorkItem& item) = 0;
    // A new work item under a name no item has yet; it exists on disk once
    // it is saved.
    virtual std::error_code add(const std::string& name, WorkItem& item) = 0;
    // Writes the item (a new one, or one opened before).
    virtual std::error_code save(WorkItem& item) = 0;
    // Deletes the item; what is already gone counts as deleted.
    virtual std::error_code remove(const std::string& name) = 0;
};

// The system's store: systemd user units under
// $XDG_CONFIG_HOME/systemd/user, named "<prefix><id>", with the user
// manager told of every change when it runs.
std::shared_ptr<WorkItemStore> makeSystemWorkItemStore(const std::string& namePrefix);

}  // namespace platform::scheduler
