// Dated versions of replaced files, and files whose source is gone
// (obsolete files), on the FTP server.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/runner/DatedNames.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "backup/runner/TaskThreadStorageFtp.h"
#include "platform/files/ThrottledCopy.h"

using namespace localstorage;
using namespace std::chrono_literals;

namespace {

// The folder a dated copy goes to: the folder of the path below the root,
// placed under the same-folder root or an archive folder.
std::string DatedBase(const std::string& path, const std::string& root, bool sameFolder,
                      const std::string& destinationRoot, const std::string& archive, bool keepStructure)
{
    const std::string folder = FtpExtractFilePath(path);
    const std::string relative = folder.substr(std::min(root.size(), folder.size()));
    if (sameFolder) return IncludeTrailingSlash(IncludeTrailingSlash(destinationRoot) + relative);
    if (keepStructure) return IncludeTrailingSlash(IncludeTrailingSlash(archive) + relative);
    return IncludeTrailingSlash(archive);
}

}  // namespace

void TFtpStorage::DatedFolderFailed(const std::string& base, bool version)
{
    const std::string text =
        version ? Message("Invalid versions folder \"%s\"!", "strBackupVersionsFolderInvalid", {base})
                : Message("Invalid obsolete files archive folder \"%s\" (Description: %s, Code: %d).",
                          "strBackupObsoleteFolderInvalid", {base, "", "0"});
    Report(ltError, akError, text, "S");
    Run.Terminate();
}

std::string TFtpStorage::DatedRemotePath(const std::string& base, const std::string& path, std::string_view word)
{
    const std::string name = FtpExtractFileName(path);
    // The stamp has whole seconds: while the name is taken, wait for the
    // clock. The base folder's listing is at hand, so this costs no command.
    for (;;) {
        const std::string candidate = base + DatedFileName(name, word, Run.Now());
        if (!RemoteFileExists(candidate)) return candidate;
        if (Run.IsTerminated()) return {};
        Run.Sleep(100ms);
    }
}

void TFtpStorage::TrimRemoteQuota(const std::string& base, const std::string& path, std::string_view word, int quota,
                                  const std::string& line)
{
    if (base != serverFolder_ && !EnterRemoteDir(base)) return;
    const std::string fileName = FtpExtractFileName(path);
    std::vector<std::string> copies;
    for (const platform::net::FtpListItem& item : listing_)
        if (!platform::files::isCopyTemporaryName(item.name) && IsDatedCopyOf(item.name, fileName, word))
            copies.push_back(item.name);
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    auto oldest = copies.begin();
    for (std::size_t left = copies.size(); left >= static_cast<std::size_t>(quota); --left, ++oldest) {
        Run.Log(ltWarning, FormatText(line, {base + *oldest}));
        DeleteRemoteFile(base + *oldest);
    }
}

std::string TFtpStorage::MakeRemoteVersionPath(const std::string& path)
{
    if (Run.IsTerminated()) return {};
    const std::string root = RemoteRoot();
    const std::string base =
        DatedBase(path, root, Task.VersionsKeepType == vkSameFolder, root,
                  ToFtpFolder(Task.GetVersionsArchiveFolder()), Task.VersionsKeepArcFolderKeepStruct);
    if (!ChangeRemoteDir(base) && !ForceRemoteDir(base)) {
        DatedFolderFailed(base, true);
        return {};
    }
    std::string result = DatedRemotePath(base, path, kVersionWord);
    if (!result.empty() && Task.VersionsKeepFilesNum > 0)
        TrimRemoteQuota(base, path, kVersionWord, Task.VersionsKeepFilesNum,
                        "Deleting old file version stored over quota \"%s\".");
    return result;
}

std::string TFtpStorage::MakeRemoteObsoletePath(const std::string& path, const std::string& root)
{
    if (Run.IsTerminated()) return {};
    const std::string base =
        DatedBase(path, root, Task.DeleteKind == adkMoveSameFolder, RemoteRoot(),
                  ToFtpFolder(Task.GetObsoleteArchiveFolder()), Task.ArchiveFolderKeepStruct);
    if (!ForceRemoteDir(base)) {
        if (!Run.IsTerminated()) DatedFolderFailed(base, false);
        return {};
    }
    std::string result = DatedRemotePath(base, path, kObsoleteWord);
    if (!result.empty() && Task.KeepDeletedFilesNum > 0)
        TrimRemoteQuota(
            base, path, kObsoleteWord, Task.KeepDeletedFilesNum,
            GetLangString("Deleting obsolete file stored over quota \"%s\".", "strBackupObsoleteFileDeleteOverQuota"));
    return result;
}

bool TFtpStorage::SaveFileVersion(const std::string& file, int& errorCode)
{
    std::string setAside;
    return SetVersionAside(file, errorCode, setAside);
}

bool TFtpStorage::SetVersionAside(const std::string& file, int& errorCode, std::string& setAside)
{
    errorCode = 0;
    setAside.clear();
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || !RemoteFileExists(file)) return true;

    const std::string target = MakeRemoteVersionPath(file);
    if (Run.IsTerminated() || target.empty()) return false;

    const std::string text =
        Message("Saving \"%s\" file version to \"%s\".", "strBackupVersionsFileSave", {file, target});
    if (Run.Alert(akFile, "CS", text) == mrAbort) return false;
    Run.Log(ltFile, text);
    if (RenameRemote(file, target)) {
        setAside = target;
        return true;
    }
    errorCode = EIO;
    Report(ltError, akError, Message("Cannot save \"%s\" file version!", "strBackupVersionsFileSaveError", {file}));
    return false;
}

void TFtpStorage::DeleteObsoleteFiles(TIndexSide side)
{
    if (!IndexLoaded(side) || Task.DeleteKind == adkLeave) return;
    if (Run.DiskSpanned()) {
        Run.Log(ltWarning, Message("Obsolete files deletion is skipped due to Disk Spanning!",
                                   "strBackupObsoleteDeleteImpossible"));
        return;
    }
    // Only the forward side holds server paths.
    if (!Task.CanProcessObsolete() || side != TIndexSide::Forward) return;

    // Entries come from a file anyone with write access to the server may
    // have edited: one that leaves the root is dropped unread.
    const std::string root = RemoteRoot();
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
        // What is stored under the entry: an encrypted copy has a name of its own.
        const std::string file = Task.AddProcessingExtension(entry->FileName);
        const TExistence exists = RemoteExistence(file);
        // A folder that could not be listed proves nothing, and a file that
        // could not be handled is still there: the entry stays for a later run.
        if (exists == TExistence::Unknown || (exists == TExistence::Yes && !ProcessObsoleteFile(file, side))) {
            ++entry;
            continue;
        }
        // Stopped on the way: the entry stays in the index a stopped run writes.
        if (Run.IsTerminated()) return;
        entry = list.Remove(entry);
    }
}

bool TFtpStorage::ProcessObsoleteFile(const std::string& path, TIndexSide side)
{
    switch (Task.DeleteKind) {
    case adkDelete:
    case adkDeleteRecycle: {
        // A server has no recycle bin: both delete for good.
        Report(ltWarning, akWarning, Message("Deleting obsolete file \"%s\".", "strBackupObsoleteFileDelete", {path}));
        if (Run.IsTerminated()) return false;
        const bool deleted = DeleteRemoteFile(path);
        if (!deleted)
            Report(ltError, akError,
                   Message("Cannot delete obsolete file \"%s\"!", "strBackupObsoleteFileDeleteError", {path}));
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteDirs(FtpExtractFilePath(path));
        return deleted;
    }
    case adkMoveSameFolder:
    case adkMoveArcFolder: {
        const std::string root = side == TIndexSide::Forward ? RemoteRoot() : Task.GetSourceFolder(0);
        const std::string target = MakeRemoteObsoletePath(path, root);
        if (target.empty() || Run.IsTerminated()) return false;
        Report(ltFile, akFile,
               Message("Saving obsolete file \"%s\" to \"%s\".", "strBackupObsoleteFileSave", {path, target}));
        if (Run.IsTerminated()) return false;
        if (RenameRemote(path, target)) return true;
        Report(ltError, akError,
               Message("Cannot move obsolete file \"%s\" to an archive folder \"%s\"!",
                       "strBackupObsoleteFileMoveToArchiveError", {path, target}));
        return false;
    }
    case adkLeave: break;
    }
    return false;
}

bool TFtpStorage::DeleteEmptyObsoleteDirs(const std::string& folder)
{
    // Up through emptied folders, never to the destination root or above it.
    const std::string root = RemoteRoot();
    std::string current = ExcludeTrailingSlash(folder);
    for (;;) {
        if (!IsLexicallyBelow(current, root)) return true;
        if (!IsRemoteDirEmpty(current)) return true;
        Run.Log(ltFile, "Deleting empty obsolete folder: " + current);
        // Out of it first: some servers refuse to remove the folder in use.
        const std::string parent = ExcludeTrailingSlash(FtpExtractFilePath(current));
        ChangeRemoteDir(parent);
        if (!RemoveRemoteDir(current + "/")) return false;
        if (parent == current || parent.empty()) return true;
        current = parent;
    }
}

bool TFtpStorage::IsRemoteDirEmpty(const std::string& folder)
{
    // A folder that cannot be entered or listed is not known to be empty.
    if (!ChangeRemoteDir(folder)) return false;
    return listing_.empty();
}
