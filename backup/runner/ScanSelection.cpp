/*
 * Derives from a task's settings what a scan passes over besides its filters, and answers the
 * questions about single folders and files. Archive folders are stored with a trailing slash,
 * which the prefix comparison depends on.
 */
#include "backup/runner/ScanSelection.h"

#include <algorithm>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "platform/files/ThrottledCopy.h"

TScanSelection TScanSelection::Of(const TTask& task)
{
    TScanSelection selection;
    // A synchronise run tells its own conflict copies by their mark, so a
    // user's file named like a dated copy is carried like any other.
    selection.SkipDated = task.TaskAction == taBackup
                          && (task.VersionsKeepType == vkSameFolder || task.VersionsKeepType == vkArcFolder
                              || task.DeleteKind == adkMoveSameFolder || task.DeleteKind == adkMoveArcFolder);
    if (task.DestType == dstLocal || task.DestType == dstFtp) {
        // Old versions and obsolete files have separate settings, so both folders may be added;
        // the same folder listed twice does no harm.
        if (task.VersionsKeepType == vkArcFolder)
            selection.ArchiveFolders.push_back(localstorage::WithTrailingSlash(task.GetVersionsArchiveFolder()));
        if (task.DeleteKind == adkMoveArcFolder)
            selection.ArchiveFolders.push_back(localstorage::WithTrailingSlash(task.GetObsoleteArchiveFolder()));
    }
    return selection;
}

bool TScanSelection::IsArchiveFolder(const std::string& folder) const
{
    // For "/src/Archive/", the folders "/src" and "/src/Archive" match, while "/src/Archive/2020"
    // does not, being longer than the archive path.
    const std::string prefix = localstorage::WithTrailingSlash(folder);
    return std::any_of(ArchiveFolders.begin(), ArchiveFolders.end(),
                       [&](const std::string& archive) { return archive.starts_with(prefix); });
}

bool TScanSelection::IsLeftOutTemporary(const TDirEntry& entry)
{
    // A folder with such a name is still scanned.
    return !entry.isFolder() && platform::files::isCopyTemporaryName(entry.name);
}
