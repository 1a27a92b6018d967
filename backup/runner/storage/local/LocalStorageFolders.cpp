// The local storage's folders: the counterpart of each folder of a side
// made (FolderMaker makes it), and what the run holds open let go.

#include "backup/runner/storage/local/LocalStorage.h"

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"

using namespace localstorage;

bool TLocalStorage::Open()
{
    // A synchronise run tells a missing destination it synchronised before
    // from a new one once its indexes are loaded: nothing is made before.
    if (Task.TaskAction == taSynchronize) return true;
    const std::string root = DestinationRoot();
    if (root.empty() || CheckFolder(root, false)) return true;
    // Made as the scan would make it: like the source folder stored into it.
    std::string templateFolder;
    for (int i = 0; i < Task.GetSourceFoldersCount() && templateFolder.empty(); ++i)
        if (WithTrailingSlash(Task.SourceToDestination(Task.GetSourceFolder(i))) == WithTrailingSlash(root))
            templateFolder = Task.GetSourceFolder(i);
    // A source that is not there is the scan's to tell: nothing is made for it.
    if (!templateFolder.empty() && !CheckFolder(templateFolder, false)) return true;
    if (EnsureFolder(root, templateFolder, root)) return true;
    Run.Terminate();
    return false;
}

bool TLocalStorage::PrepareFolderForward(const std::string& folder)
{
    try {
        return PrepareFolder(folder, Task.SourceToDestination(folder), TIndexSide::Forward);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::PrepareFolderBackward(const std::string& folder)
{
    try {
        return PrepareFolder(folder, Task.DestinationToSource(folder), TIndexSide::Backward);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::PrepareFolder(const std::string& folder, const std::string& counterpart, TIndexSide side)
{
    const std::string root = SideRoot(side);
    const TFolderStep step{.folder = WithTrailingSlash(folder),
                           .counterpart = WithTrailingSlash(counterpart),
                           .side = side,
                           .root = WithTrailingSlash(root),
                           .otherRoot = WithTrailingSlash(SideRoot(OppositeSide(side)))};
    if (!flow_.FolderWanted(step) || !EnsureFolder(counterpart, folder, root)) return false;
    flow_.FolderEnsured(step);
    return true;
}

bool TLocalStorage::FolderThere(const std::string& folder)
{
    return CheckFolder(folder, false);
}

bool TLocalStorage::EnsureFolder(const std::string& folder, const std::string& templateFolder, const std::string& root)
{
    // Not made anew under the name a root the run opened has left.
    if (!CheckFolder(folder, false) && RootLeft()) return false;
    bool made = false;
    if (!folderMaker_.Ensure(folder, templateFolder, root, made)) return false;
    // A folder just made holds no copies a crash left behind: not listed for them.
    if (made) leftovers_.FolderMade(folder);
    return true;
}

std::string TLocalStorage::LeftOutReason(const std::string& destination) const
{
    return folderMaker_.WhyNotMade(FolderOf(destination));
}

bool TLocalStorage::ForceFolder(const std::string& folder, const std::string& root, int& errorCode, bool* made,
                                platform::UniqueFd* opened)
{
    return folderMaker_.Force(folder, root, errorCode, made, opened);
}

void TLocalStorage::ForgetOpenedFolders()
{
    // The quota's removals still under way go through the roots held open.
    dated_.FinishRemovals();
    if (copyAhead_) copyAhead_->Drop();
    linkedCopies_.clear();
    folders_.Forget();
}

