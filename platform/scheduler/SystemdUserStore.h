#pragma once

// Work items as systemd user units in one folder: "<name>.service" (a
// oneshot service that runs the command) and "<name>.timer" (its triggers),
// enabled by the link "timers.target.wants/<name>.timer" as
// "systemctl --user enable" makes it. Everything is done on the files, so it
// works without a running user manager; when one answers it is told of each
// change.

#include <filesystem>
#include <memory>

#include "platform/scheduler/UserManager.h"
#include "platform/scheduler/WorkItemStore.h"

namespace platform::scheduler {

class SystemdUserStore final : public WorkItemStore {
public:
    // Work items are the units named "<namePrefix>..." in `folder`.
    SystemdUserStore(std::filesystem::path folder, std::string namePrefix, std::shared_ptr<UserManager> manager);

    std::error_code list(std::vector<std::string>& names) override;
    bool isTaskItem(const std::string& name) override;
    std::error_code open(const std::string& name, WorkItem& item) override;
    std::error_code add(const std::string& name, WorkItem& item) override;
    std::error_code save(WorkItem& item) override;
    std::error_code remove(const std::string& name) override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    bool isOwnName(const std::string& name) const;
    std::filesystem::path unitFile(const std::string& name, const char* suffix) const;
    std::filesystem::path wantsLink(const std::string& name) const;
    std::error_code writeUnits(const WorkItem& item);
    void tellManager(const std::vector<std::vector<std::string>>& calls);

    std::filesystem::path folder_;
    std::string prefix_;
    std::shared_ptr<UserManager> manager_;
};

// $XDG_CONFIG_HOME/systemd/user
std::filesystem::path userUnitFolder();

}  // namespace platform::scheduler
