// Dated versions of overwritten destination files, and the destination
// files whose source is gone (obsolete files), of the local storage.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/DatedNames.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "backup/runner/TaskThreadStorageLocal.h"
#include "platform/files/ThrottledCopy.h"
#include "platform/files/Trash.h"

namespace fs = std::filesystem;
using namespace localstorage;
using namespace std::chrono_literals;

std::string TLocalStorage::VersionsRoot() const
{
    return Task.VersionsKeepType == vkArcFolder ? Task.GetVersionsArchiveFolder() : DestinationRoot();
}

std::string TLocalStorage::ObsoleteRoot() const
{
    return Task.DeleteKind == adkMoveArcFolder ? Task.GetObsoleteArchiveFolder() : DestinationRoot();
}

std::string TLocalStorage::DatedPath(const std::string& folder, const std::string& file, std::string_view word)
{
    // The stamp has whole seconds: wait for the clock to reach a free name.
    for (;;) {
        const std::string candidate = folder + DatedFileName(NameOf(file), word, Run.Now());
        if (!NameTaken(candidate)) return candidate;
        if (Run.IsTerminated()) return {};
        Run.Sleep(100ms);
    }
}

void TLocalStorage::TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int quota,
                              const std::string& line, const std::string& root)
{
    const std::string fileName = NameOf(file);
    std::vector<std::string> copies;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
        const std::string name = it->path().filename().string();
        if (platform::files::isCopyTemporaryName(name)) continue;
        if (IsDatedCopyOf(name, fileName, word)) copies.push_back(name);
    }
    // The names differ only in their stamps, so the oldest sorts first.
    std::sort(copies.begin(), copies.end());
    auto oldest = copies.begin();
    for (std::size_t left = copies.size(); left >= static_cast<std::size_t>(quota); --left, ++oldest) {
        Run.Log(ltWarning, FormatText(line, {folder + *oldest}));
        Beneath(root).removeFile(folder + *oldest);
        Noted(folder + *oldest);
    }
}

// ---- Versions ----

bool TLocalStorage::SaveFileVersion(const std::string& file, int& errorCode)
{
    errorCode = 0;
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || !FileExists(file)) return true;

    const std::string target = MakeVersionPath(file);
    if (Run.IsTerminated()) return false;

    const std::string text =
        Message("Saving \"%s\" file version to \"%s\".", "strBackupVersionsFileSave", {file, target});
    if (Run.Alert(akFile, "CS", text) == mrAbort) return false;

    Run.Log(ltFile, text);
    errorCode = EPERM;
    if (StaysInsideRoot(file, DestinationRoot(), TLastComponent::Kept)
        && MoveFileTo(file, target, errorCode, DestinationRoot(), VersionsRoot()))
        return true;
    Report(ltError, akError,
           Message("Cannot save \"%s\" file version!", "strBackupVersionsFileSaveError",
                   {file, SysErrorMessage(errorCode), std::to_string(errorCode)}));
    return false;
}

std::string TLocalStorage::MakeVersionPath(const std::string& file)
{
    if (Run.IsTerminated()) return {};
    const std::string root = DestinationRoot();
    const std::string fileFolder = FolderOf(file);
    const std::string relative = fileFolder.substr(std::min(root.size(), fileFolder.size()));

    std::string folder;
    if (Task.VersionsKeepType == vkSameFolder)
        folder = root + relative;
    else if (Task.VersionsKeepArcFolderKeepStruct)
        folder = Task.GetVersionsArchiveFolder() + relative;
    else
        folder = Task.GetVersionsArchiveFolder();
    folder = WithTrailingSlash(folder);

    int error = 0;
    if (!ForceFolder(folder, VersionsRoot(), error)) {
        Report(ltError, akError, Message("Invalid versions folder \"%s\"!", "strBackupVersionsFolderInvalid", {folder}),
               "S");
        Run.Terminate();
        return {};
    }
    std::string result = DatedPath(folder, file, kVersionWord);
    if (Task.VersionsKeepFilesNum > 0)
        TrimQuota(folder, file, kVersionWord, Task.VersionsKeepFilesNum,
                  "Deleting old file version stored over quota \"%s\".", VersionsRoot());
    return result;
}

// ---- Obsolete files ----

std::string TLocalStorage::MakeObsoletePath(const std::string& file, const std::string& root)
{
    if (Run.IsTerminated()) return {};
    const std::string fileFolder = FolderOf(file);
    const std::string relative = fileFolder.substr(std::min(root.size(), fileFolder.size()));

    std::string folder;
    if (Task.DeleteKind == adkMoveSameFolder)
        folder = DestinationRoot() + relative;
    else if (Task.ArchiveFolderKeepStruct)
        folder = Task.GetObsoleteArchiveFolder() + relative;
    else
        folder = Task.GetObsoleteArchiveFolder();
    folder = WithTrailingSlash(folder);

    int error = 0;
    if (!ForceFolder(folder, ObsoleteRoot(), error)) {
        Report(ltError, akError,
               Message("Invalid obsolete files archive folder \"%s\" (Description: %s, Code: %d).",
                       "strBackupObsoleteFolderInvalid", {folder, SysErrorMessage(error), std::to_string(error)}),
               "S");
        Run.Terminate();
        return {};
    }
    std::string result = DatedPath(folder, file, kObsoleteWord);
    if (Task.KeepDeletedFilesNum > 0)
        TrimQuota(
            folder, file, kObsoleteWord, Task.KeepDeletedFilesNum,
            GetLangString("Deleting obsolete file stored over quota \"%s\".", "strBackupObsoleteFileDeleteOverQuota"),
            ObsoleteRoot());
    return result;
}

void TLocalStorage::DeleteObsoleteFiles(TIndexSide side)
{
    if (!IndexLoaded(side) || Task.DeleteKind == adkLeave) return;
    if (Run.DiskSpanned()) {
        Run.Log(ltWarning, Message("Obsolete files deletion is skipped due to Disk Spanning!",
                                   "strBackupObsoleteDeleteImpossible"));
        return;
    }
    if (!Task.CanProcessObsolete()) return;

    // Entries come from a file anyone with write access to the destination
    // may have edited: one that leaves the side's root is dropped unread.
    const std::string root = SideRoot(side);
    TIndexList& list = Index(side);
    for (auto entry = list.begin(); entry != list.end();) {
        if (!IsLexicallyBelow(entry->FileName, root)) {
            entry = list.Remove(entry);
            continue;
        }
        if (entry->Seen) {
            ++entry;
            continue;
        }
        if (Run.IsTerminated()) return;
        const std::string file(entry->FileName);
        if (FileExists(file)) HandleObsoleteFile(file, side);
        entry = list.Remove(entry);
    }
}

bool TLocalStorage::HandleObsoleteFile(const std::string& file, TIndexSide side)
{
    const std::string root = SideRoot(side);
    // Judged on the real path: a link planted below the root leads nowhere else.
    const bool inside = StaysInsideRoot(file, root, TLastComponent::Kept);

    switch (Task.DeleteKind) {
    case adkDelete: {
        Report(ltWarning, akWarning, Message("Deleting obsolete file \"%s\".", "strBackupObsoleteFileDelete", {file}));
        if (Run.IsTerminated()) return false;
        const bool deleted = inside && DeleteFileLogged(file, root);
        if (!deleted)
            Report(ltError, akError,
                   Message("Cannot delete obsolete file \"%s\"!", "strBackupObsoleteFileDeleteError", {file}));
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteFolders(FolderOf(file), root);
        return deleted;
    }
    case adkDeleteRecycle: {
        Report(ltWarning, akWarning,
               Message("Moving obsolete file \"%s\" to the Trash.", "strBackupObsoleteFileDeleteRecycle", {file}));
        const bool recycled = inside && !platform::files::Trash::forCurrentUser().put(file, nullptr, &Beneath(root));
        Noted(file);
        if (!recycled)
            Report(ltError, akError,
                   Message("Cannot move obsolete file \"%s\" to the Trash!",
                           "strBackupObsoleteFileDeleteToRecycleError", {file}));
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteFolders(FolderOf(file), root);
        return recycled;
    }
    case adkMoveSameFolder:
    case adkMoveArcFolder: {
        const std::string target = MakeObsoletePath(file, root);
        Report(ltFile, akFile,
               Message("Saving obsolete file \"%s\" to \"%s\".", "strBackupObsoleteFileRename", {file, target}));
        if (Run.IsTerminated()) return false;
        int error = 0;
        const bool moved = inside && MoveFileTo(file, target, error, root, ObsoleteRoot());
        if (!moved)
            Report(ltError, akError,
                   Message("Cannot move obsolete file \"%s\" to an archive folder \"%s\"!",
                           "strBackupObsoleteFileMoveToArchiveError", {file, target}));
        return moved;
    }
    case adkLeave: break;
    }
    return false;
}

bool TLocalStorage::DeleteFileLogged(const std::string& file, const std::string& root)
{
    if (Run.IsTerminated()) return false;
    if (!Beneath(root).removeFile(file)) return Noted(file);
    Report(ltError, akError, Message("Cannot delete file \"%s\"!", "strBackupFileDeleteError", {file}));
    return false;
}

void TLocalStorage::DeleteEmptyObsoleteFolders(const std::string& folder, const std::string& root)
{
    // Up through emptied folders, never to the root itself or above it.
    std::string current = WithoutTrailingSlash(folder);
    for (;;) {
        if (!StaysInsideRoot(current, root, TLastComponent::Resolved)) return;
        const std::string remembered = current;
        if (!FolderHasNoEntries(current)) return;
        Run.Log(ltFile, "Deleting empty obsolete folder: " + current);
        if (!DeleteEmptyFolder(current + "/", root)) return;
        current = fs::path(current).parent_path().string();
        if (current == remembered) return;
    }
}

bool TLocalStorage::FolderHasNoEntries(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it == fs::directory_iterator();
}

bool TLocalStorage::DeleteEmptyFolder(const std::string& folder, const std::string& root)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(WithoutTrailingSlash(folder), ec))) return true;
    if (IsFolderEmpty(folder)) {
        if (Run.IsTerminated()) return false;
        // rmdir, not a recursive delete: a folder that holds subfolders stays.
        const bool removed = !Beneath(root).removeFolder(WithoutTrailingSlash(folder));
        Noted(WithoutTrailingSlash(folder));
        return removed;
    }
    Report(ltError, akError,
           Message("Can't delete non-empty folder \"%s\"!", "strBackupFolderDeleteNotEmptyError", {folder}));
    return false;
}
