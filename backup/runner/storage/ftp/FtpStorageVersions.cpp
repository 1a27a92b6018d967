// Dated versions of replaced files, and files whose source is gone
// (obsolete files), on the FTP server.

#include <algorithm>
#include <cerrno>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/runner/storage/DatedCopyQuota.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/storage/ObsoleteWalk.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "platform/files/ThrottledCopy.h"

using namespace localstorage;

namespace {

// The folder a dated copy goes to: the folder of the path below the root,
// placed under the same-folder root or an archive folder.
std::string DatedBase(const std::string& path, const std::string& root, bool sameFolder,
                      const std::string& destinationRoot, const std::string& archive, bool keepStructure)
{
    const std::string folder = FtpPathFolder(path);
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
    // The base folder's listing is at hand, so a look costs no command.
    return FreeDatedName(base, FtpPathName(path), word, Run.Now(),
                         [this](const std::string& candidate) { return RemoteFileExists(candidate); }, datedSerials_);
}

TFtpStorage::TRemoteDated TFtpStorage::PlaceRemoteDated(const std::string& base, const std::string& path,
                                                        std::string_view word)
{
    TRemoteDated dated{DatedRemotePath(base, path, word), base, {}};
    if (dated.path.empty()) return dated;
    // The copies there now, from the base folder's listing; kept to their
    // quota only once the new one is in place.
    if (base == serverFolder_ || EnterRemoteDir(base)) {
        std::vector<std::string> names;
        for (const platform::net::FtpListItem& item : listing_) names.push_back(item.name);
        dated.copies = DatedCopiesAmong(names, FtpPathName(path), word);
        // A server keeps no mark of the run's own copies: a user's file
        // named like one is told by the index, which holds it as stored.
        if (IndexEnabled())
            std::erase_if(dated.copies, [&](const std::string& name) {
                return FindIndexItem(base + name, TIndexSide::Forward) != nullptr;
            });
        dated.listed = true;
    }
    return dated;
}

void TFtpStorage::TrimRemoteDated(const TRemoteDated& dated, int keep, const std::string& line)
{
    if (!dated.listed || keep <= 0) return;
    std::vector<std::string> copies = dated.copies;
    copies.push_back(FtpPathName(dated.path));
    // Where files of one name from several folders keep their copies, a copy
    // of the name may be another file's: the server keeps no mark of the
    // file a copy was made of, so none goes.
    if (dated.shared) {
        if (copies.size() > static_cast<std::size_t>(keep) && unmarkedSaid_.insert(dated.base).second)
            Run.Log(ltWarning, UnmarkedCopiesText(dated.base, "a server keeps no such mark: copies there are kept "
                                                              "whatever their number"));
        return;
    }
    TrimDatedCopies(Run, dated.base, copies, keep, line, [&](const std::string& path) {
        std::string reason;
        DeleteRemoteFile(path, reason);
        return reason;
    });
}

TFtpStorage::TRemoteDated TFtpStorage::RemoteVersionTarget(const std::string& path)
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
    TRemoteDated dated = PlaceRemoteDated(base, path, kVersionWord);
    dated.shared = Task.VersionsKeepType == vkArcFolder && !Task.VersionsKeepArcFolderKeepStruct;
    return dated;
}

TFtpStorage::TRemoteDated TFtpStorage::RemoteObsoleteTarget(const std::string& path, const std::string& root)
{
    if (Run.IsTerminated()) return {};
    const std::string base =
        DatedBase(path, root, Task.DeleteKind == adkMoveSameFolder, RemoteRoot(),
                  ToFtpFolder(Task.GetObsoleteArchiveFolder()), Task.ArchiveFolderKeepStruct);
    if (!ForceRemoteDir(base)) {
        if (!Run.IsTerminated()) DatedFolderFailed(base, false);
        return {};
    }
    TRemoteDated dated = PlaceRemoteDated(base, path, kObsoleteWord);
    dated.shared = Task.DeleteKind == adkMoveArcFolder && !Task.ArchiveFolderKeepStruct;
    return dated;
}

std::string TFtpStorage::MakeRemoteVersionPath(const std::string& path)
{
    return RemoteVersionTarget(path).path;
}

std::string TFtpStorage::MakeRemoteObsoletePath(const std::string& path, const std::string& root)
{
    return RemoteObsoleteTarget(path, root).path;
}

void TFtpStorage::TrimRemoteVersions(const TRemoteDated& version)
{
    TrimRemoteDated(version, Task.VersionsKeepFilesNum, "Deleting old file version stored over quota \"%s\".");
}

bool TFtpStorage::SaveFileVersion(const std::string& file, int& errorCode)
{
    TRemoteDated setAside;
    if (!SetVersionAside(file, errorCode, setAside)) return false;
    TrimRemoteVersions(setAside);
    return true;
}

bool TFtpStorage::SetVersionAside(const std::string& file, int& errorCode, TRemoteDated& setAside)
{
    errorCode = 0;
    setAside = {};
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || !RemoteFileExists(file)) return true;

    TRemoteDated target = RemoteVersionTarget(file);
    if (Run.IsTerminated() || target.path.empty()) return false;

    const std::string text =
        Message("Saving \"%s\" file version to \"%s\".", "strBackupVersionsFileSave", {file, target.path});
    if (Run.Alert(akFile, "CS", text) == mrAbort) return false;
    Run.Log(ltFile, text);
    if (RenameRemote(file, target.path)) {
        setAside = std::move(target);
        return true;
    }
    errorCode = EIO;
    Report(ltError, akError, Message("Cannot save \"%s\" file version!", "strBackupVersionsFileSaveError", {file}));
    return false;
}

void TFtpStorage::DeleteObsoleteFiles(TIndexSide side)
{
    if (!ObsoleteFilesHandled(Task, Run, IndexLoaded(side))) return;
    // Only the forward side holds server paths.
    if (side != TIndexSide::Forward) return;
    WalkObsoleteEntries(Task, Run, Indexes(), side, RemoteRoot(),
                        {.presence =
                             [&](const std::string& file) {
                                 switch (RemoteExistence(file)) {
                                 case TExistence::Yes: return TPresence::Present;
                                 case TExistence::No: return TPresence::Absent;
                                 case TExistence::Unknown: break;
                                 }
                                 return TPresence::Unknown;
                             },
                         .handle = [&](const std::string& file) { return ProcessObsoleteFile(file, side); }});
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
        if (Task.DeleteEmptyFolders) DeleteEmptyObsoleteDirs(FtpPathFolder(path));
        return deleted;
    }
    case adkMoveSameFolder:
    case adkMoveArcFolder: {
        const std::string root = side == TIndexSide::Forward ? RemoteRoot() : Task.GetSourceFolder(0);
        const TRemoteDated target = RemoteObsoleteTarget(path, root);
        if (target.path.empty() || Run.IsTerminated()) return false;
        Report(ltFile, akFile,
               Message("Saving obsolete file \"%s\" to \"%s\".", "strBackupObsoleteFileSave", {path, target.path}));
        if (Run.IsTerminated()) return false;
        if (RenameRemote(path, target.path)) {
            // Only now, with the file moved there, may the oldest copy go.
            TrimRemoteDated(target, Task.KeepDeletedFilesNum,
                            GetLangString("Deleting obsolete file stored over quota \"%s\".",
                                          "strBackupObsoleteFileDeleteOverQuota"));
            return true;
        }
        Report(ltError, akError,
               Message("Cannot move obsolete file \"%s\" to an archive folder \"%s\"!",
                       "strBackupObsoleteFileMoveToArchiveError", {path, target.path}));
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
        const std::string parent = ExcludeTrailingSlash(FtpPathFolder(current));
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
