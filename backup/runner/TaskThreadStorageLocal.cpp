// The local storage's steps: each file judged and stored (or skipped), the
// worker's temporary archives moved into place, and the index files. Its
// folders, transfers, copy-ahead side, versions and obsolete files have
// files of their own beside this one.

#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/DatedNames.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// Runs its step when the scope ends.
template <class Step>
class OnScopeExit {
public:
    explicit OnScopeExit(Step step) : step_(std::move(step)) {}
    ~OnScopeExit() { step_(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    Step step_;
};

}  // namespace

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
      decision_(task),
      changes_(task),
      folderMaker_(task, run, folders_, foldersAhead_),
      leftovers_(foldersAhead_),
      dated_(task, run, folders_, changes_),
      space_(task, run,
             {.freeRoom = [this] { return copyAhead_ && copyAhead_->Drop(); },
              .forgetOpened = [this] { ForgetOpenedFolders(); }}),
      journals_(task, run, folders_, changes_, [this](TIndexSide side) { return SideRoot(side); },
                [this] {
                    MakeStoredDurable(TIndexSide::Forward);
                    return !StoredLost();
                })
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
        TakeLeftAlone();  // of the step before
        const bool synchronize = Task.TaskAction == taSynchronize;
        if (synchronize && KeepsOwnConflictCopy(file, known, TIndexSide::Backward)) return false;
        if (!ShouldProcessFile(file, TIndexSide::Forward)) return false;
        const std::string dest = Task.SourceToDestination(file);
        // The file's one look-up in the index. Met, whatever happens below:
        // a failure must not make its stored copy look obsolete. Nothing
        // below removes forward entries, so the entry stays where it is.
        TIndexFileItem* indexed = FindIndexItem(dest, TIndexSide::Forward);
        if (indexed) indexed->Seen = true;
        const TFileFacts source = known ? *known : GetFileFacts(file);
        TSyncLook sync;
        if (synchronize && IndexLoaded(TIndexSide::Backward))
            sync.sourceRecorded = IndexRecord(file, TIndexSide::Backward);

        const TIndexRecord indexRecord = indexed ? TIndexRecord{indexed->FileDate, indexed->Facts} : TIndexRecord{};
        std::optional<TIndexRecord> indexAfter;
        TStoreResult result;
        if (Task.TaskAction == taMove) {
            result = StoreIfNeeded(file, dest, TIndexSide::Forward, kMoveTexts, source, knownTarget, indexRecord,
                                   &indexAfter);
        } else {
            result = StoreIfNeeded(file, dest, TIndexSide::Forward, kCopyTexts, source, knownTarget, indexRecord,
                                   &indexAfter, synchronize ? &sync : nullptr);
            if (result == TStoreResult::Stored && !CompareCopy(file, dest)) result = TStoreResult::Failed;
        }
        Run.AddProgress(static_cast<std::uint64_t>(source.Size));

        // A file that failed to be stored keeps the date of what is at the
        // destination, so the next run tries again. A stored one gets the
        // date it had when it was judged: a source changed while it was
        // copied is copied again next time. One left aside on purpose
        // keeps what the verdict says.
        if (LeftAlone() || (synchronize && result == TStoreResult::Skipped && !sync.same)) {
            // Left for the other side's pass, or not carried over: what both
            // sides had at the last run stays, so the next pass still sees
            // which side changed.
            MarkIndexSeen(file, TIndexSide::Backward);
        } else if (result != TStoreResult::Failed) {
            // Only now is the file on both sides: recorded before, a failed
            // first store would pass for the user's deletion next time.
            if (synchronize) {
                // Each side's entry holds its own file's facts.
                RecordIndex(file, TIndexSide::Backward, source);
                RecordIndex(dest, TIndexSide::Forward, sync.same ? sync.target : source);
                SettleIntent(true);
            } else {
                SettleIndex(dest, TIndexSide::Forward, indexAfter);
            }
        } else {
            MarkIndexSeen(file, TIndexSide::Backward);
            Run.FileNotStored(file);
        }
        SettleIntent(false);
        return result == TStoreResult::Stored;
    } catch (...) {
        SettleIntent(false);
        Run.FileNotStored(file);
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
        TakeLeftAlone();  // of the step before
        if (KeepsOwnConflictCopy(file, known, TIndexSide::Forward)) return false;
        if (!ShouldProcessFile(file, TIndexSide::Backward)) return false;
        const std::string src = Task.DestinationToSource(file);
        TSyncLook sync;
        if (IndexLoaded(TIndexSide::Forward)) sync.sourceRecorded = IndexRecord(file, TIndexSide::Forward);
        MarkIndexSeen(src, TIndexSide::Backward);
        const TFileFacts source = known ? *known : GetFileFacts(file);

        TStoreResult result = StoreIfNeeded(file, src, TIndexSide::Backward, kCopyTexts, source, nullptr,
                                            std::nullopt, nullptr, &sync);
        if (result == TStoreResult::Stored && !CompareCopy(file, src)) result = TStoreResult::Failed;
        Run.AddProgress(static_cast<std::uint64_t>(source.Size));

        if (IndexEnabled()) {
            if (result == TStoreResult::Failed || LeftAlone() || (result == TStoreResult::Skipped && !sync.same)) {
                MarkIndexSeen(file, TIndexSide::Forward);
                MarkIndexSeen(src, TIndexSide::Backward);
            } else {
                RecordIndex(file, TIndexSide::Forward, source);
                RecordIndex(src, TIndexSide::Backward, sync.same ? sync.target : source);
                SettleIntent(true);
            }
        }
        SettleIntent(false);
        if (result == TStoreResult::Failed) Run.FileNotStored(file);
        return result == TStoreResult::Stored;
    } catch (...) {
        SettleIntent(false);
        Run.FileNotStored(file);
        return false;
    }
}

bool TLocalStorage::IsOwnConflictCopy(const std::string& file) const
{
    if (Task.TaskAction != taSynchronize) return false;
    // Only a name that reads as a conflict copy is looked at further.
    if (NameOf(file).find(" (" + std::string(kConflictWord) + " ") == std::string::npos) return false;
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
    if (Task.TaskAction != taSynchronize) return StoreIfNeeded(from, to, side, kCopyTexts, GetFileFacts(from));
    const TIndexSide opposite = side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward;
    TSyncLook sync;
    if (IndexLoaded(opposite)) sync.sourceRecorded = IndexRecord(from, opposite);
    return StoreIfNeeded(from, to, side, kCopyTexts, GetFileFacts(from), nullptr, std::nullopt, nullptr, &sync);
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
                                          std::optional<TIndexRecord> indexRecord,
                                          std::optional<TIndexRecord>* indexAfter, TSyncLook* sync)
{
    const std::string root = SideRoot(side);
    const auto failed = [&](int error) {
        if (error == files::kCopyCancelled && Run.IsTerminated())
            Run.Log(ltSummary, StoppedBeforeStoringText(to));
        else
            Report(ltError, akError,
                   Message(texts.failure, texts.failureKey, {from, to, SysErrorMessage(error), Number(error)}));
        return TStoreResult::Failed;
    };

    // A destination that exists has its folder, and so has one in the folder
    // held open; only another new one may need it made. An unchanged file
    // costs one look at each side.
    TFileFacts target = knownTarget ? *knownTarget : folders_.TargetFacts(to, root);
    // Absent by a helper's look: its folder is held open as a look of our own would.
    if (knownTarget && !target.Exists) folders_.HoldTargetFolder(to, root);
    // A folder held open that has been removed since shows no files at all:
    // what was opened is let go and the file looked at again.
    if (!target.Exists && folders_.InOpenTargetFolder(to) && !folders_.TargetFolderAlive()) {
        ForgetOpenedFolders();
        target = folders_.TargetFacts(to, root);
    }
    if (!target.Exists && !folders_.InOpenTargetFolder(to)) {
        // A folder that cannot be made has had its line.
        if (!EnsureFolder(FolderOf(to), FolderOf(from), root) || Run.IsTerminated()) return TStoreResult::Failed;
        // Held from its first file on: what comes next looks it up once.
        folders_.HoldTargetFolder(to, root);
    }
    // Its first file in a folder made ahead of the scan.
    if (!target.Exists) folderMaker_.ArriveAtMadeAhead(to, from, root);
    // With the index loaded the date recorded at the last store stands for the destination's.
    std::optional<TIndexRecord> recorded;
    if (target.Exists && IndexLoaded(side)) recorded = indexRecord ? *indexRecord : IndexRecord(to, side);
    const TStoredCopy copy{target.Exists, target.Size, target.DateTime, target.WriteTime};
    TStoreVerdict verdict = sync ? decision_.JudgeSynchronised(source, sync->sourceRecorded, copy, recorded)
                                 : decision_.Judge(source, copy, recorded);
    if (sync) {
        // Both sides hold the same bytes (the same file put on both, or a
        // run that carried it ended before its index): no conflict.
        if (verdict == TStoreVerdict::Conflict && target.Size == source.Size && SameFileContent(from, to))
            verdict = TStoreVerdict::SkipUnchanged;
        sync->target = target;
        sync->same = verdict == TStoreVerdict::SkipUnchanged;
    } else if (recorded && TStoreDecision::Stores(verdict) && target.Size == source.Size
               && target.WriteTime == source.WriteTime && target.DateTime == source.DateTime
               && SameFileCrc(from, to)) {
        // The index may be behind the destination (a run that stored the
        // file ended before it wrote the index): a copy that holds the
        // source already is left as it is, never a version of itself.
        verdict = TStoreVerdict::SkipUnchanged;
    }
    decision_.Tell(verdict, from, to, Run, true);
    if (indexAfter)
        *indexAfter = TStoreDecision::IndexAfter(verdict, source, copy, recorded && recorded->FileDate != 0);
    bool conflict = false;
    if (verdict == TStoreVerdict::Conflict) {
        // The later edit takes the place, on a tie the source's; the other
        // side's pass, or this one, keeps the earlier beside it.
        const bool fine = source.WriteTime != 0 && target.WriteTime != 0;
        const bool fromLater = fine ? source.WriteTime > target.WriteTime
                                          || (source.WriteTime == target.WriteTime && side == TIndexSide::Forward)
                                    : source.DateTime > target.DateTime
                                          || (source.DateTime == target.DateTime && side == TIndexSide::Forward);
        if (!fromLater) {
            LeaveAlone();
            return TStoreResult::Skipped;
        }
        conflict = true;
        // Stored now as if there had been nothing.
        if (indexAfter) *indexAfter = TStoreDecision::IndexAfter(TStoreVerdict::Store, source, {}, false);
    } else {
        if (verdict == TStoreVerdict::SkipQuietly) LeaveAlone();
        if (!TStoreDecision::Stores(verdict)) return TStoreResult::Skipped;
    }

    if (Run.IsTerminated()) return TStoreResult::Failed;
    // A link planted below the root must not lead the copy elsewhere.
    if (!folders_.FolderStaysInside(to, root)) return failed(EPERM);
    // The version kept of the copy being replaced; the copy stays under its
    // name until its replacement is whole, and the version goes again when
    // it is not replaced.
    std::string version;
    OnScopeExit dropVersion([&] { DropVersion(version); });
    // Likewise the other edit of a conflict.
    std::string aside;
    OnScopeExit dropAside([&] { DropConflictCopy(aside, root); });
    const TFileFacts loser = target;
    if (conflict) {
        if (!SetConflictAside(to, root, aside)) return TStoreResult::Failed;
    } else if (target.Exists) {
        int error = 0;
        const bool kept = KeepVersion(to, error, version);
        if (Run.IsTerminated()) return TStoreResult::Failed;
        // Overwriting the version that could not be kept would lose it.
        if (!kept) return failed(error);
    }

    if (Run.IsTerminated()) return TStoreResult::Failed;
    Report(ltFile, akFile, Message(texts.announce, texts.announceKey, {from, to}));
    if (Run.IsTerminated()) return TStoreResult::Failed;
    WaitForFreeSpace(from, to, source.Size);
    if (Run.IsTerminated()) return TStoreResult::Failed;

    int error = 0;
    // The intent goes down once the copy is whole, just before it takes its
    // name: a run killed before that leaves no copy under it.
    if (!texts.move) placing_ = [this, &from, &to, side, &source] { IntendCarry(from, to, side, source); };
    const bool done = texts.move ? MoveFileTo(from, to, error, SourceRootOf(from), root, &source)
                                 : CopyFileTo(from, to, error, root);
    placing_ = nullptr;
    if (!done) {
        SettleIntent(false);
        return failed(error);
    }
    version.clear();
    // Only now, with the new copy in place, may the oldest version go.
    if (target.Exists) TrimVersions(to);
    if (conflict) {
        Report(ltWarning, akWarning,
               Fixed("\"%s\" was changed on both sides since the last run: the later edit takes its place, the other "
                     "is kept as \"%s\".",
                     {to, aside}));
        // Kept on its own side: marked, and remembered by that side's index.
        conflictCopies_.insert(aside);
        RecordIndex(aside, side, loser);
        aside.clear();
    }
    RemoveCopyLeftovers(to, side);
    return TStoreResult::Stored;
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
    const std::string text =
        perFile
            ? Message(kMoveTexts.failure, kMoveTexts.failureKey,
                      {temporary, target, SysErrorMessage(error), Number(error)})
            : Message(kCopyTexts.failure, kCopyTexts.failureKey,
                      {temporary, target, SysErrorMessage(error), Number(error)});
    Report(ltError, akError, text);
    return false;
}

namespace {

// An encrypted copy takes its source's last-write time, as a plain copy does:
// set in its folder opened beneath the root, so that a folder swapped for a
// link since it was stored leads nowhere else.
void KeepSourceTime(const std::string& source, const std::string& target, const files::BeneathRoot& root)
{
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) return;
    std::error_code ec;
    const auto parent = root.parentOf(target, ec);
    if (!parent) return;
    const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    ::utimensat(parent->folder.get(), parent->name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool TLocalStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    try {
        std::optional<TCopyAhead::Made> ahead = std::exchange(takenAhead_, std::nullopt);
        const std::string target = AddFittedExt(Task.SourceToDestination(file), "." + Task.GetEncryptorExtension());
        if (!MoveIntoPlace(temporary, target, file, true, ahead ? &*ahead : nullptr)) return false;
        KeepSourceTime(file, target, folders_.Beneath(DestinationRoot()));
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
    if (RateLimit() == files::kNoRateLimit) return MoveFileTo(temporary, target, error, {}, root);
    if (!CopyFileTo(temporary, target, error, root)) return false;
    ForceDeleteFile(temporary);
    return true;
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

// The archive of an earlier move holds the only copy of what that run
// moved: a move's archive takes a free name beside it, never its place.
std::string TLocalStorage::RunArchiveTarget(const std::string& wanted)
{
    if (Task.TaskAction != taMove) return wanted;
    const std::string target = FreeNumberedPath(wanted, NameTaken);
    if (target.empty())
        Report(ltError, akError, Message(kCopyTexts.failure, kCopyTexts.failureKey, {wanted, wanted, "no free name", "0"}));
    else if (target != wanted)
        Run.Log(ltSummary, OwnArchiveText(wanted, target));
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

bool TLocalStorage::MakeStoredDurable(TIndexSide)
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
    if (StoredLost()) journals_.Void();
    return flushing;
}

void TLocalStorage::IndexInPlace(TIndexSide side)
{
    RemoveCopyLeftovers(WithTrailingSlash(SideRoot(side)) + Task.GetIndexFileName(), side);
    journals_.End(side);
}

std::size_t TLocalStorage::ResumeIndexJournal(TIndexSide side)
{
    if (Task.TaskAction != taSynchronize || !IndexEnabled()) return 0;
    const std::size_t taken = journals_.Resume(side, Index(side), IndexFileFound(side), IndexLoaded(side));
    // Into an empty list where the side had no index file yet.
    if (taken > 0) (side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded) = true;
    return taken;
}

void TLocalStorage::IndexEntryChanged(TIndexSide side, const TIndexFileItem& item)
{
    journals_.Changed(side, item);
}

void TLocalStorage::IndexEntryRemoved(TIndexSide side, std::string_view name)
{
    journals_.Removed(side, name);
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
