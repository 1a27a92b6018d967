// The local storage: its roots, each file handed to the store flow, and the
// index files. The flow's steps (LocalStorageStoreSteps), conflict copies
// (LocalStorageConflictCopies), the worker's files put in place
// (LocalStorageWorkFiles), folders, transfers, the copy-ahead side, versions
// and obsolete files have files of their own beside this one.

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
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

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
        [this] { return Indexes().FlushPlaced(TIndexSide::Forward); }));
    // A user's file named like a dated copy, stored as a file, is never one.
    dated_.TellStoredFilesBy([this](const std::string& path) -> std::optional<bool> {
        if (!IndexEnabled()) return std::nullopt;
        return FindIndexItem(path, TIndexSide::Forward) != nullptr;
    });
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
    const TStoreRequest request{.from = file,
                                .to = Task.SourceToDestination(file),
                                .texts = Task.TaskAction == taMove ? &kMoveTexts : &kCopyTexts,
                                .source = known ? *known : GetFileFacts(file),
                                .knownTarget = knownTarget,
                                .synchronised = Task.TaskAction == taSynchronize};
    return Stepped(flow_.StoreFile(request));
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
    return Stepped(flow_.StoreFile(request));
}

bool TLocalStorage::OwnConflictCopy(const std::string& file) const
{
    if (Task.TaskAction != taSynchronize) return false;
    // Only a name that reads as a conflict copy is looked at further; asked
    // of every file a synchronise run meets, so without a string made.
    static const std::string marker = " (" + std::string(kConflictWord) + " ";
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    if (name.find(marker) == std::string_view::npos) return false;
    return conflictCopies_.contains(file) || TDatedCopies::HasOriginMark(file);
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

TStoredFlush TLocalStorage::FlushStored(TIndexSide side)
{
    // The copies the quota removed are gone before the flush.
    dated_.FinishRemovals();
    return FlushPlaced(side);
}

TStoredFlush TLocalStorage::FlushPlaced(TIndexSide)
{
    // What was stored since went into a folder that is no longer the
    // destination: the run writes nothing more there, and none of it counts.
    if (RootLeft()) return TStoredFlush::Lost;
    // A journal's checkpoint comes here straight from an index record: no
    // record describes the quota's removals, and none waits for them.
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

bool TLocalStorage::RootLeft()
{
    if (rootMoved_) return true;
    const std::string moved = folders_.MovedRoot();
    if (moved.empty()) return false;
    rootMoved_ = true;
    Report(ltError, akError,
           Fixed("\"%s\" is no longer the folder the run opened (it was renamed, moved or unmounted): the run "
                 "stops and writes nothing more there.",
                 {moved}));
    Run.Terminate();
    return true;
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

TSideHold TLocalStorage::HoldSide(TIndexSide side)
{
    TSideLock& lock = sideLocks_[side == TIndexSide::Forward ? 1 : 0];
    if (lock.Held()) return TSideHold::Held;
    // A root not there yet holds no index to guard; the other side's lock
    // still keeps a second run out.
    const platform::UniqueFd root(::open(SideRoot(side).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return TSideHold::Unheld;
    const std::string name = Task.GetIndexLockName();
    switch (lock.Take(root.get(), name)) {
    case TSideLock::Outcome::HeldElsewhere: return TSideHold::HeldElsewhere;
    case TSideLock::Outcome::Failed: return TSideHold::Unheld;
    case TSideLock::Outcome::Held: break;
    }
    // Hidden, as the index beside it; a change of the run's own.
    const std::string path = WithTrailingSlash(SideRoot(side)) + name;
    files::writeAttributes(path, files::kAttrHidden, files::Links::NoFollow);
    Task.NoteOwnChange(path);
    return TSideHold::Held;
}

void TLocalStorage::LetGoSides()
{
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        TSideLock& lock = sideLocks_[side == TIndexSide::Forward ? 1 : 0];
        if (!lock.Held()) continue;
        lock.Release();
        Task.NoteOwnChange(WithTrailingSlash(SideRoot(side)) + Task.GetIndexLockName());
    }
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
