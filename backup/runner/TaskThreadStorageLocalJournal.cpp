// The local storage's index journals: in a synchronise run, every entry
// recorded on a side is written beside that side's index file at once, and
// the journal goes once the index holds it. A run killed at any moment thus
// leaves a record of everything it carried, which the next run takes in.

#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "platform/files/FileAttributes.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// How much of a run's record a power cut may cost at most.
constexpr std::chrono::seconds kCheckpointEvery{5};

std::size_t sideIndex(TIndexSide side)
{
    return side == TIndexSide::Forward ? 1 : 0;
}

}  // namespace

std::string TLocalStorage::JournalPath(TIndexSide side) const
{
    return WithTrailingSlash(SideRoot(side)) + Task.GetIndexJournalName();
}

std::size_t TLocalStorage::ResumeIndexJournal(TIndexSide side)
{
    if (Task.TaskAction != taSynchronize || !IndexEnabled()) return 0;
    if (!journalling_) {
        journalling_ = true;
        bootId_ = TIndexJournal::BootId();
        lastCheckpoint_ = std::chrono::steady_clock::now();
    }
    TJournalSide& own = journals_[sideIndex(side)];
    const std::string root = SideRoot(side);
    const std::string path = JournalPath(side);
    std::error_code ec;
    const platform::UniqueFd fd =
        folders_.Beneath(root).open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, ec);
    if (!fd) {
        if (ec != std::errc::no_such_file_or_directory) JournalFailed(side, ec.value());
        return 0;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        JournalFailed(side, EINVAL);
        return 0;
    }
    // It records changes to the index as saved: onto one that was found bad
    // (and has gone) it says nothing sound, and goes when the next is saved.
    if (IndexFileFound(side) && !IndexLoaded(side)) {
        own.failed = true;
        return 0;
    }
    const std::size_t taken = TIndexJournal::Replay(fd.get(), Index(side), bootId_);
    if (taken > 0) {
        (side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded) = true;
        // Kept until the index that holds it is saved.
        own.failed = true;
        return taken;
    }
    // Nothing in it that counts: it goes before this run writes its own.
    if (const std::error_code removed = folders_.Beneath(root).removeFile(path); removed)
        JournalFailed(side, removed.value());
    changes_.Noted(path);
    return 0;
}

TIndexJournal* TLocalStorage::Journal(TIndexSide side)
{
    TJournalSide& own = journals_[sideIndex(side)];
    if (!journalling_ || own.failed) return nullptr;
    if (own.journal) return own.journal.get();
    const std::string path = JournalPath(side);
    std::error_code ec;
    platform::UniqueFd fd = folders_.Beneath(SideRoot(side))
                                .open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666, ec);
    if (!fd) {
        JournalFailed(side, ec.value() ? ec.value() : EPERM);
        return nullptr;
    }
    own.journal = std::make_unique<TIndexJournal>(std::move(fd), bootId_);
    if (!own.journal->Good()) {
        JournalFailed(side, own.journal->Error());
        return nullptr;
    }
    // Hidden, as the index beside it.
    files::writeAttributes(path, files::kAttrHidden, files::Links::NoFollow);
    changes_.Noted(path);
    return own.journal.get();
}

void TLocalStorage::IndexEntryChanged(TIndexSide side, const TIndexFileItem& item)
{
    TIndexJournal* journal = Journal(side);
    if (!journal) return;
    if (!journal->Note(item)) return JournalFailed(side, journal->Error());
    changes_.Noted(JournalPath(side));
    CheckpointJournals();
}

void TLocalStorage::IndexEntryRemoved(TIndexSide side, std::string_view name)
{
    TIndexJournal* journal = Journal(side);
    if (!journal) return;
    if (!journal->NoteRemoved(name)) return JournalFailed(side, journal->Error());
    changes_.Noted(JournalPath(side));
    CheckpointJournals();
}

void TLocalStorage::CheckpointJournals()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheckpoint_ < kCheckpointEvery) return;
    lastCheckpoint_ = now;
    MakeStoredDurable(TIndexSide::Forward);
    if (StoredLost()) return;
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        TJournalSide& own = journals_[sideIndex(side)];
        if (own.journal && !own.journal->Checkpoint()) JournalFailed(side, own.journal->Error());
    }
}

void TLocalStorage::JournalFailed(TIndexSide side, int error)
{
    TJournalSide& own = journals_[sideIndex(side)];
    own.journal.reset();
    own.failed = true;
    if (std::exchange(own.said, true)) return;
    Run.Log(ltWarning, Fixed("The journal \"%s\" cannot be written (Description: %s; System error code: %d): what "
                             "this run carries is on record only once its index file is saved.",
                             {JournalPath(side), SysErrorMessage(error), Number(error)}));
}

void TLocalStorage::EndJournal(TIndexSide side)
{
    if (!journalling_) return;
    TJournalSide& own = journals_[sideIndex(side)];
    own.journal.reset();
    // The index that holds what it says is on the disk before it goes.
    MakeStoredDurable(side);
    if (StoredLost()) return;
    const std::string path = JournalPath(side);
    const std::error_code removed = folders_.Beneath(SideRoot(side)).removeFile(path);
    changes_.Noted(path);
    if (removed && removed != std::errc::no_such_file_or_directory) return JournalFailed(side, removed.value());
    own.failed = false;
}
