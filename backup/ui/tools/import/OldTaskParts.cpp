/*
 * Moves settings of old tasks in two steps: loading fills a plain struct from a registry key, and
 * applying copies that struct into a new task, which needs no registry any more. The loaders share
 * the caller's registry object and open and close keys on it, so a caller cannot count on a key it
 * opened earlier still being open afterwards.
 */
#include "backup/ui/tools/import/OldTaskParts.h"

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"

// Resets all fields before opening the key, so an object used again keeps nothing of an earlier
// task when the key is missing.
void TOldFoldersMonitor::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    *this = {};
    if (!reg.openKeyReadOnly(keyPath)) return;
    MonitorFileName = reg.ReadBoolDef("MonitorFileName", false);
    MonitorFolderName = reg.ReadBoolDef("MonitorFolderName", false);
    MonitorAttributes = reg.ReadBoolDef("MonitorAttributes", false);
    MonitorSize = reg.ReadBoolDef("MonitorSize", false);
    MonitorLastWrite = reg.ReadBoolDef("MonitorLastWrite", false);
    MonitorSecurity = reg.ReadBoolDef("MonitorSecurity", false);
    WaitSeconds = reg.ReadIntegerDef("WaitSeconds", 0);
    reg.closeKey();
}

// Overwrites the monitor settings the task had, and switches them off when no old flag is set. The
// task must already own a monitor object, as the pointer is used unchecked.
void TOldFoldersMonitor::ApplyTo(TTask& task) const
{
    TTaskFoldersMonitor& monitor = *task.FoldersMonitor;
    monitor.MonitorFileName = MonitorFileName;
    monitor.MonitorFolderName = MonitorFolderName;
    monitor.MonitorAttributes = MonitorAttributes;
    monitor.MonitorSize = MonitorSize;
    monitor.MonitorLastWrite = MonitorLastWrite;
    monitor.MonitorSecurity = MonitorSecurity;
    // With only MonitorSize set and 0 seconds, the monitor is on but does not wait.
    monitor.Use = MonitorFileName || MonitorFolderName || MonitorAttributes || MonitorSize || MonitorLastWrite ||
                  MonitorSecurity;
    monitor.DoWait = WaitSeconds > 0;
    // Copied as read, even when it is 0 or negative; DoWait is what tells whether it counts.
    monitor.WaitSeconds = WaitSeconds;
}

// Works like the monitor's load: defaults first, then the values if the key opens.
void TOldTaskOptions::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    *this = {};
    if (!reg.openKeyReadOnly(keyPath)) return;
    BackupOverwriteNeverDestination = reg.ReadBoolDef("BackupOverwriteNeverDestination", false);
    BackupSynchronizeFileDeletions = reg.ReadBoolDef("BackupSynchronizeFileDeletions", false);
    BackupCopyInUseFiles = reg.ReadBoolDef("BackupCopyInUseFiles", false);
    BackupCompareAfterCopy = reg.ReadBoolDef("BackupCompareAfterCopy", false);
    KeepStructureFromRoot = reg.ReadBoolDef("KeepStructureFromRoot", false);
    CopyIfSourceLengthIsZero = reg.ReadBoolDef("CopyIfSourceLengthIsZero", false);
    ClearSourceArchiveBit = reg.ReadBoolDef("ClearSourceArchiveBit", false);
    reg.closeKey();
}

// Copies all seven options, so false ones also replace what the new task had set.
void TOldTaskOptions::ApplyTo(TTask& task) const
{
    task.BackupOverwriteNeverDestination = BackupOverwriteNeverDestination;
    task.BackupSynchronizeFileDeletions = BackupSynchronizeFileDeletions;
    task.BackupCopyInUseFiles = BackupCopyInUseFiles;
    task.BackupCompareAfterCopy = BackupCompareAfterCopy;
    task.KeepStructureFromRoot = KeepStructureFromRoot;
    task.CopyIfSourceLengthIsZero = CopyIfSourceLengthIsZero;
    task.ClearSourceArchiveBit = ClearSourceArchiveBit;
}

// The name, password and level are stored even when use is false.
void SetOldCompression(TTask& task, bool use, const std::string& fileName, const std::string& password,
                       std::int32_t level)
{
    task.CompressUse = use;
    task.CompressSeparate = false;
    task.CompressFilename = fileName;
    task.CompressPassword = password;
    task.CompressLevel = level;
}

void LoadOldScheduleItem(TTaskScheduleItem& item, TSafeRegistry& reg, std::string_view keyPath)
{
    item.LoadFromRegistry(reg, keyPath);
    // Has to follow the load, so that these values win over whatever the load left in the flags.
    // Days are counted from 1 to 7.
    for (int day = 1; day <= 7; ++day) item.DailyDay(day) = true;
}

// Collects all names and closes the key before returning, so the caller can open each path with
// the same registry object while it walks the list.
std::vector<std::string> ListOldSubkeys(TSafeRegistry& reg, std::string_view keyPath)
{
    std::vector<std::string> paths;
    if (!reg.openKeyReadOnly(keyPath)) return paths;
    // A subkey "A" of "Root\Tasks" is listed as "Root\Tasks\A".
    for (const std::string& name : reg.getKeyNames()) paths.push_back(std::string(keyPath) + "\\" + name);
    reg.closeKey();
    return paths;
}

std::string ImportYesNo(bool value)
{
    return value ? "Yes" : "No";
}
