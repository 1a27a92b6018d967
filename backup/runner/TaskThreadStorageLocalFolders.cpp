// The local storage's folders: destination folders made like their source
// folders (also ahead of the scan, for the helpers), the roots opened once
// per run, and the folder held open while the run stores into it.

#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "platform/files/FileAttributes.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// The time of a system_clock point as the kernel takes it.
timespec toTimespec(std::chrono::system_clock::time_point t)
{
    const auto since = t.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

}  // namespace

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
    // The folder's own path is in the opposite side's index, as a file's is.
    const TIndexSide opposite = side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward;
    const std::string root = SideRoot(side);
    // A synchronise run keeps folders below the roots in the index, as it
    // keeps files: one the user deleted on the other side stays deleted.
    const bool kept = Task.TaskAction == taSynchronize && WithTrailingSlash(counterpart) != WithTrailingSlash(root)
                      && WithTrailingSlash(folder) != WithTrailingSlash(SideRoot(opposite));
    if (kept && DeletedOnOtherSide(WithTrailingSlash(folder), side) && !CheckFolder(counterpart, false)) {
        MarkIndexSeen(WithTrailingSlash(folder), opposite);
        MarkIndexSeen(WithTrailingSlash(counterpart), side);
        return false;
    }
    if (!EnsureFolder(counterpart, folder, root)) return false;
    if (kept && IndexEnabled()) {
        // Folders carry no date that matters: the first run's stays, so an
        // unchanged run leaves the index as it is.
        for (const auto& [path, pathSide] : {std::pair{WithTrailingSlash(folder), opposite},
                                             std::pair{WithTrailingSlash(counterpart), side}}) {
            if (FindIndexItem(path, pathSide))
                MarkIndexSeen(path, pathSide);
            else
                SetIndexDate(path, pathSide, Run.Now());
        }
    }
    return true;
}

bool TLocalStorage::EnsureFolder(const std::string& folder, const std::string& templateFolder, const std::string& root)
{
    if (CheckFolder(folder, false)) return true;
    // Said once: what was to go into it is not stored.
    if (InFailedFolder(folder)) return false;

    Report(ltFile, akFolder, Message("Creating folder \"%s\".", "strBackupCreatingFolder", {folder}));
    if (Run.IsTerminated()) return false;

    int error = 0;
    bool isNew = false;
    platform::UniqueFd opened;
    if (!ForceFolder(folder, root, error, &isNew, &opened)) {
        // Not tried again in this run, nor any folder below it.
        if (!Run.IsTerminated()) failedFolders_.insert(WithTrailingSlash(folder));
        Report(ltError, akError,
               Message("Unable to create folder \"%s\"! (Description: %s; System error code: %d).",
                       "strBackupCreatingFolderError", {folder, SysErrorMessage(error), Number(error)}));
        return false;
    }
    // A folder just made holds no copies a crash left behind: not listed for them.
    if (isNew) {
        leftoverFolder_ = WithTrailingSlash(folder);
        leftoverNames_.clear();
    }
    // Set on the folder just made, opened beneath the root: a link swapped
    // in since cannot take the changes elsewhere.
    if (!templateFolder.empty() && opened) CopyFolderLooks(folder, templateFolder, isNew, opened);
    // The folders made, once they have their times and attributes.
    NoteFoldersMade(folder, root);
    // Held open for the files stored in it next.
    if (opened) {
        targetFolderFd_ = std::move(opened);
        targetFolder_ = WithTrailingSlash(folder);
    }
    return true;
}

bool TLocalStorage::InFailedFolder(const std::string& folder) const
{
    if (failedFolders_.empty()) return false;
    for (std::string current = WithTrailingSlash(folder);;) {
        if (failedFolders_.contains(current)) return true;
        std::string parent = FolderOf(WithoutTrailingSlash(current));
        if (parent.empty() || parent == current) return false;
        current = std::move(parent);
    }
}

platform::UniqueFd TLocalStorage::MakeFolderAhead(const std::string& folder, const std::string& templateFolder,
                                                  const std::string& root)
{
    std::error_code ec;
    if (CheckFolder(folder, false))
        return Beneath(root).open(WithoutTrailingSlash(folder), O_PATH | O_DIRECTORY, 0, ec);
    if (InFailedFolder(folder)) return {};
    // The folders above it that are not there are made on the way, bare as
    // the scan would make them; one the scan stores into gets its looks then.
    std::vector<std::string> above;
    for (std::string parent = FolderOf(WithoutTrailingSlash(folder));
         IsLexicallyBelow(parent, root) && !CheckFolder(parent, false);
         parent = FolderOf(WithoutTrailingSlash(parent)))
        above.push_back(WithTrailingSlash(parent));
    int error = 0;
    bool isNew = false;
    platform::UniqueFd opened;
    // Not reported here: the scan reports it when it comes to the folder.
    if (!ForceFolder(folder, root, error, &isNew, &opened) || !opened) return {};
    for (std::string& parent : above) foldersMadeAhead_.emplace(std::move(parent), false);
    if (isNew) {
        newFoldersAhead_.insert(WithTrailingSlash(folder));
        foldersMadeAhead_.emplace(WithTrailingSlash(folder), true);
    }
    if (!templateFolder.empty()) CopyFolderLooks(folder, templateFolder, isNew, opened);
    NoteFoldersMade(folder, root);
    return opened;
}

void TLocalStorage::ArriveAtFolderMadeAhead(const std::string& file, const std::string& source,
                                            const std::string& root)
{
    // Looked up without building a string: most files are in folders not made ahead.
    const auto it = foldersMadeAhead_.find(FolderPartOf(file));
    if (it == foldersMadeAhead_.end()) return;
    const bool looksCopied = it->second;
    foldersMadeAhead_.erase(it);
    const std::string folder = FolderOf(file), templateFolder = FolderOf(source);
    // Logged and noted where the scan would have made it.
    Report(ltFile, akFolder, Message("Creating folder \"%s\".", "strBackupCreatingFolder", {folder}));
    if (!looksCopied) {
        std::error_code ec;
        const platform::UniqueFd opened =
            Beneath(root).open(WithoutTrailingSlash(folder), O_RDONLY | O_DIRECTORY, 0, ec);
        if (opened && !templateFolder.empty()) CopyFolderLooks(folder, templateFolder, true, opened);
    }
    NoteFoldersMade(folder, root);
}

void TLocalStorage::CopyFolderLooks(const std::string& folder, const std::string& templateFolder, bool isNew,
                                    const platform::UniqueFd& opened)
{
    // The source folder looked at once, for all it hands on.
    const std::string source = WithoutTrailingSlash(templateFolder);
    std::error_code lookError;
    const auto status = files::statFile(source, files::kAllAttributes, files::Links::Follow, &lookError);
    std::error_code ec = lookError;
    if (status) {
        // The source folder's mode (the owner keeps full access, or the run
        // could not fill it); run as root also its owner and group.
        const bool root = ::geteuid() == 0;
        const bool owned = root && ::fchown(opened.get(), status->owner, status->group) == 0;
        // A file system that keeps no modes leaves the private 0700.
        ::fchmod(opened.get(), (status->mode & (owned ? 07777 : 0777)) | S_IRWXU);
        // Access and modification times; a creation time cannot be set here.
        const timespec times[2] = {toTimespec(status->lastAccess), toTimespec(status->lastWrite)};
        if (::futimens(opened.get(), times) != 0) ec = std::error_code(errno, std::generic_category());
    }
    if (ec) {
        Run.Log(ltError,
                Message("Unable to set folder date/time attributes \"%s\" (Description: %s, Code: %d).",
                        "strBackupFolderSetDateTimeError", {folder, SysErrorMessage(ec.value()), Number(ec.value())}));
    }

    // Never read-only: the run and the user must still be able to write into
    // it. A folder just made has no stored attributes to clear.
    ec = lookError;
    if (status && (!isNew || (status->attributes & files::kStoredAttributes) != 0))
        ec = files::writeAttributes(opened.get(), status->attributes & ~std::uint32_t(files::kAttrReadOnly));
    if (ec) {
        Run.Log(ltError, Message("Unable to set folder attributes \"%s\" (Description: %s, Code: %d).",
                                 "strBackupFolderSetAttributesError",
                                 {folder, SysErrorMessage(ec.value()), Number(ec.value())}));
    }
}

// Every folder from the one made up to the root: ForceFolder may have made
// several.
void TLocalStorage::NoteFoldersMade(const std::string& folder, const std::string& root)
{
    const std::string top = WithoutTrailingSlash(root);
    for (std::string current = WithoutTrailingSlash(folder); current.size() > top.size() && current.starts_with(top);
         current = WithoutTrailingSlash(FolderOf(current)))
        Task.NoteOwnChange(current);
}

bool TLocalStorage::ForceFolder(const std::string& folder, const std::string& root, int& errorCode, bool* made,
                               platform::UniqueFd* opened)
{
    errorCode = 0;
    if (Run.IsTerminated()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    if (!IsLexicallyBelow(folder, root, true)) {
        errorCode = EPERM;
        return false;
    }
    // The root is the user's choice and is made as named; below it nothing
    // is made through a link.
    if (!CheckFolder(root, false) && !CheckFolder(root, true)) {
        errorCode = errno ? errno : ENOENT;
        return false;
    }
    if (const std::error_code ec = Beneath(root).makeFolders(WithoutTrailingSlash(folder), 0700, made, opened)) {
        errorCode = ec.value();
        return false;
    }
    return true;
}

const files::BeneathRoot& TLocalStorage::Beneath(const std::string& root)
{
    auto& slot = openedRoots_[root];
    if (!slot || !slot->ok()) slot = std::make_unique<files::BeneathRoot>(root);
    return *slot;
}

bool TLocalStorage::HoldTargetFolder(const std::string& file, const std::string& root)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string_view folder = std::string_view(file).substr(0, slash + 1);
    if (targetFolderFd_ && folder == targetFolder_) return true;
    targetFolder_.clear();
    std::error_code ec;
    targetFolderFd_ = Beneath(root).open(WithoutTrailingSlash(std::string(folder)), O_PATH | O_DIRECTORY, 0, ec);
    if (targetFolderFd_) targetFolder_ = folder;
    return static_cast<bool>(targetFolderFd_);
}

bool TLocalStorage::TargetFolderAlive() const
{
    struct stat st {};
    return targetFolderFd_ && ::fstat(targetFolderFd_.get(), &st) == 0 && st.st_nlink > 0;
}

void TLocalStorage::ForgetOpenedFolders()
{
    if (copyAhead_) copyAhead_->Drop();
    linkedCopies_.clear();
    targetFolderFd_.reset();
    openedRoots_.clear();
}

bool TLocalStorage::InOpenTargetFolder(const std::string& file) const
{
    if (!targetFolderFd_) return false;
    const std::size_t slash = file.rfind('/');
    return slash != std::string::npos && std::string_view(file).substr(0, slash + 1) == targetFolder_;
}

bool TLocalStorage::FolderStaysInside(const std::string& file, const std::string& root)
{
    // Reached beneath the root without any link: inside, in one step (none
    // at all for the folder the run has open). Only a folder that is not (a
    // link on the way, say) needs the full check. The copy itself opens the
    // folder beneath the root again.
    if (IsLexicallyBelow(file, root) && InOpenTargetFolder(file)) return true;
    std::error_code ec;
    if (IsLexicallyBelow(file, root) && Beneath(root).open(WithoutTrailingSlash(FolderOf(file)), O_PATH | O_DIRECTORY, 0, ec))
        return true;
    return StaysInside(file, root, TLastComponent::Kept);
}

bool TLocalStorage::StaysInside(const std::string& path, const std::string& root, TLastComponent last,
                                bool allowRoot)
{
    if (!IsLexicallyBelow(path, root, allowRoot)) return false;
    auto known = realRoots_.find(root);
    if (known == realRoots_.end()) {
        // Only a root that exists is kept; one still to be made is resolved each time.
        const auto real = ExistingRealPath(root);
        if (!real) return StaysInsideRoot(path, root, last, allowRoot);
        known = realRoots_.emplace(root, *real).first;
    }
    return StaysInsideRealRoot(path, root, known->second, last, allowRoot);
}
