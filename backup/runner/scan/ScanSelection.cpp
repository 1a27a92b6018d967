#include "backup/runner/scan/ScanSelection.h"

#include <algorithm>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "platform/files/ThrottledCopy.h"

TScanSelection TScanSelection::Of(const TTask& task)
{
    TScanSelection selection;
    // A synchronise run tells its own conflict copies by their mark, so a
    // user's file named like a dated copy is carried like any other. Copies
    // kept in an archive folder lie where the scan never goes; copies kept
    // beside their files lie in a source only below a local destination.
    if (task.TaskAction == taBackup && task.DestType == dstLocal
        && (task.VersionsKeepType == vkSameFolder || task.DeleteKind == adkMoveSameFolder))
        selection.DatedBeside = localstorage::WithTrailingSlash(task.GetDestinationFolder(-1));
    if (task.DestType == dstLocal || task.DestType == dstFtp) {
        if (task.VersionsKeepType == vkArcFolder)
            selection.ArchiveFolders.push_back(localstorage::WithTrailingSlash(task.GetVersionsArchiveFolder()));
        if (task.DeleteKind == adkMoveArcFolder)
            selection.ArchiveFolders.push_back(localstorage::WithTrailingSlash(task.GetObsoleteArchiveFolder()));
    }
    return selection;
}

bool TScanSelection::IsArchiveFolder(const std::string& folder) const
{
    const std::string prefix = localstorage::WithTrailingSlash(folder);
    return std::any_of(ArchiveFolders.begin(), ArchiveFolders.end(),
                       [&](const std::string& archive) { return archive.starts_with(prefix); });
}

bool TScanSelection::SkipsDatedIn(std::string_view folder) const
{
    if (DatedBeside.empty() || !folder.starts_with(std::string_view(DatedBeside).substr(0, DatedBeside.size() - 1)))
        return false;
    const std::string_view rest = folder.substr(DatedBeside.size() - 1);
    return rest.empty() || rest.front() == '/';
}

bool TScanSelection::IsLeftOutTemporary(const TDirEntry& entry)
{
    return !entry.isFolder() && platform::files::isCopyTemporaryName(entry.name);
}
