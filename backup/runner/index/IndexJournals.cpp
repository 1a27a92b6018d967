#include "backup/runner/index/IndexJournals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/DestinationFolders.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/RunContext.h"
#include "backup/runner/index/StoredChanges.h"
#include "platform/files/FileAttributes.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// How much of a run's record a power cut may cost at most: 5 s, in days.
constexpr platform::TDateTime kCheckpointEvery = 5.0 / 86'400;

std::size_t sideIndex(TIndexSide side)
{
    return side == TIndexSide::Forward ? 1 : 0;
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

const TJournalLook kLook{foundAsRecorded};

}  // namespace

TIndexJournals::TIndexJournals(TTask& task, TRunContext& run, TDestinationFolders& folders, TStoredChanges& changes,
                               std::function<std::string(TIndexSide)> sideRoot, std::function<bool()> durable)
    : task_(task),
      run_(run),
      folders_(folders),
      changes_(changes),
      sideRoot_(std::move(sideRoot)),
      durable_(std::move(durable))
{
}

TIndexJournals::~TIndexJournals() = default;

TIndexJournals::Side& TIndexJournals::Of(TIndexSide side)
{
    return sides_[sideIndex(side)];
}

std::string TIndexJournals::PathOf(TIndexSide side) const
{
    return WithTrailingSlash(sideRoot_(side)) + task_.GetIndexJournalName();
}

void TIndexJournals::IndexIdentified(TIndexSide side, std::string identity)
{
    Of(side).index = std::move(identity);
}

TJournalOwner TIndexJournals::OwnerOf(TIndexSide side)
{
    // The index the journal's records change, until a save replaces it and
    // the journal goes: the same bytes copied elsewhere (a restore, `cp -a`)
    // are the same index.
    std::string index = side == TIndexSide::Forward ? "forward" : "backward";
    if (const std::string& identity = Of(side).index; !identity.empty()) return {task_.ID, index + " id " + identity};
    // A file an older version saved: as it lies on the disk now.
    const std::string root = sideRoot_(side);
    std::error_code ec;
    const platform::UniqueFd fd = folders_.Beneath(root).open(WithTrailingSlash(root) + task_.GetIndexFileName(),
                                                              O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, ec);
    struct stat status {};
    if (fd && ::fstat(fd.get(), &status) == 0)
        index += ' ' + std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ' '
                 + std::to_string(status.st_size) + ' ' + std::to_string(status.st_mtim.tv_sec) + '.'
                 + std::to_string(status.st_mtim.tv_nsec);
    return {task_.ID, index};
}

std::size_t TIndexJournals::Resume(TIndexSide side, TIndexList& list, bool indexFound, bool indexLoaded)
{
    if (!journalling_) {
        journalling_ = true;
        bootId_ = TIndexJournal::BootId();
        lastCheckpoint_ = run_.Now();
    }
    Side& own = Of(side);
    const std::string root = sideRoot_(side);
    const std::string path = PathOf(side);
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
    // What it holds cannot be told from what the user did since: the run
    // carries nothing, and the journal stays as it is.
    const auto cannotRead = [&](int error) {
        own.failed = own.said = own.onDisk = true;
        run_.Log(ltError, Fixed("The journal \"%s\" cannot be read (Description: %s; System error code: %d): without "
                                "it the files an earlier run carried cannot be told from new ones, so nothing is "
                                "stored until it is a file this program can read, or is removed.",
                                {path, SysErrorMessage(error), Number(error)}));
        run_.Terminate();
        return std::size_t{0};
    };
    if (unreadable != 0) return cannotRead(unreadable);
    if (!fd) return 0;
    own.onDisk = true;
    // It records changes to the index as saved: onto one that was found bad
    // (and has gone) it says nothing sound, and goes when the next is saved.
    if (indexFound && !indexLoaded) {
        own.failed = true;
        return 0;
    }
    const TJournalReplay replay = TIndexJournal::Replay(fd.get(), list, bootId_, OwnerOf(side), kLook, root);
    if (replay.readError != 0) return cannotRead(replay.readError);
    if (replay.foreign) {
        SetAside(side);
        return 0;
    }
    // A run stopped once it saved the index, before the journal went:
    // nothing to tell, it goes as that run would have let it go.
    if (replay.superseded) {
        Discard(side);
        return 0;
    }
    // Cut short: what it held past the cut is lost, and cannot be told
    // from what the user did since.
    if (replay.cut)
        run_.Log(ltWarning, Fixed("The journal \"%s\" is cut short: it holds no whole record, so what it recorded "
                                  "is lost. A file whose record it held and that was deleted on one side since is "
                                  "carried again; a file both sides hold the same is taken as synchronised.",
                                  {path}));
    else if (replay.cutBytes > 0)
        run_.Log(ltWarning, Fixed("The journal \"%s\" is cut short: it ends in %d bytes that are no whole record, "
                                  "so what it recorded from there on is lost. A file whose record it held and that "
                                  "was deleted on one side since is carried again; a file both sides hold the same "
                                  "is taken as synchronised.",
                                  {path, Number(static_cast<std::int64_t>(replay.cutBytes))}));
    if (replay.damagedBytes > 0)
        run_.Log(ltWarning, Fixed("The journal \"%s\" is damaged: %d bytes of it could not be read and were passed "
                                  "over. A file whose record they held and that was deleted on one side since is "
                                  "carried again; a file both sides hold the same is taken as synchronised.",
                                  {path, Number(static_cast<std::int64_t>(replay.damagedBytes))}));
    if (replay.unconfirmed > 0)
        run_.Log(ltWarning, Fixed("%d records of the journal \"%s\" were written after the last flush that reached "
                                  "the disk (the system stopped, or a flush failed) and what they describe was not "
                                  "found on the disk: they are not taken.",
                                  {Number(static_cast<std::int64_t>(replay.unconfirmed)), path}));
    if (replay.taken > 0) {
        // Kept until the index that holds it is saved.
        own.failed = true;
        return replay.taken;
    }
    Discard(side);
    return 0;
}

void TIndexJournals::Discard(TIndexSide side)
{
    // Nothing in it that counts: it goes before this run writes its own.
    const std::string path = PathOf(side);
    if (const std::error_code removed = folders_.Beneath(sideRoot_(side)).removeFile(path); removed)
        Failed(side, removed.value());
    else
        Of(side).onDisk = false;
    changes_.Noted(path);
}

void TIndexJournals::SetAside(TIndexSide side)
{
    const std::string path = PathOf(side);
    const std::string aside = FreeNumberedPath(path + std::string(kIndexJournalAsideEnding), NameTaken);
    const files::BeneathRoot& beneath = folders_.Beneath(sideRoot_(side));
    const std::error_code moved = aside.empty() ? std::make_error_code(std::errc::file_exists)
                                                : beneath.rename(path, beneath, aside);
    changes_.Noted(path);
    if (moved) {
        Failed(side, moved.value());
        return;
    }
    Of(side).onDisk = false;
    changes_.Noted(aside);
    run_.Log(ltWarning, Fixed("The journal \"%s\" is not this task's, or records what its index file as it is now "
                              "does not hold: none of it is taken, and it is set aside as \"%s\".",
                              {path, aside}));
}

TIndexJournal* TIndexJournals::Open(TIndexSide side)
{
    Side& own = Of(side);
    if (!journalling_ || own.failed) return nullptr;
    if (own.journal) return own.journal.get();
    const std::string path = PathOf(side);
    // From the first try on: End removes whatever then holds its name.
    own.onDisk = true;
    std::error_code ec;
    platform::UniqueFd fd = folders_.Beneath(sideRoot_(side))
                                .open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666, ec);
    if (!fd) {
        Failed(side, ec.value() ? ec.value() : EPERM);
        return nullptr;
    }
    own.journal = std::make_unique<TIndexJournal>(std::move(fd), bootId_, OwnerOf(side), sideRoot_(side));
    if (!own.journal->Good()) {
        Failed(side, own.journal->Error());
        return nullptr;
    }
    // Hidden, as the index beside it.
    files::writeAttributes(path, files::kAttrHidden, files::Links::NoFollow);
    changes_.Noted(path);
    return own.journal.get();
}

void TIndexJournals::Changed(TIndexSide side, const TIndexFileItem& item)
{
    TIndexJournal* journal = Open(side);
    if (!journal) return;
    if (!journal->Note(item)) return Failed(side, journal->Error());
    changes_.Noted(PathOf(side));
    Checkpoint();
}

void TIndexJournals::Removed(TIndexSide side, std::string_view name)
{
    TIndexJournal* journal = Open(side);
    if (!journal) return;
    if (!journal->NoteRemoved(name)) return Failed(side, journal->Error());
    changes_.Noted(PathOf(side));
    Checkpoint();
}

void TIndexJournals::Intend(const std::string& from, const std::string& to, TIndexSide side, const TFileFacts& source,
                            const std::string& temporary, const std::string& placed, const TFileFacts* copy)
{
    if (!journalling_ || source.DateTime == 0) return;
    // A backup's source side keeps no index: nothing is written there.
    intent_ = Intent{std::pair{side, to}};
    if (task_.TaskAction == taSynchronize) intent_->emplace_back(OppositeSide(side), from);
    // As the step records it: the copy's own size beside its source's.
    const TIndexFacts facts{source.Size, source.WriteTime, copy ? copy->Size : -1};
    // What the disk shows of the placed copy.
    const TIndexFacts placedFacts = copy ? TIndexFacts{copy->Size, copy->WriteTime, -1} : TIndexFacts{facts.SourceSize, facts.SourceTime, -1};
    // Each side's entry as the step records it once the copy is in place.
    for (const auto& [entrySide, name] : *intent_) {
        TIndexJournal* journal = Open(entrySide);
        if (!journal) continue;
        TIndexFileItem entry;
        entry.FileName = name;
        entry.FileDate = source.DateTime;
        entry.Facts = facts;
        if (!journal->NoteIntent(entry, placed, placedFacts, temporary)) Failed(entrySide, journal->Error());
    }
}

void TIndexJournals::Settle(bool recorded)
{
    if (!intent_) return;
    const Intent entries = *std::exchange(intent_, std::nullopt);
    if (recorded) return;
    for (const auto& [side, name] : entries) {
        TIndexJournal* journal = Open(side);
        if (journal && !journal->NoteWithdrawn(name)) Failed(side, journal->Error());
    }
}

void TIndexJournals::Placed()
{
    if (!intent_) return;
    for (const auto& [side, name] : *intent_) {
        TIndexJournal* journal = Open(side);
        if (journal && !journal->NotePlaced(name)) Failed(side, journal->Error());
    }
}

void TIndexJournals::Checkpoint()
{
    // By the run's clock; one set back counts afresh from now.
    const platform::TDateTime now = run_.Now();
    if (now >= lastCheckpoint_ && now - lastCheckpoint_ < kCheckpointEvery) return;
    lastCheckpoint_ = now;
    if (!durable_()) return;
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        Side& own = Of(side);
        if (own.journal && !own.journal->Checkpoint()) Failed(side, own.journal->Error());
    }
}

void TIndexJournals::Void()
{
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        Side& own = Of(side);
        if (own.journal && !own.journal->Void()) {
            // Not even that reached it: the journal goes whole.
            own.journal.reset();
            folders_.Beneath(sideRoot_(side)).removeFile(PathOf(side));
            changes_.Noted(PathOf(side));
        }
        own.journal.reset();
        own.failed = true;
    }
}

void TIndexJournals::Failed(TIndexSide side, int error)
{
    Side& own = Of(side);
    own.journal.reset();
    own.failed = true;
    if (std::exchange(own.said, true)) return;
    run_.Log(ltWarning, Fixed("The journal \"%s\" cannot be written (Description: %s; System error code: %d): what "
                              "this run carries is on record only once its index file is saved.",
                              {PathOf(side), SysErrorMessage(error), Number(error)}));
}

void TIndexJournals::End(TIndexSide side)
{
    if (!journalling_) return;
    Side& own = Of(side);
    own.journal.reset();
    // None was written or kept: nothing to flush or remove.
    if (!own.onDisk) return;
    // The index that holds what it says is on the disk before it goes.
    if (!durable_()) return;
    const std::string path = PathOf(side);
    const std::error_code removed = folders_.Beneath(sideRoot_(side)).removeFile(path);
    changes_.Noted(path);
    if (removed && removed != std::errc::no_such_file_or_directory) return Failed(side, removed.value());
    own.failed = own.onDisk = false;
}
