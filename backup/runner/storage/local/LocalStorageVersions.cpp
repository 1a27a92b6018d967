// Dated versions of overwritten destination files, and the destination
// files whose source is gone (obsolete files), of the local storage. Where
// the dated copies lie, their names and quota: DatedCopies.

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/storage/ObsoleteWalk.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "platform/files/ThrottledCopy.h"
#include "platform/files/Trash.h"

namespace fs = std::filesystem;
using namespace localstorage;

// ---- Versions ----

bool TLocalStorage::SaveFileVersion(const std::string& file, int& errorCode)
{
    // The kept path is dropped here, as nothing is undone later. The quota is trimmed only after
    // the keeping succeeded, so a failure deletes no older version.
    std::string kept;
    if (!KeepVersion(file, errorCode, kept)) return false;
    TrimVersions(file);
    return true;
}

// True means the file may be overwritten, not that a version was made: with versions off, no such
// file, or the same content kept already, it is true with kept left empty. Only a version made by
// this call is named in kept, which PutBack later hands to DropVersion.
bool TLocalStorage::KeepVersion(const std::string& file, int& errorCode, std::string& kept)
{
    errorCode = 0;
    kept.clear();
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || !FileExists(file)) return true;

    // A run that ended between keeping a version and replacing the file
    // left that version: it is not made again (nor counted twice).
    const std::string folder = dated_.VersionFolder(file);
    const std::string origin = dated_.OriginMark(file);
    // Unlisted, the version is made again: one copy too many, never one too few.
    std::error_code unlisted;
    // The origin mark is handed over only where versions of several files share one folder, to
    // tell this file's copies from another's.
    const std::vector<std::string> copies =
        dated_.CopiesOf(folder, file, kVersionWord, dated_.VersionsShareFolder() ? &origin : nullptr, unlisted);
    // Only the last copy listed is compared. Since kept stays empty, a store that fails afterwards
    // does not delete this earlier version.
    if (!copies.empty() && TDatedCopies::SameStoredFile(folder + copies.back(), file)) return true;

    // An empty path comes back only from a run that is stopped, so the check that follows keeps it
    // from ever being used as a target.
    const std::string target = MakeVersionPath(file);
    if (Run.IsTerminated()) return false;

    const std::string text =
        Message("Saving \"%s\" file version to \"%s\".", "strBackupVersionsFileSave", {file, target});
    if (Run.Alert(akFile, "CS", text) == mrAbort) return false;

    Run.Log(ltFile, text);
    // Set beforehand for the case where the file does not stay inside the root: LinkOrCopyTo is
    // then not called, and the report below needs a code other than 0.
    errorCode = EPERM;
    if (StaysInsideRoot(file, DestinationRoot(), TLastComponent::Kept)
        && LinkOrCopyTo(file, target, errorCode, DestinationRoot(), dated_.VersionsRoot())) {
        // Recorded only once the copy is in place, with the same word and origin the quota later
        // looks for.
        dated_.Made(target, dated_.VersionsRoot(), kVersionWord, origin, dated_.VersionsShareFolder());
        kept = target;
        return true;
    }
    Report(ltError, akError,
           Message("Cannot save \"%s\" file version!", "strBackupVersionsFileSaveError",
                   {file, SysErrorMessage(errorCode), std::to_string(errorCode)}));
    return false;
}

// Undoes KeepVersion when the store that needed the version fails. An empty path means that no
// version was made, so an older one is not touched.
void TLocalStorage::DropVersion(const std::string& version)
{
    if (version.empty()) return;
    folders_.Beneath(dated_.VersionsRoot()).removeFile(version);
    changes_.Noted(version);
    dated_.Removed(version);
}

// A count of 0 or less sets no limit: nothing is deleted then. It must run after the new version
// is in place, or a failed store would cost an old one.
void TLocalStorage::TrimVersions(const std::string& file)
{
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || Task.VersionsKeepFilesNum <= 0) return;
    const std::string origin = dated_.OriginMark(file);
    // Folder, word and origin are the ones KeepVersion used, so the quota is applied to the same
    // set of copies.
    dated_.TrimQuota(dated_.VersionFolder(file), file, kVersionWord, Task.VersionsKeepFilesNum,
                     "Deleting old file version stored over quota \"%s\".", dated_.VersionsRoot(),
                     dated_.VersionsShareFolder() ? &origin : nullptr);
}

// A hard link is tried first, as it copies no data. It shares its content with the original, so
// the version stays as it was only if the new file takes over the name and is not written into the
// old one.
bool TLocalStorage::LinkOrCopyTo(const std::string& from, const std::string& to, int& errorCode,
                                 const std::string& fromRoot, const std::string& toRoot)
{
    errorCode = 0;
    if (Run.IsTerminated()) {
        errorCode = platform::files::kCopyCancelled;
        return false;
    }
    std::error_code ec;
    const auto source = folders_.Beneath(fromRoot).parentOf(from, ec);
    // The target is not opened when the source failed, so ec still holds the source's error.
    const auto target = source ? folders_.Beneath(toRoot).parentOf(to, ec) : std::nullopt;
    if (!source || !target) {
        // A refusal that carries no system error is told as EPERM, so that a failure does not come
        // with code 0.
        errorCode = ec.value() ? ec.value() : EPERM;
        return false;
    }
    // Both names are taken relative to folders already opened beneath their roots, so a folder
    // swapped in the path meanwhile does not redirect the link. With flags 0 a symbolic link is
    // linked itself, not the file it names.
    if (::linkat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str(), 0) == 0)
        return changes_.Noted(to);
    // Read at once, before another call can change errno. Only the errors listed next lead to a
    // copy; others, such as ENOSPC or EEXIST, are returned as they are.
    errorCode = errno;
    // Another file system, or one without links: a copy of it.
    if (errorCode != EXDEV && errorCode != EPERM && errorCode != EOPNOTSUPP && errorCode != EMLINK) return false;
    // The callback only waits out a pause and always lets the copy go on; a stop reaches the copy
    // through the TerminatedRef flag.
    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    return CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, false, RateLimit(), toRoot)
           && changes_.Noted(to);
}

// Makes the folder but not the file. An empty result always goes with a stopped run, which is what
// KeepVersion checks for.
std::string TLocalStorage::MakeVersionPath(const std::string& file)
{
    if (Run.IsTerminated()) return {};
    const std::string folder = dated_.VersionFolder(file);

    int error = 0;
    if (!ForceFolder(folder, dated_.VersionsRoot(), error)) {
        Report(ltError, akError, Message("Invalid versions folder \"%s\"!", "strBackupVersionsFolderInvalid", {folder}),
               "S");
        Run.Terminate();
        return {};
    }
    // The quota is kept once the new copy is in place (TrimVersions): a
    // store that fails then costs no version kept before.
    return dated_.DatedPath(folder, file, kVersionWord);
}

// ---- Obsolete files ----

std::string TLocalStorage::MakeObsoletePath(const std::string& file, const std::string& root)
{
    if (Run.IsTerminated()) return {};
    const std::string folder = dated_.ObsoleteFolder(file, root);

    int error = 0;
    // A relative folder would lie wherever the run happens to be.
    const bool fullPath = folder.starts_with('/');
    // A relative folder is refused before ForceFolder is tried, so nothing is created for it.
    if (!fullPath || !ForceFolder(folder, dated_.ObsoleteRoot(), error)) {
        const std::string reason = fullPath ? SysErrorMessage(error) : "the folder is not a full path";
        // ForceFolder was not called, so error is still 0. For a folder such as "old/files" the
        // line then gives the reason in words and the code of EINVAL, 22 on Linux.
        if (!fullPath) error = EINVAL;
        Report(ltError, akError,
               Message("Invalid obsolete files archive folder \"%s\" (Description: %s, Code: %d).",
                       "strBackupObsoleteFolderInvalid", {folder, reason, std::to_string(error)}),
               "S");
        Run.Terminate();
        return {};
    }
    // The quota is kept once the file has moved there (TrimObsolete).
    return dated_.DatedPath(folder, file, kObsoleteWord);
}

// Called after Made, so the file just moved counts towards the quota. A count of 0 or less keeps
// them all.
void TLocalStorage::TrimObsolete(const std::string& file, const std::string& root)
{
    if (Task.KeepDeletedFilesNum <= 0) return;
    const std::string origin = dated_.OriginMark(file);
    dated_.TrimQuota(
        dated_.ObsoleteFolder(file, root), file, kObsoleteWord, Task.KeepDeletedFilesNum,
        GetLangString("Deleting obsolete file stored over quota \"%s\".", "strBackupObsoleteFileDeleteOverQuota"),
        dated_.ObsoleteRoot(), dated_.ObsoleteShareFolder() ? &origin : nullptr);
}

void TLocalStorage::DeleteObsoleteFiles(TIndexSide side)
{
    if (!ObsoleteFilesHandled(Task, Run, IndexLoaded(side))) return;
    // The walk looks at the folders themselves: what the quota removed is gone.
    dated_.FinishRemovals();
    // The walk finds the files and calls back here: presence is asked of the disk, and handle
    // returns whether the file has left its place.
    WalkObsoleteEntries(Task, Run, Indexes(), side, SideRoot(side),
                        {.presence = [](const std::string& file) {
                             return FileExists(file) ? TPresence::Present : TPresence::Absent;
                         },
                         .handle = [&](const std::string& file) { return HandleObsoleteFile(file, side); }});
}

// True only when the file was deleted, put in the Trash or moved away. A file left by choice, a
// stopped run and a failure all give false.
bool TLocalStorage::HandleObsoleteFile(const std::string& file, TIndexSide side)
{
    const std::string root = SideRoot(side);
    // Judged on the real path: a link planted below the root leads nowhere else.
    const bool inside = StaysInsideRoot(file, root, TLastComponent::Kept);

    switch (Task.DeleteKind) {
    case adkDelete: {
        Report(ltWarning, akWarning, Message("Deleting obsolete file \"%s\".", "strBackupObsoleteFileDelete", {file}));
        if (Run.IsTerminated()) return false;
        // A file outside the root is not touched, but still gets the error line below, as a failed
        // deletion does.
        const bool deleted = inside && DeleteFileLogged(file, root);
        if (!deleted)
            Report(ltError, akError,
                   Message("Cannot delete obsolete file \"%s\"!", "strBackupObsoleteFileDeleteError", {file}));
        // Tried after a failed deletion too: the file still in its folder then ends the climb at
        // the first step.
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteFolders(FolderOf(file), root);
        return deleted;
    }
    case adkDeleteRecycle: {
        Report(ltWarning, akWarning,
               Message("Moving obsolete file \"%s\" to the Trash.", "strBackupObsoleteFileDeleteRecycle", {file}));
        // put gives an error that is empty on success, hence the negation. The opened root is
        // passed along so that the file is reached beneath it.
        const bool recycled =
            inside && !platform::files::Trash::forCurrentUser().put(file, nullptr, &folders_.Beneath(root));
        changes_.Noted(file);
        if (!recycled)
            Report(ltError, akError,
                   Message("Cannot move obsolete file \"%s\" to the Trash!",
                           "strBackupObsoleteFileDeleteToRecycleError", {file}));
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteFolders(FolderOf(file), root);
        return recycled;
    }
    // Both kinds are handled alike here; where the file goes is left to ObsoleteFolder, through
    // MakeObsoletePath.
    case adkMoveSameFolder:
    case adkMoveArcFolder: {
        const std::string target = MakeObsoletePath(file, root);
        // No folder to move it to: that has had its line, and the run stops.
        if (target.empty()) return false;
        Report(ltFile, akFile,
               Message("Saving obsolete file \"%s\" to \"%s\".", "strBackupObsoleteFileRename", {file, target}));
        if (Run.IsTerminated()) return false;
        int error = 0;
        // No sourceLeft is passed, as nothing here would remove a source later: when the move has
        // to copy to another file system, MoveFileTo unlinks the source itself.
        const bool moved = inside && MoveFileTo(file, target, error, root, dated_.ObsoleteRoot());
        if (!moved) {
            Report(ltError, akError,
                   Message("Cannot move obsolete file \"%s\" to an archive folder \"%s\"!",
                           "strBackupObsoleteFileMoveToArchiveError", {file, target}));
            return false;
        }
        // Recorded before the quota is applied, and only for a move that succeeded.
        dated_.Made(target, dated_.ObsoleteRoot(), kObsoleteWord, dated_.OriginMark(file), dated_.ObsoleteShareFolder());
        TrimObsolete(file, root);
        return true;
    }
    case adkLeave: break;
    }
    return false;
}

bool TLocalStorage::DeleteFileLogged(const std::string& file, const std::string& root)
{
    if (Run.IsTerminated()) return false;
    if (!folders_.Beneath(root).removeFile(file)) return changes_.Noted(file);
    Report(ltError, akError, Message("Cannot delete file \"%s\"!", "strBackupFileDeleteError", {file}));
    return false;
}

void TLocalStorage::DeleteEmptyObsoleteFolders(const std::string& folder, const std::string& root)
{
    // Up through emptied folders, never to the root itself or above it.
    std::string current = WithoutTrailingSlash(folder);
    for (;;) {
        // Asked again at each level, since every step up brings the path nearer to the root.
        if (!StaysInsideRoot(current, root, TLastComponent::Resolved)) return;
        const std::string remembered = current;
        // For /b/x/y/f.txt under root /b, y goes if nothing else is in it, then x is looked at; if
        // x also holds z, the climb ends there.
        if (!FolderHasNoEntries(current)) return;
        Run.Log(ltFile, "Deleting empty obsolete folder: " + current);
        if (!DeleteEmptyFolder(current + "/", root)) return;
        current = fs::path(current).parent_path().string();
        // The parent of "/" is "/" itself: without this comparison the loop could stay on one
        // path.
        if (current == remembered) return;
    }
}

bool TLocalStorage::FolderHasNoEntries(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened also yields the end iterator. Without the test of ec it would
    // pass for empty.
    return !ec && it == fs::directory_iterator();
}

bool TLocalStorage::DeleteEmptyFolder(const std::string& folder, const std::string& root)
{
    std::error_code ec;
    // A folder already gone counts as removed. The slash is taken off so that a symbolic link is
    // looked at itself, not followed.
    if (!fs::exists(fs::symlink_status(WithoutTrailingSlash(folder), ec))) return true;
    if (IsFolderEmpty(folder)) {
        if (Run.IsTerminated()) return false;
        // rmdir, not a recursive delete: a folder that holds subfolders stays.
        const bool removed = !folders_.Beneath(root).removeFolder(WithoutTrailingSlash(folder));
        changes_.Noted(WithoutTrailingSlash(folder));
        return removed;
    }
    Report(ltError, akError,
           Message("Can't delete non-empty folder \"%s\"!", "strBackupFolderDeleteNotEmptyError", {folder}));
    return false;
}
