// Dated versions of overwritten destination files, and the destination
// files whose source is gone (obsolete files), of the local storage.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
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

namespace {

// The stored file a dated copy was made of, as its path below the
// destination root. In an archive folder without subfolders the copies of
// files of one name from different folders lie side by side; this tells
// them apart.
constexpr const char* kOriginAttribute = "user.vellumkeep.origin";

std::optional<std::string> OriginOf(const std::string& path)
{
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), kOriginAttribute, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

}  // namespace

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

std::vector<std::string> TLocalStorage::DatedCopiesOf(const std::string& folder, const std::string& file,
                                                     std::string_view word, const std::string* origin)
{
    const std::string fileName = NameOf(file);
    std::vector<std::string> copies;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
        const std::string name = it->path().filename().string();
        if (platform::files::isCopyTemporaryName(name)) continue;
        if (!IsDatedCopyOf(name, fileName, word)) continue;
        // A copy of unknown origin in a shared folder may be another file's.
        if (origin && OriginOf(folder + name) != *origin) continue;
        copies.push_back(name);
    }
    // The names differ only in their stamps, so the oldest sorts first.
    std::sort(copies.begin(), copies.end());
    return copies;
}

std::string TLocalStorage::OriginMark(const std::string& file) const
{
    const std::string root = DestinationRoot();
    return file.size() > root.size() ? file.substr(root.size()) : file;
}

void TLocalStorage::MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin)
{
    std::error_code ec;
    const platform::UniqueFd fd = Beneath(root).open(copy, O_RDONLY | O_NOFOLLOW, 0, ec);
    // Where the file system keeps no such mark the copy stays of unknown
    // origin, and a shared folder's quota leaves it alone.
    if (fd) ::fsetxattr(fd.get(), kOriginAttribute, origin.data(), origin.size(), 0);
}

void TLocalStorage::TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int quota,
                              const std::string& line, const std::string& root, const std::string* origin)
{
    const std::vector<std::string> copies = DatedCopiesOf(folder, file, word, origin);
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
    std::string kept;
    return KeepVersion(file, errorCode, kept);
}

bool TLocalStorage::KeepVersion(const std::string& file, int& errorCode, std::string& kept)
{
    errorCode = 0;
    kept.clear();
    if (!Task.CanKeepVersions() || Task.VersionsKeepType == vkNone || !FileExists(file)) return true;

    // A run that ended between keeping a version and replacing the file
    // left that version: it is not made again (nor counted twice).
    const std::string folder = VersionFolder(file);
    const std::string origin = OriginMark(file);
    const std::vector<std::string> copies =
        DatedCopiesOf(folder, file, kVersionWord, VersionsShareFolder() ? &origin : nullptr);
    if (!copies.empty() && SameStoredFile(folder + copies.back(), file)) return true;

    const std::string target = MakeVersionPath(file);
    if (Run.IsTerminated()) return false;

    const std::string text =
        Message("Saving \"%s\" file version to \"%s\".", "strBackupVersionsFileSave", {file, target});
    if (Run.Alert(akFile, "CS", text) == mrAbort) return false;

    Run.Log(ltFile, text);
    errorCode = EPERM;
    if (StaysInsideRoot(file, DestinationRoot(), TLastComponent::Kept)
        && LinkOrCopyTo(file, target, errorCode, DestinationRoot(), VersionsRoot())) {
        MarkOrigin(target, VersionsRoot(), OriginMark(file));
        kept = target;
        return true;
    }
    Report(ltError, akError,
           Message("Cannot save \"%s\" file version!", "strBackupVersionsFileSaveError",
                   {file, SysErrorMessage(errorCode), std::to_string(errorCode)}));
    return false;
}

void TLocalStorage::DropVersion(const std::string& version)
{
    if (version.empty()) return;
    Beneath(VersionsRoot()).removeFile(version);
    Noted(version);
}

bool TLocalStorage::VersionsShareFolder() const
{
    return Task.VersionsKeepType == vkArcFolder && !Task.VersionsKeepArcFolderKeepStruct;
}

bool TLocalStorage::SameStoredFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    // A copy where the versions lie on another file system: same bytes, same time.
    return first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec
           && first.st_mtim.tv_nsec == second.st_mtim.tv_nsec && SameFileCrc(a, b);
}

bool TLocalStorage::LinkOrCopyTo(const std::string& from, const std::string& to, int& errorCode,
                                 const std::string& fromRoot, const std::string& toRoot)
{
    errorCode = 0;
    if (Run.IsTerminated()) {
        errorCode = platform::files::kCopyCancelled;
        return false;
    }
    std::error_code ec;
    const auto source = Beneath(fromRoot).parentOf(from, ec);
    const auto target = source ? Beneath(toRoot).parentOf(to, ec) : std::nullopt;
    if (!source || !target) {
        errorCode = ec.value() ? ec.value() : EPERM;
        return false;
    }
    if (::linkat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str(), 0) == 0)
        return Noted(to);
    errorCode = errno;
    // Another file system, or one without links: a copy of it.
    if (errorCode != EXDEV && errorCode != EPERM && errorCode != EOPNOTSUPP && errorCode != EMLINK) return false;
    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    return CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, false, RateLimit(), toRoot)
           && Noted(to);
}

std::string TLocalStorage::VersionFolder(const std::string& file) const
{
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
    return WithTrailingSlash(folder);
}

std::string TLocalStorage::MakeVersionPath(const std::string& file)
{
    if (Run.IsTerminated()) return {};
    const std::string folder = VersionFolder(file);

    int error = 0;
    if (!ForceFolder(folder, VersionsRoot(), error)) {
        Report(ltError, akError, Message("Invalid versions folder \"%s\"!", "strBackupVersionsFolderInvalid", {folder}),
               "S");
        Run.Terminate();
        return {};
    }
    std::string result = DatedPath(folder, file, kVersionWord);
    const std::string origin = OriginMark(file);
    if (Task.VersionsKeepFilesNum > 0)
        TrimQuota(folder, file, kVersionWord, Task.VersionsKeepFilesNum,
                  "Deleting old file version stored over quota \"%s\".", VersionsRoot(),
                  VersionsShareFolder() ? &origin : nullptr);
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
    // A relative folder would lie wherever the run happens to be.
    const bool fullPath = folder.starts_with('/');
    if (!fullPath || !ForceFolder(folder, ObsoleteRoot(), error)) {
        const std::string reason = fullPath ? SysErrorMessage(error) : "the folder is not a full path";
        if (!fullPath) error = EINVAL;
        Report(ltError, akError,
               Message("Invalid obsolete files archive folder \"%s\" (Description: %s, Code: %d).",
                       "strBackupObsoleteFolderInvalid", {folder, reason, std::to_string(error)}),
               "S");
        Run.Terminate();
        return {};
    }
    std::string result = DatedPath(folder, file, kObsoleteWord);
    const std::string origin = OriginMark(file);
    const bool shared = Task.DeleteKind == adkMoveArcFolder && !Task.ArchiveFolderKeepStruct;
    if (Task.KeepDeletedFilesNum > 0)
        TrimQuota(
            folder, file, kObsoleteWord, Task.KeepDeletedFilesNum,
            GetLangString("Deleting obsolete file stored over quota \"%s\".", "strBackupObsoleteFileDeleteOverQuota"),
            ObsoleteRoot(), shared ? &origin : nullptr);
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
        // What is stored under the entry: an encrypted copy has a name of its own.
        const std::string file = Task.AddProcessingExtension(entry->FileName);
        // An entry goes only with its stored file: one that could not be
        // handled is tried again next run, never left behind unknown.
        if (FileExists(file) && !HandleObsoleteFile(file, side) && FileExists(file)) {
            ++entry;
            continue;
        }
        // Stopped on the way: the file is still there, and so is its entry
        // in the index a stopped run writes.
        if (Run.IsTerminated()) return;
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
        // No folder to move it to: that has had its line, and the run stops.
        if (target.empty()) return false;
        Report(ltFile, akFile,
               Message("Saving obsolete file \"%s\" to \"%s\".", "strBackupObsoleteFileRename", {file, target}));
        if (Run.IsTerminated()) return false;
        int error = 0;
        const bool moved = inside && MoveFileTo(file, target, error, root, ObsoleteRoot());
        if (moved) MarkOrigin(target, ObsoleteRoot(), OriginMark(file));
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
