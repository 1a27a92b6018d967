#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "backup/runner/TaskThreadScan.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/MountTable.h"
#include "platform/files/ThrottledCopy.h"
#include <unistd.h>

namespace files = platform::files;
using namespace localstorage;
using namespace std::chrono_literals;

namespace {

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// GetFileFacts of an entry of an open folder.
TFileFacts FactsAt(int folder, const char* name, platform::LocalDateCache& dates)
{
    struct statx sx {};
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0
        || S_ISDIR(sx.stx_mode))
        return {};
    return {true, static_cast<std::int64_t>(sx.stx_size), dates.dosLocalDateTime(sx.stx_mtime.tv_sec).value_or(0)};
}

// The time of a system_clock point as the kernel takes it.
timespec toTimespec(std::chrono::system_clock::time_point t)
{
    const auto since = t.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

}  // namespace

TLocalStorage::TLocalStorage(TTask& task, TRunContext& run)
    : TCustomStorage(task, run), volumes_(TVolumeProbe::system()), decision_(task)
{
}

std::string TLocalStorage::DestinationRoot() const
{
    return Task.GetDestinationFolder(-1);
}

std::string TLocalStorage::SideRoot(TIndexSide side) const
{
    return side == TIndexSide::Forward ? DestinationRoot() : Task.GetSourceFolder(0);
}

int TLocalStorage::Report(TLogType type, TAlertKind kind, const std::string& text, const std::string& buttons)
{
    Run.Log(type, text);
    return Run.Alert(kind, buttons, text);
}

std::int64_t TLocalStorage::RateLimit() const
{
    if (!Task.GetBandwidthUse()) return files::kNoRateLimit;
    const std::int64_t value = Task.GetBandwidthValue();
    return Task.GetBandwidthMeasureKind() == bmkKBits ? value * 128 : value * 131072;
}

// ---- Folders ----

bool TLocalStorage::PrepareFolderForward(const std::string& folder)
{
    try {
        return EnsureFolder(Task.SourceToDestination(folder), folder, DestinationRoot());
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::PrepareFolderBackward(const std::string& folder)
{
    try {
        return EnsureFolder(Task.DestinationToSource(folder), folder, SideRoot(TIndexSide::Backward));
    } catch (...) {
        return false;
    }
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
                       "strBackupCreatingFolderError", {folder, SysErrorMessage(error), number(error)}));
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
                        "strBackupFolderSetDateTimeError", {folder, SysErrorMessage(ec.value()), number(ec.value())}));
    }

    // Never read-only: the run and the user must still be able to write into
    // it. A folder just made has no stored attributes to clear.
    ec = lookError;
    if (status && (!isNew || (status->attributes & files::kStoredAttributes) != 0))
        ec = files::writeAttributes(opened.get(), status->attributes & ~std::uint32_t(files::kAttrReadOnly));
    if (ec) {
        Run.Log(ltError, Message("Unable to set folder attributes \"%s\" (Description: %s, Code: %d).",
                                 "strBackupFolderSetAttributesError",
                                 {folder, SysErrorMessage(ec.value()), number(ec.value())}));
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

std::string TLocalStorage::SourceRootOf(const std::string& file) const
{
    const int index = Task.FindSourceFolderIndex(file);
    return index >= 0 ? Task.GetSourceFolder(index) : std::string();
}

// ---- Files ----

bool TLocalStorage::ProcessFileForward(const std::string& file)
{
    return ForwardStep(file, nullptr, nullptr);
}

bool TLocalStorage::ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                              const TFileFacts* target)
{
    return ForwardStep(file, &source, target);
}

bool TLocalStorage::ForwardStep(const std::string& file, const TFileFacts* known, const TFileFacts* knownTarget)
{
    try {
        if (!ShouldProcessFile(file, TIndexSide::Forward)) return false;
        const std::string dest = Task.SourceToDestination(file);
        // The file's one look-up in the index. Met, whatever happens below:
        // a failure must not make its stored copy look obsolete. Nothing
        // below removes forward entries, so the entry stays where it is.
        TIndexFileItem* indexed = FindIndexItem(dest, TIndexSide::Forward);
        if (indexed) indexed->Seen = true;
        const TFileFacts source = known ? *known : GetFileFacts(file);
        if (Task.TaskAction == taSynchronize && IndexEnabled())
            SetIndexDate(file, TIndexSide::Backward, source.DateTime);

        const platform::TDateTime indexDate = indexed ? indexed->FileDate : 0;
        TStoreResult result;
        if (Task.TaskAction == taMove) {
            result = StoreIfNeeded(file, dest, TIndexSide::Forward, kMoveTexts, source, knownTarget, indexDate);
        } else {
            result = StoreIfNeeded(file, dest, TIndexSide::Forward, kCopyTexts, source, knownTarget, indexDate);
            if (result == TStoreResult::Stored && !CompareCopy(file, dest)) result = TStoreResult::Failed;
        }
        Run.AddProgress(static_cast<std::uint64_t>(source.Size));

        // A file that was not stored keeps the date of what is at the
        // destination, so the next run tries again. A stored one gets the
        // date it had when it was judged: a source changed while it was
        // copied is copied again next time.
        if (result != TStoreResult::Failed) {
            if (indexed && source.DateTime != 0)
                Index(TIndexSide::Forward).SetDate(*indexed, source.DateTime);
            else if (!indexed)
                SetIndexDate(dest, TIndexSide::Forward, source.DateTime);
        } else {
            Run.FileNotStored();
        }
        return result == TStoreResult::Stored;
    } catch (...) {
        Run.FileNotStored();
        return false;
    }
}

bool TLocalStorage::ProcessFileBackward(const std::string& file)
{
    return BackwardStep(file, nullptr);
}

bool TLocalStorage::ProcessScannedFileBackward(const std::string& file, const TFileFacts& source)
{
    return BackwardStep(file, &source);
}

bool TLocalStorage::BackwardStep(const std::string& file, const TFileFacts* known)
{
    try {
        if (!ShouldProcessFile(file, TIndexSide::Backward)) return false;
        const std::string src = Task.DestinationToSource(file);
        MarkIndexSeen(src, TIndexSide::Backward);
        const TFileFacts source = known ? *known : GetFileFacts(file);
        if (Task.TaskAction == taSynchronize && IndexEnabled())
            SetIndexDate(file, TIndexSide::Forward, source.DateTime);

        TStoreResult result = StoreIfNeeded(file, src, TIndexSide::Backward, kCopyTexts, source);
        if (result == TStoreResult::Stored && !CompareCopy(file, src)) result = TStoreResult::Failed;
        Run.AddProgress(static_cast<std::uint64_t>(source.Size));

        if (IndexEnabled()) {
            if (result == TStoreResult::Failed)
                GetIndexDate(src, TIndexSide::Backward);
            else
                SetIndexDate(src, TIndexSide::Backward, source.DateTime);
        }
        if (result == TStoreResult::Failed) Run.FileNotStored();
        return result == TStoreResult::Stored;
    } catch (...) {
        Run.FileNotStored();
        return false;
    }
}

TStoreResult TLocalStorage::CopyFileIfNeeded(const std::string& from, const std::string& to, TIndexSide side)
{
    return StoreIfNeeded(from, to, side, kCopyTexts, GetFileFacts(from));
}

TStoreResult TLocalStorage::MoveFileIfNeeded(const std::string& from, const std::string& to)
{
    return StoreIfNeeded(from, to, TIndexSide::Forward, kMoveTexts, GetFileFacts(from));
}

// The source was looked at once by the caller; the destination is looked at
// once here, and again only where an earlier step may have changed it.
TStoreResult TLocalStorage::StoreIfNeeded(const std::string& from, const std::string& to, TIndexSide side,
                                          const TStoreTexts& texts, const TFileFacts& source,
                                          const TFileFacts* knownTarget,
                                          std::optional<platform::TDateTime> indexDate)
{
    const std::string root = SideRoot(side);
    const auto failed = [&](int error) {
        Report(ltError, akError,
               Message(texts.failure, texts.failureKey, {from, to, SysErrorMessage(error), number(error)}));
        return TStoreResult::Failed;
    };

    // A destination that exists has its folder, and so has one in the folder
    // held open; only another new one may need it made. An unchanged file
    // costs one look at each side.
    TFileFacts target = knownTarget ? *knownTarget : TargetFacts(to, root);
    // Absent by a helper's look: its folder is held open as a look of our own would.
    if (knownTarget && !target.Exists) HoldTargetFolder(to, root);
    // A folder held open that has been removed since shows no files at all:
    // what was opened is let go and the file looked at again.
    if (!target.Exists && InOpenTargetFolder(to) && !TargetFolderAlive()) {
        ForgetOpenedFolders();
        target = TargetFacts(to, root);
    }
    if (!target.Exists && !InOpenTargetFolder(to)) {
        // A folder that cannot be made has had its line.
        if (!EnsureFolder(FolderOf(to), FolderOf(from), root) || Run.IsTerminated()) return TStoreResult::Failed;
        // Held from its first file on: what comes next looks it up once.
        HoldTargetFolder(to, root);
    }
    // Its first file in a folder made ahead of the scan.
    if (!target.Exists && !foldersMadeAhead_.empty()) ArriveAtFolderMadeAhead(to, from, root);
    // With the index loaded the date recorded at the last store stands for the destination's.
    std::optional<platform::TDateTime> recorded;
    if (target.Exists && IndexLoaded(side)) recorded = indexDate ? *indexDate : GetIndexDate(to, side);
    const TStoreVerdict verdict = decision_.Judge(source, {target.Exists, target.Size, target.DateTime}, recorded);
    decision_.Tell(verdict, from, to, Run, true);
    if (!TStoreDecision::Stores(verdict)) return TStoreResult::Skipped;

    if (Run.IsTerminated()) return TStoreResult::Failed;
    // A link planted below the root must not lead the copy elsewhere.
    if (!FolderStaysInside(to, root)) return failed(EPERM);
    bool setAside = false;
    if (target.Exists) {
        int error = 0;
        setAside = SaveFileVersion(to, error);
        if (Run.IsTerminated()) return TStoreResult::Failed;
        // Overwriting the version that could not be kept would lose it.
        if (!setAside) return failed(error);
    }

    // A version set aside took the destination with it.
    if (source.Size == 0
        && !decision_.EmptySourceGoesOn(source.Size, setAside ? FileSizeByName(to) : target.Size, from, to, texts,
                                        Run))
        return TStoreResult::Skipped;

    if (Run.IsTerminated()) return TStoreResult::Failed;
    Report(ltFile, akFile, Message(texts.announce, texts.announceKey, {from, to}));
    if (Run.IsTerminated()) return TStoreResult::Failed;
    WaitForFreeSpace(from, to, source.Size);
    if (Run.IsTerminated()) return TStoreResult::Failed;

    int error = 0;
    const bool done = texts.move ? MoveFileTo(from, to, error, SourceRootOf(from), root)
                                 : CopyFileTo(from, to, error, root);
    if (!done) return failed(error);
    RemoveCopyLeftovers(to, side);
    return TStoreResult::Stored;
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

TFileFacts TLocalStorage::TargetFacts(const std::string& file, const std::string& root)
{
    // Not there yet, or not reachable without a link: by name, as before.
    if (!HoldTargetFolder(file, root)) return GetFileFacts(file);
    return FactsAt(targetFolderFd_.get(), file.c_str() + targetFolder_.size(), targetDates_);
}

TTargetLook TLocalStorage::TargetLook(TIndexSide side)
{
    // Only a plain copy or move judges by what is stored under the same name.
    if (side != TIndexSide::Forward || Task.IsCompressed() || Task.IsEncrypted()) return {};
    auto root = std::make_shared<const files::BeneathRoot>(DestinationRoot());
    if (!root->ok()) return {};
    return [root](const std::string& destinationFolder, TFolderEntries& entries) {
        std::error_code ec;
        const platform::UniqueFd folder =
            root->open(WithoutTrailingSlash(destinationFolder), O_PATH | O_DIRECTORY, 0, ec);
        if (!folder) {
            // Not made yet: nothing is stored for any of them.
            if (ec == std::errc::no_such_file_or_directory) entries.targets.assign(entries.files.size(), {});
            return;
        }
        platform::LocalDateCache dates;
        entries.targets.reserve(entries.files.size());
        for (const TDirEntry& file : entries.files)
            entries.targets.push_back(FactsAt(folder.get(), file.name.c_str(), dates));
    };
}

bool TLocalStorage::CopiesAhead(const THelpers& helpers) const
{
    // Moves are renamed, and a rate limit or an archive takes its own way.
    return helpers.threads >= 1 && Task.TaskAction != taMove && !Task.IsCompressed() && !Task.IsEncrypted()
           && RateLimit() == files::kNoRateLimit;
}

TCopyAhead& TLocalStorage::CopyAhead(const THelpers& helpers)
{
    if (copyAhead_) return *copyAhead_;
    TCopyAhead::EarlyFolder early;
    if (auto root = std::make_shared<const files::BeneathRoot>(DestinationRoot()); root->ok())
        early = [root](const std::string& destinationFolder) { return EarlyCopyFolder(*root, destinationFolder); };
    copyAhead_ = std::make_unique<TCopyAhead>(
        helpers.threads, Run.TerminatedRef(), [this] { Run.WaitWhilePaused(); },
        TCopyAhead::Limits::ForHelpers(helpers.threads), helpers.turns, std::move(early));
    return *copyAhead_;
}

std::vector<TCopyAhead::File> TLocalStorage::NewFilesToStore(const std::string& sourceFolder,
                                                             const TFolderEntries& entries,
                                                             const std::function<bool(const TDirEntry&)>& included)
{
    std::vector<TCopyAhead::File> files;
    for (std::size_t i = 0; i < entries.files.size(); ++i) {
        const TDirEntry& entry = entries.files[i];
        // Only what is known to be new: a copy made of a stored file would be thrown away.
        const bool isNew = i < entries.targets.size() && !entries.targets[i].Exists;
        if (!isNew || !included(entry)) continue;
        // As the scan judges it: a synchronise run leaves alone what the user deleted there.
        if (DeletedOnOtherSide(sourceFolder + entry.name, TIndexSide::Forward)) continue;
        files.push_back({entry.name, static_cast<std::int64_t>(entry.size)});
    }
    return files;
}

void TLocalStorage::FilesAhead(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                               const std::function<bool(const TDirEntry&)>& included)
{
    if (!CopiesAhead(helpers)) {
        if (copyAhead_) copyAhead_->Drop();
        return;
    }
    const std::string sourceFolder = WithTrailingSlash(folder);
    foldersVisited_.erase(sourceFolder);
    // Added while it was read ahead: its copies may be made already.
    if (copyAhead_ && copyAhead_->EnterAdded(sourceFolder)) {
        MakeFoldersAhead();
        return;
    }
    // Where the folder's files go, worked out once: a file the scan stores
    // elsewhere is not found among these and is copied by the scan itself.
    std::string destinationFolder = Task.SourceToDestination(sourceFolder);
    if (!destinationFolder.ends_with('/')) return;
    std::vector<TCopyAhead::File> ahead = NewFilesToStore(sourceFolder, entries, included);
    // The scan copies the first file itself while the helpers start.
    if (ahead.size() < 2) return;
    CopyAhead(helpers).Enter(sourceFolder, std::move(destinationFolder), std::move(ahead));
}

void TLocalStorage::FilesLater(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                               const std::function<bool(const TDirEntry&)>& included)
{
    if (!CopiesAhead(helpers)) return;
    const std::string sourceFolder = WithTrailingSlash(folder);
    std::vector<TCopyAhead::File> ahead = NewFilesToStore(sourceFolder, entries, included);
    // Helpers start with the first new file (an unchanged tree needs none).
    if (ahead.empty() && !copyAhead_) return;
    std::string destinationFolder = Task.SourceToDestination(sourceFolder);
    if (!destinationFolder.ends_with('/')) return;
    // Added even without new files: the scan comes to it in its order.
    CopyAhead(helpers).Add(sourceFolder, std::move(destinationFolder), std::move(ahead));
    MakeFoldersAhead();
}

void TLocalStorage::SubfoldersVisited(std::vector<std::string> folders)
{
    for (std::string& folder : folders) foldersVisited_.insert(std::move(folder));
}

void TLocalStorage::MakeFoldersAhead()
{
    const std::string root = DestinationRoot();
    // Only where the scan will go: a folder its filters leave out stays unmade.
    const auto visited = [this](const std::string& source) { return foldersVisited_.erase(source) > 0; };
    for (const TCopyAhead::Folder& folder : copyAhead_->FoldersToMake(visited)) {
        if (Run.IsTerminated()) return;
        copyAhead_->FolderMade(folder.destination, MakeFolderAhead(folder.destination, folder.source, root));
    }
}

void TLocalStorage::FilesAheadDone()
{
    if (copyAhead_) copyAhead_->Leave();
}

void TLocalStorage::StartCopyAhead(const std::string& root)
{
    // Held already, as it mostly is: the same folder again, without a look-up.
    if (targetFolderFd_ && targetFolder_ == copyAhead_->DestinationFolder()) {
        copyAhead_->Start(platform::UniqueFd(::fcntl(targetFolderFd_.get(), F_DUPFD_CLOEXEC, 0)));
        return;
    }
    std::error_code ec;
    const files::BeneathRoot& beneath = Beneath(root);
    copyAhead_->Start(beneath.ok() ? beneath.open(WithoutTrailingSlash(copyAhead_->DestinationFolder()),
                                                  O_PATH | O_DIRECTORY, 0, ec)
                                   : platform::UniqueFd());
}

// Temporary copies of the file that a crash left beside it; the folder is
// listed once while the run stores into it. A name of that shape that the
// index holds was stored as a file of its own (a user's file may be named
// so), and is no leftover.
void TLocalStorage::RemoveCopyLeftovers(const std::string& file, TIndexSide side)
{
    if (FolderPartOf(file) != leftoverFolder_) {
        leftoverFolder_ = FolderPartOf(file);
        leftoverNames_.clear();
        // Made by the run ahead of the scan: nothing a crash left.
        if (newFoldersAhead_.erase(leftoverFolder_) > 0) return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(leftoverFolder_, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (files::isCopyTemporaryName(name)) leftoverNames_.push_back(std::move(name));
        }
    }
    if (leftoverNames_.empty()) return;
    const std::string fileName = NameOf(file);
    std::erase_if(leftoverNames_, [&](const std::string& name) {
        if (!files::isCopyTemporaryNameOf(name, fileName)) return false;
        if (!FindIndexItem(leftoverFolder_ + name, side)) ::unlink((leftoverFolder_ + name).c_str());
        return true;
    });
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

bool TLocalStorage::CompareCopy(const std::string& from, const std::string& to)
{
    if (!Task.BackupCompareAfterCopy || SameFileCrc(from, to)) return true;
    Report(ltError, akError,
           Message("File compare of \"%s\" with \"%s\" failed (CRC32 are different).", "strBackupFileCompareFailed",
                   {from, to}));
    return false;
}

void TLocalStorage::WaitForFreeSpace(const std::string& from, const std::string& to)
{
    WaitForFreeSpace(from, to, FileSizeByName(from));
}

void TLocalStorage::WaitForFreeSpace(const std::string& from, const std::string& to, std::int64_t sourceSize)
{
    // The drive is asked once per folder, and again only once what was
    // written since would pass what it had free.
    if (FolderPartOf(to) == spaceFolder_ && spaceUsed_ + sourceSize < spaceFree_) {
        spaceUsed_ += sourceSize;
        return;
    }
    const std::string folder = FolderOf(to);
    for (bool first = true;; first = false) {
        const std::int64_t free = volumes_.freeSpace(folder);
        const std::int64_t need = first ? sourceSize : FileSizeByName(from);
        if (need < free) {
            spaceFolder_ = folder;
            spaceFree_ = free;
            spaceUsed_ = need;
            return;
        }
        // Copies made ahead hold room of their own: let go before anyone is asked.
        if (copyAhead_ && copyAhead_->Drop()) continue;
        spaceFolder_.clear();
        // A new disk may come in at the same place: nothing opened on the old one is kept.
        ForgetOpenedFolders();

        const files::DriveKind kind = volumes_.driveKind(folder);
        if ((kind == files::DriveKind::Removable || kind == files::DriveKind::CdRom) && Task.GetDiskSpanDialog()) {
            const int answer = Report(
                ltWarning, akDiskSpan,
                Message("Destination removable disk \"%s\" out of free space (free %d bytes, "
                        "but needed %d bytes)! Please, insert new disk!",
                        "strBackupOutOfSpaceRemovable", {volumes_.driveRoot(folder), number(free), number(need)}),
                "RS");
            if (answer == mrNone || answer == mrAbort) {
                Run.Terminate();
                return;
            }
            if (answer != mrRetry) return;
            Run.SetDiskSpanned();
            continue;
        }

        const int answer = Report(ltError, akError,
                                  Message("Destination location \"%s\" out of free space (free %d bytes, but needed "
                                          "%d bytes)!",
                                          "strBackupOutOfSpaceFixed", {folder, number(free), number(need)}),
                                  "RS");
        if (Run.IsTerminated()) return;
        if (answer == mrRetry) continue;
        const int retriesLeft = Run.GetRetriesLeft();
        if (retriesLeft < 1) {
            Run.Terminate();
            return;
        }
        const int pause = Run.GetPauseBeforeRetry();
        if (pause < 1) continue;
        Run.Log(ltWarning, Fixed("Retry attempts left: %d; pause before next retry: %d second(s).",
                                 {number(retriesLeft), number(pause)}));
        for (int i = 0; i < 2 * pause + 1; ++i) {
            if (Run.IsTerminated()) return;
            Run.Sleep(500ms);
        }
    }
}

bool TLocalStorage::CopyFileTo(const std::string& from, const std::string& to, int& errorCode,
                              const std::string& root)
{
    if (Run.IsTerminated()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    // The copy holds at the pause gate between blocks.
    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    if (copyAhead_ && !copyAhead_->DestinationFolder().empty() && !root.empty()) {
        // The folder is there now: copies made ahead are linked into it.
        if (!copyAhead_->Started() && FolderOf(to) == copyAhead_->DestinationFolder()) StartCopyAhead(root);
        std::optional<TCopyAhead::Made> made = copyAhead_->Take(from, to);
        // In place already: linked in by the helper that made it.
        if (made && made->linked) return Noted(to);
        // A name taken or a folder gone since: copied here as if nothing had been made ahead.
        if (made && files::linkFlushedCopy(made->copy, made->folder, NameOf(to)) == 0) {
            // Closed on a helper, a handful at a time.
            linkedCopies_.push_back(std::move(made->copy));
            if (linkedCopies_.size() >= kLinkedCopiesHandedOn) copyAhead_->CloseLater(linkedCopies_);
            return Noted(to);
        }
    }
    const bool clearArchive = Task.TaskAction == taBackup && Task.ClearSourceArchiveBit;
    if (clearArchive) Task.NoteOwnChange(from);
    const files::BeneathRoot* opened = root.empty() ? nullptr : &Beneath(root);
    if (opened && !opened->ok()) opened = nullptr;
    bool copied =
        CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, clearArchive, RateLimit(), root, opened);
    // A root removed (and made anew) since it was opened: once more from its name.
    if (!copied && opened && errorCode == ENOENT) {
        ForgetOpenedFolders();
        copied = CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, clearArchive, RateLimit(), root);
    }
    // The archive bit cleared on the source is the run's change too.
    if (clearArchive) Task.NoteOwnChange(from);
    return copied && Noted(to);
}

bool TLocalStorage::Noted(const std::string& path)
{
    Task.NoteOwnChange(path);
    return true;
}

bool TLocalStorage::MoveFileTo(const std::string& from, const std::string& to, int& errorCode,
                              const std::string& fromRoot, const std::string& toRoot)
{
    errorCode = 0;
    if (Run.IsTerminated()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    std::error_code ec;
    const auto target = Beneath(toRoot).parentOf(to, ec);
    if (!target) {
        errorCode = ec.value() ? ec.value() : EPERM;
        return false;
    }
    std::optional<files::BeneathRoot::Parent> source;
    if (!fromRoot.empty()) {
        source = Beneath(fromRoot).parentOf(from, ec);
        if (!source) {
            errorCode = ec.value() ? ec.value() : EPERM;
            return false;
        }
    }
    const int sourceFolder = source ? source->folder.get() : AT_FDCWD;
    const std::string sourceName = source ? source->name : from;

    // A link stands for the file it names: the destination gets the content,
    // not a link that may point nowhere from there.
    struct stat link {};
    const bool isLink = ::fstatat(sourceFolder, sourceName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(link.st_mode);
    if (!isLink
        && ::renameat(sourceFolder, sourceName.c_str(), target->folder.get(), target->name.c_str()) == 0)
        return Noted(from) && Noted(to);

    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    if (!CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, false, RateLimit(), toRoot))
        return false;
    Noted(to);
    if (::unlinkat(sourceFolder, sourceName.c_str(), 0) == 0) return Noted(from);
    errorCode = errno ? errno : EIO;
    return false;
}

// ---- Temporary files into place ----

bool TLocalStorage::MoveIntoPlace(const std::string& temporary, const std::string& target,
                                  const std::string& sourceFile, bool perFile)
{
    const std::string root = DestinationRoot();
    // A folder that cannot be made has had its line.
    if (perFile && !EnsureFolder(FolderOf(target), FolderOf(sourceFile), root)) return false;
    Report(ltFile, akFile, Message("Moving \"%s\" to \"%s\".", "strBackupFileMove", {temporary, target}));

    int error = EPERM;
    if (StaysInside(target, root, TLastComponent::Kept) && MoveFileTo(temporary, target, error, {}, root)) return true;
    const std::string text =
        perFile
            ? Message(kMoveTexts.failure, kMoveTexts.failureKey,
                      {temporary, target, SysErrorMessage(error), number(error)})
            : Message(kCopyTexts.failure, kCopyTexts.failureKey,
                      {temporary, target, SysErrorMessage(error), number(error)});
    Report(ltError, akError, text);
    return false;
}

bool TLocalStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    try {
        return MoveIntoPlace(temporary, Task.SourceToDestination(file) + "." + Task.GetEncryptorExtension(), file,
                             true);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    try {
        return MoveIntoPlace(temporary, Task.SourceToDestination(file) + "." + Task.GetCompressorExtension(), file,
                             true);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchive(std::string& temporary)
{
    try {
        return MoveIntoPlace(temporary, Task.GetArchiveFileName(), {}, false);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    try {
        return MoveIntoPlace(temporary, Task.GetEncryptedArchiveFileName(), {}, false);
    } catch (...) {
        return false;
    }
}

// ---- Index file ----

bool TLocalStorage::StoreIndexFile(const std::string& indexFile, TIndexSide side)
{
    try {
        const std::string root = SideRoot(side);
        const std::string target = WithTrailingSlash(root) + NameOf(indexFile);
        int error = EPERM;
        const bool copied =
            StaysInside(target, root, TLastComponent::Kept) && CopyFileTo(indexFile, target, error, root);
        // Hidden alone: the name carries no dot, so this clears every other bit.
        // Only on the copy just made: whatever else lies at that name is not ours.
        if (copied) {
            files::writeAttributes(target, files::kAttrHidden, files::Links::NoFollow);
            Noted(target);
        }
        ForceDeleteFile(indexFile);
        if (copied) return true;
        Run.Log(ltError, Message(kCopyTexts.failure, "strBackupFileCopyError",
                                 {indexFile, target, SysErrorMessage(error), number(error)}));
        return false;
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::FetchIndexFile(const std::string&, std::string& path, TIndexSide side)
{
    path = WithTrailingSlash(SideRoot(side)) + NameOf(path);
    return true;
}

bool TLocalStorage::PrepareIndexUpload(const std::string& name, std::string& path, TIndexSide side)
{
    return FetchIndexFile(name, path, side);
}

bool TLocalStorage::DeleteIndexFile(TIndexSide side)
{
    const std::string root = SideRoot(side);
    const std::string path = WithTrailingSlash(root) + Task.GetIndexFileName();
    if (!IsLexicallyBelow(path, root)) return false;
    const bool removed = !Beneath(root).removeFile(path);
    Noted(path);
    return removed;
}
