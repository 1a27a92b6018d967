// The local storage's steps: each file judged and stored (or skipped), the
// worker's temporary archives moved into place, and the index files. Its
// folders, transfers, copy-ahead side, versions and obsolete files have
// files of their own beside this one.

#include "backup/runner/storage/local/LocalStorage.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/index/IndexJournals.h"
#include "backup/runner/storage/LocalStorageSupport.h"
#include "backup/runner/storage/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

TFileFacts localstorage::FactsAt(int folder, const char* name, platform::LocalDateCache& dates)
{
    struct statx sx {};
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0
        || S_ISDIR(sx.stx_mode))
        return {};
    return {true, static_cast<std::int64_t>(sx.stx_size), dates.dosLocalDateTime(sx.stx_mtime.tv_sec).value_or(0),
            static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec};
}

TLocalStorage::TLocalStorage(TTask& task, TRunContext& run)
    : TCustomStorage(task, run),
      flow_(task, run, Indexes(), *this, *this),
      changes_(task),
      folderMaker_(task, run, folders_, foldersAhead_),
      leftovers_(foldersAhead_),
      dated_(task, run, folders_, changes_),
      space_(task, run,
             {.freeRoom = [this] { return copyAhead_ && copyAhead_->Drop(); },
              .forgetOpened = [this] { ForgetOpenedFolders(); }})
{
    // What a run that journals records goes beside each index it keeps.
    Indexes().KeepJournals(std::make_unique<TIndexJournals>(
        task, run, folders_, changes_, [this](TIndexSide side) { return SideRoot(side); },
        [this] { return Indexes().Flush(TIndexSide::Forward); }));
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
    return LogAndAlert(Run, type, kind, text, buttons);
}

std::int64_t TLocalStorage::RateLimit() const
{
    if (!Task.GetBandwidthUse()) return files::kNoRateLimit;
    const std::int64_t value = Task.GetBandwidthValue();
    return Task.GetBandwidthMeasureKind() == bmkKBits ? value * 128 : value * 131072;
}

std::string TLocalStorage::SourceRootOf(const std::string& file) const
{
    const int index = Task.FindSourceFolderIndex(file);
    return index >= 0 ? Task.GetSourceFolder(index) : std::string();
}

// ---- Files ----

bool TLocalStorage::ProcessFileForward(const std::string& file)
{
    return ForwardStep(file, nullptr, nullptr).result == TStoreResult::Stored;
}

TStoreOutcome TLocalStorage::ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                                       const TFileFacts* target)
{
    return ForwardStep(file, &source, target);
}

TStoreOutcome TLocalStorage::ForwardStep(const std::string& file, const TFileFacts* known,
                                         const TFileFacts* knownTarget)
{
    TakeLeftAlone();  // of the step before
    const bool synchronize = Task.TaskAction == taSynchronize;
    const TStoreRequest request{.from = file,
                                .to = Task.SourceToDestination(file),
                                .texts = Task.TaskAction == taMove ? &kMoveTexts : &kCopyTexts,
                                .source = known ? *known : GetFileFacts(file),
                                .knownTarget = knownTarget,
                                .synchronised = synchronize};
    // Two words of capture: held in the std::function without an allocation.
    return Stepped(flow_.StoreFile(request, [this, &request]() -> std::optional<TStoreOutcome> {
        if ((request.synchronised && KeepsOwnConflictCopy(request.from, &request.source, TIndexSide::Backward))
            || !ShouldProcessFile(request.from, TIndexSide::Forward, request.knownTarget))
            return Outcome(false);
        return std::nullopt;
    }));
}

bool TLocalStorage::ProcessFileBackward(const std::string& file)
{
    return BackwardStep(file, nullptr, nullptr).result == TStoreResult::Stored;
}

TStoreOutcome TLocalStorage::ProcessScannedFileBackward(const std::string& file, const TFileFacts& source,
                                                        const TFileFacts* target)
{
    return BackwardStep(file, &source, target);
}

TStoreOutcome TLocalStorage::BackwardStep(const std::string& file, const TFileFacts* known,
                                          const TFileFacts* knownTarget)
{
    TakeLeftAlone();  // of the step before
    const TStoreRequest request{.from = file,
                                .to = Task.DestinationToSource(file),
                                .side = TIndexSide::Backward,
                                .source = known ? *known : GetFileFacts(file),
                                .knownTarget = knownTarget,
                                .synchronised = true};
    return Stepped(flow_.StoreFile(request, [this, &request]() -> std::optional<TStoreOutcome> {
        if (KeepsOwnConflictCopy(request.from, &request.source, TIndexSide::Forward)
            || !ShouldProcessFile(request.from, TIndexSide::Backward, request.knownTarget))
            return Outcome(false);
        return std::nullopt;
    }));
}

bool TLocalStorage::IsOwnConflictCopy(const std::string& file) const
{
    if (Task.TaskAction != taSynchronize) return false;
    // Only a name that reads as a conflict copy is looked at further; asked
    // of every file a synchronise run meets, so without a string made.
    static const std::string marker = " (" + std::string(kConflictWord) + " ";
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    if (name.find(marker) == std::string_view::npos) return false;
    return conflictCopies_.contains(file) || TDatedCopies::HasOriginMark(file);
}

bool TLocalStorage::KeepsOwnConflictCopy(const std::string& file, const TFileFacts* known, TIndexSide ownSide)
{
    if (!IsOwnConflictCopy(file)) return false;
    // Remembered by its own side's index too: where no mark can be kept,
    // an entry without a counterpart keeps it where it is.
    LeaveAlone();
    RecordIndex(file, ownSide, known ? *known : GetFileFacts(file));
    return true;
}

TStoreResult TLocalStorage::CopyFileIfNeeded(const std::string& from, const std::string& to, TIndexSide side)
{
    const TStoreOutcome outcome = flow_.Store({.from = from,
                                               .to = to,
                                               .side = side,
                                               .source = GetFileFacts(from),
                                               .synchronised = Task.TaskAction == taSynchronize});
    if (outcome.leftAlone) LeaveAlone();
    return outcome.result;
}

TStoreResult TLocalStorage::MoveFileIfNeeded(const std::string& from, const std::string& to)
{
    const TFileFacts source = GetFileFacts(from);
    const TStoreOutcome outcome = flow_.Store({.from = from, .to = to, .texts = &kMoveTexts, .source = source});
    if (outcome.result == TStoreResult::Stored && outcome.sourceLeft) SourceStored(from, source);
    return outcome.result;
}

// ---- The store flow's steps ----

bool TLocalStorage::StoreFailed(const TStorePlace& place, int error)
{
    if (error == files::kCopyCancelled && Run.IsTerminated())
        Run.Log(ltSummary, StoppedBeforeStoringText(place.to));
    else
        Report(ltError, akError,
               Message(place.texts.failure, place.texts.failureKey,
                       {place.from, place.to, SysErrorMessage(error), Number(error)}));
    return false;
}

// A destination that exists has its folder, and so has one in the folder
// held open; only another new one may need it made. An unchanged file
// costs one look at each side.
std::optional<TFileFacts> TLocalStorage::LookAtCopy(const TStorePlace& place, const TFileFacts* known)
{
    // There by a helper's look: nothing to hold open or make.
    if (known && known->Exists) return *known;
    const std::string& from = place.from;
    const std::string& to = place.to;
    const std::string root = SideRoot(place.side);
    TFileFacts target = known ? *known : folders_.TargetFacts(to, root);
    // Absent by a helper's look: its folder is held open as a look of our own would.
    if (known && !target.Exists) folders_.HoldTargetFolder(to, root);
    // A folder held open that has been removed since shows no files at all:
    // what was opened is let go and the file looked at again.
    if (!target.Exists && folders_.InOpenTargetFolder(to) && !folders_.TargetFolderAlive()) {
        ForgetOpenedFolders();
        target = folders_.TargetFacts(to, root);
    }
    if (!target.Exists && !folders_.InOpenTargetFolder(to)) {
        // A folder that cannot be made has had its line.
        if (!EnsureFolder(FolderOf(to), FolderOf(from), root) || Run.IsTerminated()) return std::nullopt;
        // Held from its first file on: what comes next looks it up once.
        folders_.HoldTargetFolder(to, root);
    }
    // Its first file in a folder made ahead of the scan.
    if (!target.Exists) folderMaker_.ArriveAtMadeAhead(to, from, root);
    return target;
}

bool TLocalStorage::SameBytes(const TStorePlace& place, bool whole)
{
    return whole ? SameFileContent(place.from, place.to) : SameFileCrc(place.from, place.to);
}

bool TLocalStorage::SetAside(const TStorePlace& place, bool exists, bool conflict, TSetAside& aside)
{
    const std::string root = SideRoot(place.side);
    // A link planted below the root must not lead the copy elsewhere.
    if (!folders_.FolderStaysInside(place.to, root)) return StoreFailed(place, EPERM);
    aside.conflict = conflict;
    if (conflict) return SetConflictAside(place.to, root, aside.path);
    if (!exists) return true;
    int error = 0;
    const bool kept = KeepVersion(place.to, error, aside.path);
    if (Run.IsTerminated()) return false;
    // Overwriting the version that could not be kept would lose it.
    return kept || StoreFailed(place, error);
}

void TLocalStorage::PutBack(const TStorePlace& place, TSetAside& aside)
{
    if (aside.conflict)
        DropConflictCopy(aside.path, SideRoot(place.side));
    else
        DropVersion(aside.path);
}

void TLocalStorage::TrimVersions(const TStorePlace& place, bool existed, const TSetAside&)
{
    if (existed) TrimVersions(place.to);
}

void TLocalStorage::WaitForRoom(const TStorePlace& place, std::int64_t size)
{
    WaitForFreeSpace(place.from, place.to, size);
}

bool TLocalStorage::Put(const TStorePlace& place, const TFileFacts& source, const TBeforeNamed& placing,
                        bool& sourceLeft)
{
    const std::string root = SideRoot(place.side);
    int error = 0;
    placing_ = placing;
    placingRefused_ = false;
    const bool done = place.texts.move ? MoveFileTo(place.from, place.to, error, SourceRootOf(place.from), root,
                                                    &sourceLeft, &source)
                                       : CopyFileTo(place.from, place.to, error, root);
    placing_ = nullptr;
    // Refused by the flow, which has told why.
    if (!done && std::exchange(placingRefused_, false)) return false;
    return done || StoreFailed(place, error);
}

bool TLocalStorage::VerifyCopy(const TStorePlace& place)
{
    return CompareCopy(place.from, place.to);
}

void TLocalStorage::Placed(const TStorePlace& place)
{
    RemoveCopyLeftovers(place.to, place.side);
    Indexes().CopyPlaced(place.to, place.side);
}

void TLocalStorage::ConflictKept(const std::string& aside)
{
    conflictCopies_.insert(aside);
}

void TLocalStorage::JournalIntent(const TStorePlace& place, const TFileFacts& source, const std::string& temporary)
{
    IntendCarry(place.from, place.to, place.side, source, FolderOf(place.to) + temporary);
}

void TLocalStorage::JournalSettle(bool recorded)
{
    SettleIntent(recorded);
}

bool TLocalStorage::SetConflictAside(const std::string& file, const std::string& root, std::string& aside)
{
    const std::string folder = FolderOf(file);
    std::error_code unlisted;
    const std::vector<std::string> copies = dated_.CopiesOf(folder, file, kConflictWord, nullptr, unlisted);
    if (!copies.empty() && TDatedCopies::SameStoredFile(folder + copies.back(), file)) {
        aside = folder + copies.back();
        return true;
    }
    const std::string path = dated_.DatedPath(folder, file, kConflictWord);
    if (path.empty()) return false;
    // Born marked: made and marked under a temporary name that scans pass
    // over (and the next store of the file clears), then given its own. A
    // run killed in between leaves no copy the next one takes for a user's.
    const std::string temporary = folder + files::makeCopyTemporaryName(NameOf(file));
    int error = EPERM;
    bool made = false;
    if (folders_.FolderStaysInside(path, root) && LinkOrCopyTo(file, temporary, error, root, root)) {
        made = true;
        MarkConflictCopy(temporary, root, file.size() > root.size() ? file.substr(root.size()) : file);
        error = Run.IsTerminated() ? files::kCopyCancelled : NameConflictCopy(temporary, path, root);
    }
    if (error != 0) {
        if (made) DropConflictCopy(temporary, root);
        if (error == files::kCopyCancelled && Run.IsTerminated()) return false;
        Report(ltError, akError,
               Message(kCopyTexts.failure, kCopyTexts.failureKey, {file, path, SysErrorMessage(error), Number(error)}));
        return false;
    }
    aside = path;
    return true;
}

void TLocalStorage::MarkConflictCopy(const std::string& copy, const std::string& root, const std::string& origin)
{
    dated_.MarkOrigin(copy, root, origin);
}

int TLocalStorage::NameConflictCopy(const std::string& temporary, const std::string& path, const std::string& root)
{
    std::error_code ec;
    const files::BeneathRoot& beneath = folders_.Beneath(root);
    const auto from = beneath.parentOf(temporary, ec);
    const auto to = from ? beneath.parentOf(path, ec) : std::nullopt;
    if (!from || !to) return ec.value() ? ec.value() : EPERM;
    // Never over a file that took the free name meanwhile.
    if (::renameat2(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(), RENAME_NOREPLACE)
        != 0) {
        // A file system without that kind of rename: a second name, then
        // the temporary one goes.
        if (errno != EINVAL || ::linkat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(), 0) != 0)
            return errno;
        ::unlinkat(from->folder.get(), from->name.c_str(), 0);
    }
    changes_.Noted(path);
    return 0;
}

void TLocalStorage::DropConflictCopy(const std::string& aside, const std::string& root)
{
    if (aside.empty()) return;
    folders_.Beneath(root).removeFile(aside);
    changes_.Noted(aside);
}

// ---- Temporary files into place ----

bool TLocalStorage::MoveIntoPlace(const std::string& temporary, const std::string& target,
                                  const std::string& sourceFile, bool perFile, TCopyAhead::Made* ahead)
{
    const std::string root = DestinationRoot();
    // A folder that cannot be made has had its line.
    if (perFile && !EnsureFolder(FolderOf(target), FolderOf(sourceFile), root)) return false;
    // Its first file in a folder made ahead of the scan.
    if (perFile) folderMaker_.ArriveAtMadeAhead(target, sourceFile, root);
    // The folder is there now: helpers put what they make for it in place.
    if (perFile && copyAhead_ && !copyAhead_->Started() && FolderOf(target) == copyAhead_->DestinationFolder())
        StartCopyAhead(root);
    // What was done: a file encrypted here never lay anywhere but where it goes.
    if (perFile && std::exchange(encryptedInProcess_, false))
        Report(ltFile, akFile, Fixed("Encrypting \"%s\" to \"%s\".", {sourceFile, target}));
    else
        Report(ltFile, akFile, Message("Moving \"%s\" to \"%s\".", "strBackupFileMove", {temporary, target}));

    // What a killed run left beside a file of its own goes once it is in place.
    const auto placed = [&] {
        changes_.Noted(target);
        RemoveCopyLeftovers(target, TIndexSide::Forward);
        return true;
    };
    int error = EPERM;
    if (ahead) {
        // In place already: a whole file, which this line now accounts for.
        if (ahead->linked) return placed();
        if (Run.IsTerminated())
            error = files::kCopyCancelled;
        else if (folders_.StaysInside(target, root, TLastComponent::Kept)
                 && (error = PlaceMadeAhead(*ahead, target, root)) == 0)
            return placed();
    } else if (Run.IsTerminated()) {
        error = files::kCopyCancelled;
    } else {
        // A full destination ends the run as it ends plain copies.
        WaitForFreeSpace(temporary, target);
        if (Run.IsTerminated())
            error = ENOSPC;
        else if (folders_.StaysInside(target, root, TLastComponent::Kept)
                 && PlaceWorkFile(temporary, target, error, root))
            return placed();
    }
    if (error == files::kCopyCancelled && Run.IsTerminated()) {
        Run.Log(ltSummary, StoppedBeforeStoringText(target));
        return false;
    }
    // A file's own work file is told by the file it was made of: the one
    // line of the file left out names it.
    const TStoreTexts& texts = perFile && Task.TaskAction != taMove ? kCopyTexts : kMoveTexts;
    const std::string text =
        perFile ? Message(texts.failure, texts.failureKey,
                          {sourceFile.empty() ? temporary : sourceFile, target, SysErrorMessage(error), Number(error)})
                : Message(kCopyTexts.failure, kCopyTexts.failureKey,
                          {temporary, target, SysErrorMessage(error), Number(error)});
    Report(ltError, akError, text);
    return false;
}

namespace {

// An encrypted copy takes its source's last-write time, as a plain copy does:
// set in its folder opened beneath the root (the one held open, mostly), so
// that a folder swapped for a link since it was stored leads nowhere else.
void KeepSourceTime(const std::string& source, const std::string& target, TDestinationFolders& folders,
                    const std::string& root)
{
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0 || !folders.HoldTargetFolder(target, root)) return;
    const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    ::utimensat(folders.TargetFolderFd(), NameOf(target).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// Holds the store's placing hook for as long as the store puts its copy in place.
class TLocalStorage::PlacingFor {
public:
    PlacingFor(TLocalStorage& storage, TBeforeNamed placing) : storage_(storage)
    {
        storage_.placing_ = std::move(placing);
        storage_.placingRefused_ = false;
    }
    ~PlacingFor() { storage_.placing_ = nullptr; }
    PlacingFor(const PlacingFor&) = delete;
    PlacingFor& operator=(const PlacingFor&) = delete;

private:
    TLocalStorage& storage_;
};

bool TLocalStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    try {
        TBeforeNamed intent = std::exchange(nextPlacing_, nullptr);
        std::optional<TCopyAhead::Made> ahead = std::exchange(takenAhead_, std::nullopt);
        const std::string target = AddFittedExt(Task.SourceToDestination(file), "." + Task.GetEncryptorExtension());
        // One made ahead took the time on the helper that made it; any
        // other takes it before its name where the name is taken last.
        TBeforeNamed placing;
        if (intent && !ahead)
            placing = [&](const std::string& beside) {
                KeepSourceTime(file, FolderOf(target) + beside, folders_, DestinationRoot());
                return intent(beside);
            };
        else
            placing = std::move(intent);
        const PlacingFor held(*this, std::move(placing));
        if (!MoveIntoPlace(temporary, target, file, true, ahead ? &*ahead : nullptr)) return false;
        if (!ahead && !placing_) KeepSourceTime(file, target, folders_, DestinationRoot());
        return true;
    } catch (...) {
        return false;
    }
}

// Under the task's rate limit a work file goes in as every copy does,
// through the throttled copy; otherwise a rename where it can.
bool TLocalStorage::PlaceWorkFile(const std::string& temporary, const std::string& target, int& error,
                                  const std::string& root)
{
    if (RateLimit() != files::kNoRateLimit) {
        if (!CopyFileTo(temporary, target, error, root)) return false;
        ForceDeleteFile(temporary);
        return true;
    }
    if (!placing_) return MoveFileTo(temporary, target, error, {}, root);
    // Beside its target under a temporary name first, where the placing
    // hook sees it whole; the rename then gives it its name.
    const std::string beside = FolderOf(target) + files::makeCopyTemporaryName(NameOf(target));
    if (!MoveFileTo(temporary, beside, error, {}, root)) return false;
    std::error_code ec;
    const auto from = folders_.Beneath(root).parentOf(beside, ec);
    const auto to = from ? folders_.Beneath(root).parentOf(target, ec) : std::nullopt;
    error = !from || !to ? (ec.value() ? ec.value() : EPERM) : 0;
    if (error == 0) {
        placing_(from->name);
        if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) != 0)
            error = errno ? errno : EIO;
    }
    if (error == 0) return changes_.Noted(target);
    folders_.Beneath(root).removeFile(beside);
    return false;
}

bool TLocalStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    try {
        return MoveIntoPlace(temporary, AddFittedExt(Task.SourceToDestination(file), "." + Task.GetCompressorExtension()),
                             file, true);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchive(std::string& temporary)
{
    try {
        const std::string target = RunArchiveTarget(Task.GetArchiveFileName());
        return !target.empty() && MoveIntoPlace(temporary, target, {}, false);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    try {
        const std::string target = RunArchiveTarget(Task.GetEncryptedArchiveFileName());
        return !target.empty() && MoveIntoPlace(temporary, target, {}, false);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::FetchReplacedArchive(bool encrypted, std::string& path, bool& copied)
{
    if (Task.TaskAction == taMove) return false;
    path = encrypted ? Task.GetEncryptedArchiveFileName() : Task.GetArchiveFileName();
    copied = false;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool TLocalStorage::KeepReplacedArchive(bool encrypted)
{
    // A move's archive replaces none.
    if (Task.TaskAction == taMove) return false;
    if (!NameTaken(encrypted ? Task.GetEncryptedArchiveFileName() : Task.GetArchiveFileName())) return false;
    keepReplacedArchive_ = true;
    return true;
}

// The archive of an earlier move holds the only copy of what that run
// moved, and a kept one the only copy of what this run left out: the run's
// archive takes a free name beside it, never its place.
std::string TLocalStorage::RunArchiveTarget(const std::string& wanted)
{
    if (Task.TaskAction != taMove && !keepReplacedArchive_) return wanted;
    const std::string target = FreeNumberedPath(wanted, NameTaken);
    if (target.empty())
        Report(ltError, akError, Message(kCopyTexts.failure, kCopyTexts.failureKey, {wanted, wanted, "no free name", "0"}));
    else if (target != wanted)
        Run.Log(ltSummary, OwnArchiveText(wanted, target, Task.TaskAction == taMove));
    return target;
}

// ---- Index file ----

bool TLocalStorage::StoreIndexFile(const std::string& indexFile, TIndexSide side)
{
    try {
        const std::string root = SideRoot(side);
        const std::string target = WithTrailingSlash(root) + NameOf(indexFile);
        int error = EPERM;
        // Written for a stopped run too: it records what that run stored.
        storingIndex_ = true;
        const bool copied =
            folders_.StaysInside(target, root, TLastComponent::Kept) && CopyFileTo(indexFile, target, error, root);
        storingIndex_ = false;
        // Hidden alone: the name carries no dot, so this clears every other bit.
        // Only on the copy just made: whatever else lies at that name is not ours.
        if (copied) {
            files::writeAttributes(target, files::kAttrHidden, files::Links::NoFollow);
            changes_.Noted(target);
        }
        ForceDeleteFile(indexFile);
        if (copied) return true;
        Run.Log(ltError, Message(kCopyTexts.failure, "strBackupFileCopyError",
                                 {indexFile, target, SysErrorMessage(error), Number(error)}));
        return false;
    } catch (...) {
        return false;
    }
}

TStoredFlush TLocalStorage::FlushStored(TIndexSide)
{
    // The copies the quota removed are gone before the flush.
    dated_.FinishRemovals();
    const bool flushing = changes_.ChangedSinceFlush();
    // One flush of each file system written costs less than one per file.
    if (const auto failed = flushing ? changes_.Flush() : std::nullopt)
        Report(ltError, akError,
               Fixed("What the run stored on the disk of \"%s\" could not be written to it (Description: %s; System "
                     "error code: %d).",
                     {failed->folder, SysErrorMessage(failed->error), Number(failed->error)}));
    if (changes_.FlushFailed()) return TStoredFlush::Lost;
    return flushing ? TStoredFlush::Flushed : TStoredFlush::Nothing;
}

void TLocalStorage::RemoveIndexLeftovers(TIndexSide side)
{
    RemoveCopyLeftovers(WithTrailingSlash(SideRoot(side)) + Task.GetIndexFileName(), side);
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
    const bool removed = !folders_.Beneath(root).removeFile(path);
    changes_.Noted(path);
    return removed;
}
