// Destination folders made beneath their root like their source folders,
// also ahead of the scan.

#include "backup/runner/storage/FolderMaker.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"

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

TFolderMaker::TFolderMaker(const TTask& task, TRunContext& run, TDestinationFolders& folders, TFoldersAhead& ahead)
    : task_(task), run_(run), folders_(folders), ahead_(ahead)
{
}

bool TFolderMaker::Ensure(const std::string& folder, const std::string& templateFolder, const std::string& root,
                          bool& made)
{
    made = false;
    if (CheckFolder(folder, false)) return true;
    // Said once: what was to go into it is not stored.
    if (FailedFolderOf(folder)) return false;

    LogAndAlert(run_, ltFile, akFolder, Message("Creating folder \"%s\".", "strBackupCreatingFolder", {folder}));
    if (run_.IsTerminated()) return false;

    int error = 0;
    bool isNew = false;
    platform::UniqueFd opened;
    if (!Force(folder, root, error, &isNew, &opened)) {
        // Not tried again in this run, nor any folder below it.
        if (!run_.IsTerminated()) failedFolders_.emplace(WithTrailingSlash(folder), error);
        LogAndAlert(run_, ltError, akError,
                    Message("Unable to create folder \"%s\"! (Description: %s; System error code: %d).",
                            "strBackupCreatingFolderError", {folder, SysErrorMessage(error), Number(error)}));
        return false;
    }
    made = isNew;
    // Set on the folder just made, opened beneath the root: a link swapped
    // in since cannot take the changes elsewhere.
    if (!templateFolder.empty() && opened) CopyLooks(folder, templateFolder, isNew, opened);
    // The folders made, once they have their times and attributes.
    NoteMade(folder, root);
    // Held open for the files stored in it next.
    if (opened) folders_.HoldMadeFolder(folder, std::move(opened));
    return true;
}

const std::pair<const std::string, int>* TFolderMaker::FailedFolderOf(const std::string& folder) const
{
    if (failedFolders_.empty()) return nullptr;
    for (std::string current = WithTrailingSlash(folder);;) {
        if (const auto failed = failedFolders_.find(current); failed != failedFolders_.end()) return &*failed;
        std::string parent = FolderOf(WithoutTrailingSlash(current));
        if (parent.empty() || parent == current) return nullptr;
        current = std::move(parent);
    }
}

std::string TFolderMaker::WhyNotMade(const std::string& folder) const
{
    const auto* failed = folder.empty() ? nullptr : FailedFolderOf(folder);
    if (!failed) return {};
    return Fixed("the folder \"%s\" could not be made (%s)", {failed->first, SysErrorMessage(failed->second)});
}

platform::UniqueFd TFolderMaker::MakeAhead(const std::string& folder, const std::string& templateFolder,
                                           const std::string& root)
{
    std::error_code ec;
    if (CheckFolder(folder, false))
        return folders_.Beneath(root).open(WithoutTrailingSlash(folder), O_PATH | O_DIRECTORY, 0, ec);
    if (FailedFolderOf(folder)) return {};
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
    if (!Force(folder, root, error, &isNew, &opened) || !opened) return {};
    ahead_.Made(folder, isNew, std::move(above));
    if (!templateFolder.empty()) CopyLooks(folder, templateFolder, isNew, opened);
    NoteMade(folder, root);
    return opened;
}

void TFolderMaker::ArriveAtMadeAhead(const std::string& file, const std::string& source, const std::string& root)
{
    const std::optional<bool> looksCopied = ahead_.Arrive(file);
    if (!looksCopied) return;
    const std::string folder = FolderOf(file), templateFolder = FolderOf(source);
    // Logged and noted where the scan would have made it.
    LogAndAlert(run_, ltFile, akFolder, Message("Creating folder \"%s\".", "strBackupCreatingFolder", {folder}));
    if (!*looksCopied) {
        std::error_code ec;
        const platform::UniqueFd opened =
            folders_.Beneath(root).open(WithoutTrailingSlash(folder), O_RDONLY | O_DIRECTORY, 0, ec);
        if (opened && !templateFolder.empty()) CopyLooks(folder, templateFolder, true, opened);
    }
    NoteMade(folder, root);
}

void TFolderMaker::CopyLooks(const std::string& folder, const std::string& templateFolder, bool isNew,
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
        run_.Log(ltError,
                 Message("Unable to set folder date/time attributes \"%s\" (Description: %s, Code: %d).",
                         "strBackupFolderSetDateTimeError", {folder, SysErrorMessage(ec.value()), Number(ec.value())}));
    }

    // Never read-only: the run and the user must still be able to write into
    // it. A folder just made has no stored attributes to clear.
    ec = lookError;
    if (status && (!isNew || (status->attributes & files::kStoredAttributes) != 0))
        ec = files::writeAttributes(opened.get(), status->attributes & ~std::uint32_t(files::kAttrReadOnly));
    if (ec) {
        run_.Log(ltError, Message("Unable to set folder attributes \"%s\" (Description: %s, Code: %d).",
                                  "strBackupFolderSetAttributesError",
                                  {folder, SysErrorMessage(ec.value()), Number(ec.value())}));
    }
}

// Every folder from the one made up to the root: Force may have made several.
void TFolderMaker::NoteMade(const std::string& folder, const std::string& root)
{
    const std::string top = WithoutTrailingSlash(root);
    for (std::string current = WithoutTrailingSlash(folder); current.size() > top.size() && current.starts_with(top);
         current = WithoutTrailingSlash(FolderOf(current)))
        task_.NoteOwnChange(current);
}

bool TFolderMaker::Force(const std::string& folder, const std::string& root, int& errorCode, bool* made,
                         platform::UniqueFd* opened)
{
    errorCode = 0;
    if (run_.IsTerminated()) {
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
    if (const std::error_code ec =
            folders_.Beneath(root).makeFolders(WithoutTrailingSlash(folder), 0700, made, opened)) {
        errorCode = ec.value();
        return false;
    }
    return true;
}
