#pragma once

// Parts of an old task that the three old versions keep alike: the folder
// monitor, the seven copy options, and the registry walks of the 2.x and
// 3.x layouts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/ImportReader.h"
#include "platform/registry/RegistryDatabase.h"

class TSafeRegistry;

struct TOldFoldersMonitor {
    bool MonitorFileName = false;
    bool MonitorFolderName = false;
    bool MonitorAttributes = false;
    bool MonitorSize = false;
    bool MonitorLastWrite = false;
    bool MonitorSecurity = false;
    std::int32_t WaitSeconds = 0;

    // The six flags and "WaitSeconds" of the key; a missing key reads as none.
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
    // The flags and the wait; the monitor is on when a flag is, and waits
    // when the seconds are more than 0.
    void ApplyTo(TTask& task) const;
};

struct TOldTaskOptions {
    bool BackupOverwriteNeverDestination = false;
    bool BackupSynchronizeFileDeletions = false;
    bool BackupCopyInUseFiles = false;
    bool BackupCompareAfterCopy = false;
    bool KeepStructureFromRoot = false;
    bool CopyIfSourceLengthIsZero = false;
    bool ClearSourceArchiveBit = false;

    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
    void ApplyTo(TTask& task) const;
};

// The filters and schedule entries of an old task (items holding model
// `Settings`), appended to the new task in their order.
template <class Filters, class Schedule>
void AppendOldFiltersAndSchedule(TTask& task, const Filters& filters, const Schedule& schedule)
{
    for (const auto& filter : filters) task.Filters.Add(std::make_unique<TTaskFilterItem>(filter.Settings));
    for (const auto& item : schedule) task.Schedule.Add(std::make_unique<TTaskScheduleItem>(item.Settings));
}

// The compression of an old task: whether, the archive name, its password
// and level; archives are never made per folder.
void SetOldCompression(TTask& task, bool use, const std::string& fileName, const std::string& password,
                       std::int32_t level);

// The schedule load of the task model, with the daily weekday flags set:
// the old layouts keep none, and a new item has them all.
void LoadOldScheduleItem(TTaskScheduleItem& item, TSafeRegistry& reg, std::string_view keyPath);

// The subkeys of a key in registry order, as absolute paths; none when the
// key is missing.
std::vector<std::string> ListOldSubkeys(TSafeRegistry& reg, std::string_view keyPath);

// The old tasks that the registry keeps: one item per subkey of the root's
// "\Tasks", in registry order, read read-only from the per-user registry or
// the database given.
template <class TaskItem>
class TOldRegistryTasks : public TImportReader {
public:
    using TTasksList = std::vector<std::unique_ptr<TaskItem>>;
    TTasksList Items;

    // Empties the list and reads every task key; reports nothing.
    void LoadTasks()
    {
        Items.clear();
        TSafeRegistry reg(database_ ? database_ : platform::registry::Database::openDefault());
        for (const std::string& path : ListOldSubkeys(reg, root_ + "\\Tasks")) {
            auto item = std::make_unique<TaskItem>();
            item->LoadFromRegistry(reg, path);
            Items.push_back(std::move(item));
        }
    }

    void Read(const std::string&, std::vector<std::string>&) override { LoadTasks(); }
    std::size_t ItemCount() const override { return Items.size(); }
    const TImportItem& Item(std::size_t index) const override { return *Items.at(index); }

protected:
    TOldRegistryTasks(std::string_view root, std::shared_ptr<platform::registry::Database> database)
        : root_(root), database_(std::move(database))
    {
    }

private:
    std::string root_;
    std::shared_ptr<platform::registry::Database> database_;
};

// The yes or no of the preview.
std::string ImportYesNo(bool value);
