// The local storage's index journals: in a synchronise run, every entry
// recorded on a side is written beside that side's index file at once, and
// the journal goes once the index holds it. A run killed at any moment thus
// leaves a record of everything it carried, which the next run takes in.

#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "platform/files/FileAttributes.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// How much of a run's record a power cut may cost at most.
constexpr std::chrono::seconds kCheckpointEvery{5};

std::size_t sideIndex(TIndexSide side)
{
    return side == TIndexSide::Forward ? 1 : 0;
}

TIndexSide oppositeOf(TIndexSide side)
{
    return side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward;
}

// Whether the file is as an unconfirmed record says: there with that size
// and time to the nanosecond, or (no facts) gone.
bool foundAsRecorded(std::string_view path, const TIndexFacts* facts)
{
    struct stat status {};
    const bool there = ::lstat(std::string(path).c_str(), &status) == 0;
    if (!facts) return !there;
    if (!there || !S_ISREG(status.st_mode) || facts->SourceSize < 0 || facts->SourceTime == 0) return false;
    const std::int64_t time = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return status.st_size == facts->SourceSize && time == facts->SourceTime;
}

// A killed run's intent: its copy took its name when it is there as the
// intent says, or gone (deleted since) with no unfinished copy of it beside
// its name. Anything else there is what the step was to replace.
bool placedByIntent(std::string_view path, const TIndexFacts& facts)
{
    if (foundAsRecorded(path, &facts)) return true;
    const std::string file(path);
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 || errno != ENOENT) return false;
    std::error_code ec;
    const std::string name = NameOf(file);
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(file), ec))
        if (files::isCopyTemporaryNameOf(entry.path().filename().string(), name)) return false;
    return !ec;
}

const TJournalLook kLook{foundAsRecorded, placedByIntent};

}  // namespace

std::string TLocalStorage::JournalPath(TIndexSide side) const
{
    return WithTrailingSlash(SideRoot(side)) + Task.GetIndexJournalName();
}

TJournalOwner TLocalStorage::JournalOwner(TIndexSide side)
{
    // The index file as it lies on the disk now: the one the journal's
    // records change, until a save replaces it and the journal goes.
    std::string index = side == TIndexSide::Forward ? "forward" : "backward";
    std::error_code ec;
    const platform::UniqueFd fd = folders_.Beneath(SideRoot(side)).open(
        WithTrailingSlash(SideRoot(side)) + Task.GetIndexFileName(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, ec);
    struct stat status {};
    if (fd && ::fstat(fd.get(), &status) == 0)
        index += ' ' + std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ' '
                 + std::to_string(status.st_size) + ' ' + std::to_string(status.st_mtim.tv_sec) + '.'
                 + std::to_string(status.st_mtim.tv_nsec);
    return {Task.ID, index};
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
    struct stat status {};
    int unreadable = 0;
    if (!fd)
        unreadable = ec == std::errc::no_such_file_or_directory ? 0 : (ec.value() ? ec.value() : EPERM);
    else if (::fstat(fd.get(), &status) != 0)
        unreadable = errno;
    else if (!S_ISREG(status.st_mode))
        unreadable = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (unreadable != 0) {
        // What it holds cannot be told from what the user did since: the
        // run carries nothing, and the journal stays as it is.
        own.failed = own.said = true;
        Run.Log(ltError, Fixed("The journal \"%s\" cannot be read (Description: %s; System error code: %d): without "
                               "it the files an earlier run carried cannot be told from new ones, so nothing is "
                               "synchronised until it is a file this program can read, or is removed.",
                               {path, SysErrorMessage(unreadable), Number(unreadable)}));
        Run.Terminate();
        return 0;
    }
    if (!fd) return 0;
    // It records changes to the index as saved: onto one that was found bad
    // (and has gone) it says nothing sound, and goes when the next is saved.
    if (IndexFileFound(side) && !IndexLoaded(side)) {
        own.failed = true;
        return 0;
    }
    const TJournalReplay replay =
        TIndexJournal::Replay(fd.get(), Index(side), bootId_, JournalOwner(side), kLook);
    if (replay.foreign) {
        SetJournalAside(side);
        return 0;
    }
    if (replay.damagedBytes > 0)
        Run.Log(ltWarning, Fixed("The journal \"%s\" is damaged: %d bytes of it could not be read and were passed "
                                 "over. A file whose record they held and that was deleted on one side since is "
                                 "carried again; a file both sides hold the same is taken as synchronised.",
                                 {path, Number(static_cast<std::int64_t>(replay.damagedBytes))}));
    if (replay.unconfirmed > 0)
        Run.Log(ltWarning, Fixed("%d records of the journal \"%s\" were written after the last flush that reached the "
                                 "disk (the system stopped, or a flush failed) and what they describe was not found "
                                 "on the disk: they are not taken.",
                                 {Number(static_cast<std::int64_t>(replay.unconfirmed)), path}));
    if (replay.taken > 0) {
        (side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded) = true;
        // Kept until the index that holds it is saved.
        own.failed = true;
        return replay.taken;
    }
    // Nothing in it that counts: it goes before this run writes its own.
    if (const std::error_code removed = folders_.Beneath(root).removeFile(path); removed)
        JournalFailed(side, removed.value());
    changes_.Noted(path);
    return 0;
}

void TLocalStorage::SetJournalAside(TIndexSide side)
{
    const std::string root = SideRoot(side);
    const std::string path = JournalPath(side);
    const std::string aside = FreeNumberedPath(path + ".aside", NameTaken);
    const files::BeneathRoot& beneath = folders_.Beneath(root);
    const std::error_code moved = aside.empty() ? std::make_error_code(std::errc::file_exists)
                                                : beneath.rename(path, beneath, aside);
    changes_.Noted(path);
    if (moved) {
        JournalFailed(side, moved.value());
        return;
    }
    changes_.Noted(aside);
    Run.Log(ltWarning, Fixed("The journal \"%s\" is not this task's, or not of its index file as it is now: none of "
                             "it is taken, and it is set aside as \"%s\".",
                             {path, aside}));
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
    own.journal = std::make_unique<TIndexJournal>(std::move(fd), bootId_, JournalOwner(side));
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

void TLocalStorage::IntendCarry(const std::string& from, const std::string& to, TIndexSide side,
                                const TFileFacts& source)
{
    if (!journalling_ || source.DateTime == 0) return;
    intent_ = TIntent{std::pair{side, to}, std::pair{oppositeOf(side), from}};
    const TIndexFacts facts{source.Size, source.WriteTime, -1};
    // Each side's entry as the step records it once the copy is in place.
    for (const auto& [entrySide, name] : {std::pair{side, &to}, std::pair{oppositeOf(side), &from}}) {
        TIndexJournal* journal = Journal(entrySide);
        if (!journal) continue;
        TIndexFileItem entry;
        entry.FileName = *name;
        entry.FileDate = source.DateTime;
        entry.Facts = facts;
        if (!journal->NoteIntent(entry, to, facts)) JournalFailed(entrySide, journal->Error());
    }
}

void TLocalStorage::SettleIntent(bool recorded)
{
    if (!intent_) return;
    const auto entries = *std::exchange(intent_, std::nullopt);
    if (recorded) return;
    for (const auto& [side, name] : entries) {
        TIndexJournal* journal = Journal(side);
        if (journal && !journal->NoteWithdrawn(name)) JournalFailed(side, journal->Error());
    }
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

void TLocalStorage::VoidJournals()
{
    // What was noted since the last checkpoint may speak of copies the disk
    // lost: it never counts, and nothing more is noted in this run.
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        TJournalSide& own = journals_[sideIndex(side)];
        if (own.journal && !own.journal->Void()) {
            // Not even that reached it: the journal goes whole.
            own.journal.reset();
            folders_.Beneath(SideRoot(side)).removeFile(JournalPath(side));
            changes_.Noted(JournalPath(side));
        }
        own.journal.reset();
        own.failed = true;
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
