#include "backup/runner/index/RunIndex.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/index/IndexJournals.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/RunContext.h"

namespace fs = std::filesystem;
using namespace localstorage;

namespace {

TIndexFacts factsOf(const TFileFacts& source, std::int64_t storedSize)
{
    return {source.Size, source.WriteTime, storedSize};
}

std::string indexPathIn(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A fresh identity for an index file being saved: 128 random bits.
std::string freshIdentity()
{
    std::random_device random;
    std::string identity;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        identity += part;
    }
    return identity;
}

}  // namespace

TRunIndex::TRunIndex(TTask& task, TRunContext& run, TIndexStore& store) : task_(task), run_(run), store_(store) {}

TRunIndex::~TRunIndex() = default;

void TRunIndex::KeepJournals(std::unique_ptr<TIndexJournals> journals)
{
    journals_ = std::move(journals);
}

// ---- The lists ----

bool TRunIndex::Enabled() const
{
    return !task_.DisableIndexFiles && task_.TaskAction != taMove
           && (task_.DestType == dstLocal || task_.DestType == dstFtp);
}

void TRunIndex::Clear()
{
    for (Side& side : side_) side.list.Clear();
}

TIndexFileItem* TRunIndex::Find(std::string_view path, TIndexSide side)
{
    if (!Enabled()) return nullptr;
    return List(side).Find(path);
}

platform::TDateTime TRunIndex::GetDate(std::string_view path, TIndexSide side)
{
    TIndexFileItem* item = Find(path, side);
    if (!item) return 0;
    item->Seen = true;
    return item->FileDate;
}

TIndexRecord TRunIndex::RecordOf(std::string_view path, TIndexSide side)
{
    TIndexFileItem* item = Find(path, side);
    if (!item) return {};
    item->Seen = true;
    return {item->FileDate, item->Facts};
}

void TRunIndex::Record(std::string_view path, TIndexSide side, const TFileFacts& source, std::int64_t storedSize)
{
    if (!Enabled() || source.DateTime == 0) return;
    SetEntry(Find(path, side), path, side, source.DateTime, factsOf(source, storedSize));
}

void TRunIndex::Record(TIndexFileItem& item, TIndexSide side, const TFileFacts& source, std::int64_t storedSize)
{
    if (source.DateTime == 0) return;
    SetEntry(&item, item.FileName, side, source.DateTime, factsOf(source, storedSize));
}

void TRunIndex::RecordOwn(std::string_view path, TIndexSide side, const TFileFacts& file, const TFileFacts* replaced)
{
    if (!Enabled() || file.DateTime == 0) return;
    TIndexFileItem* item = Find(path, side);
    TIndexFacts facts = factsOf(file, -1);
    facts.ChangeTime = file.ChangeTime;
    facts.Inode = file.Inode;
    if (replaced) {
        if (replaced->Exists) {
            facts.ReplacedSize = replaced->Size;
            facts.ReplacedTime = replaced->WriteTime;
        }
    } else if (item && item->Facts.SourceSize == facts.SourceSize && item->Facts.SourceTime == facts.SourceTime) {
        facts.ReplacedSize = item->Facts.ReplacedSize;
        facts.ReplacedTime = item->Facts.ReplacedTime;
    }
    SetEntry(item, path, side, file.DateTime, facts);
}

void TRunIndex::Settle(std::string_view path, TIndexSide side, const std::optional<TIndexRecord>& after)
{
    if (!Enabled()) return;
    if (!after || after->FileDate == 0) {
        GetDate(path, side);
        return;
    }
    SetEntry(Find(path, side), path, side, after->FileDate, after->Facts);
}

void TRunIndex::SetDate(std::string_view path, TIndexSide side, platform::TDateTime date)
{
    if (!Enabled() || date == 0) return;
    TIndexFileItem* item = Find(path, side);
    SetEntry(item, path, side, date, item ? item->Facts : TIndexFacts{});
}

void TRunIndex::SetEntry(TIndexFileItem* item, std::string_view path, TIndexSide side, platform::TDateTime date,
                         const TIndexFacts& facts)
{
    TIndexList& list = List(side);
    const bool fresh = !item;
    if (!item) item = &list.Append(std::string(path), date);
    const bool changed = fresh || item->FileDate != date || item->Facts != facts;
    list.SetDate(*item, date);
    list.SetFacts(*item, facts);
    item->Seen = true;
    if (changed && journals_) journals_->Changed(side, *item);
}

void TRunIndex::Remove(const TIndexFileItem& item, TIndexSide side)
{
    if (!Enabled()) return;
    const std::string name(item.FileName);
    List(side).Remove(item);
    if (journals_) journals_->Removed(side, name);
}

TIndexList::iterator TRunIndex::Remove(TIndexList::iterator entry, TIndexSide side)
{
    const std::string name(entry->FileName);
    entry = List(side).Remove(entry);
    // A run killed before its index is saved still leaves the entry gone.
    if (journals_) journals_->Removed(side, name);
    return entry;
}

void TRunIndex::FolderUnread(std::string_view folder, std::string_view counterpart, TIndexSide side)
{
    KeepEntriesBelow(counterpart, side);
    if (task_.TaskAction == taSynchronize) KeepEntriesBelow(folder, OppositeSide(side));
}

void TRunIndex::KeepEntriesBelow(std::string_view folder, TIndexSide side)
{
    if (!Enabled()) return;
    for (TIndexFileItem& item : List(side))
        if (std::string_view(item.FileName).starts_with(folder)) item.Seen = true;
}

void TRunIndex::ForgetUnseen(TIndexSide side)
{
    if (!Enabled()) return;
    TIndexList& list = List(side);
    for (auto entry = list.begin(); entry != list.end();) {
        if (entry->Seen) {
            ++entry;
            continue;
        }
        entry = Remove(entry, side);
    }
}

bool TRunIndex::DeletedOnOtherSide(std::string_view file, TIndexSide side)
{
    if (task_.TaskAction != taSynchronize || !Loaded(side)) return false;
    return Find(file, OppositeSide(side)) != nullptr;
}

void TRunIndex::IntendCarry(const std::string& from, const std::string& to, TIndexSide side,
                            const TFileFacts& source, const std::string& temporary, const std::string& placed,
                            const TFileFacts* copy)
{
    if (journals_) journals_->Intend(from, to, side, source, temporary, placed, copy);
}

void TRunIndex::CarryPlaced()
{
    if (journals_) journals_->Placed();
}

void TRunIndex::SettleIntent(bool recorded)
{
    if (journals_) journals_->Settle(recorded);
}

// ---- Flushes and files ----

bool TRunIndex::Flush(TIndexSide side)
{
    return Flushed(store_.FlushStored(side));
}

bool TRunIndex::FlushPlaced(TIndexSide side)
{
    return Flushed(store_.FlushPlaced(side));
}

bool TRunIndex::Flushed(TStoredFlush flushed)
{
    if (flushed == TStoredFlush::Lost) lost_ = true;
    // What the journals noted since their last checkpoint may describe
    // what was lost: none of it counts.
    if (lost_ && journals_) journals_->Void();
    if (!lost_) CheckPlaced();
    return !lost_;
}

void TRunIndex::CopyPlaced(const std::string& path, TIndexSide side)
{
    // A run that journals flushes every few seconds, which bounds the list.
    if (journals_ && Journalled() && Enabled()) placed_.Placed(path, side);
}

void TRunIndex::CheckPlaced()
{
    const bool synchronise = task_.TaskAction == taSynchronize;
    for (const TPlacedCopies::Lost& lost : placed_.CheckFlushed()) {
        run_.Log(ltWarning,
                 Fixed(synchronise
                           ? "\"%s\" is not as it was written: once flushed it holds %d of its %d bytes, under the "
                             "time it was written with. The disk did not keep it: it is not taken for an edit, and "
                             "it is mended from the other side."
                           : "\"%s\" is not as it was written: once flushed it holds %d of its %d bytes, under the "
                             "time it was written with. The disk did not keep it: it is not taken for stored, and "
                             "the next run stores it again.",
                       {lost.path, Number(lost.sizeNow), Number(lost.sizePlaced)}));
        // A synchronise run's entry stays what was written, with the file as
        // it is now, which nothing touched since: the copy then reads as
        // damaged, and the other side mends it.
        if (synchronise) {
            TIndexFileItem* item = Find(lost.path, lost.side);
            if (!item) continue;
            TIndexFacts facts = item->Facts;
            facts.ChangeTime = lost.changeTimeNow;
            facts.Inode = lost.inodeNow;
            SetEntry(item, item->FileName, lost.side, item->FileDate, facts);
            continue;
        }
        if (const TIndexFileItem* item = Find(lost.path, lost.side)) Remove(*item, lost.side);
    }
}

bool TRunIndex::Load(const std::string& folder, TIndexSide side)
{
    const std::optional<std::string> path = IndexFileToRead(folder, side);
    return path && Settle(side, Read(*path, side, store_.IndexRoot(side)));
}

std::optional<std::string> TRunIndex::IndexFileToRead(const std::string& folder, TIndexSide side)
{
    // An empty folder would put the index file at the top of the file system.
    if (!Enabled() || folder.empty()) return std::nullopt;
    try {
        const std::string name = task_.GetIndexFileName();
        std::string path = indexPathIn(folder, name);
        if (!store_.FetchIndexFile(name, path, side)) return std::nullopt;
        // Only a regular file: opening a FIFO planted under that name would block the run.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        side_[at(side)].found = true;
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

TRunIndex::ReadOutcome TRunIndex::Read(const std::string& path, TIndexSide side, std::string_view root)
{
    Side& own = side_[at(side)];
    try {
        const bool whole = ReadIndexFile(path, own.list, &own.readError, &own.identity, root);
        return whole ? ReadOutcome::Whole : own.readError != 0 ? ReadOutcome::Unreadable : ReadOutcome::Bad;
    } catch (const std::bad_alloc&) {
        own.readError = ENOMEM;
        return ReadOutcome::Unreadable;
    } catch (...) {
        own.readError = EIO;
        return ReadOutcome::Unreadable;
    }
}

bool TRunIndex::Settle(TIndexSide side, ReadOutcome outcome)
{
    Side& own = side_[at(side)];
    if (outcome == ReadOutcome::Whole) {
        own.loaded = true;
        Identified(side, own.identity);
        return true;
    }
    // Only a file that was read and found bad goes: one that could not be
    // read may be whole.
    try {
        if (outcome == ReadOutcome::Bad) store_.DeleteIndexFile(side);
    } catch (...) {
    }
    return false;
}

bool TRunIndex::Save(const std::string& folder, TIndexSide side)
{
    if (!Enabled() || folder.empty()) return false;
    // Also under an index that stays as it was: it may record a copy made
    // again. The index as it was stays where a flush failed: it records
    // nothing of what may be lost.
    if (!Flush(side)) return false;
    try {
        // What was loaded is what the stored file holds already.
        if (Loaded(side) && !List(side).Changed()) {
            InPlace(side);
            return true;
        }
        const std::string name = task_.GetIndexFileName();
        const std::string path = indexPathIn(folder, name);
        // Each saved index is one of its own, wherever its file is copied,
        // for the journals beside it to name; without them the file is as
        // it always was.
        std::string identity = journals_ && Journalled() ? freshIdentity() : std::string();
        if (!WriteIndexFile(path, List(side), identity, store_.IndexRoot(side))) {
            std::error_code ec;
            fs::remove(path, ec);
            return false;
        }
        std::string uploadPath = path;
        if (!store_.PrepareIndexUpload(name, uploadPath, side) || !store_.StoreIndexFile(path, side)) return false;
        Identified(side, std::move(identity));
        InPlace(side);
        return true;
    } catch (...) {
        return false;
    }
}

void TRunIndex::Identified(TIndexSide side, std::string identity)
{
    side_[at(side)].identity = std::move(identity);
    if (journals_) journals_->IndexIdentified(side, side_[at(side)].identity);
}

void TRunIndex::InPlace(TIndexSide side)
{
    store_.RemoveIndexLeftovers(side);
    if (journals_) journals_->End(side);
}

std::size_t TRunIndex::ResumeJournal(TIndexSide side)
{
    if (!journals_ || !Journalled() || !Enabled()) return 0;
    const std::size_t taken = journals_->Resume(side, List(side), FileFound(side), Loaded(side));
    // Into an empty list where the side had no index file yet.
    if (taken > 0) MarkLoaded(side);
    return taken;
}

bool TRunIndex::Journalled() const
{
    // A backup's index tells which stored copies a run deletes or moves
    // aside as obsolete: one that misses a copy a killed run stored keeps
    // it for good once its source is gone.
    if (task_.TaskAction == taBackup) return task_.DeleteKind != adkLeave && task_.CanProcessObsolete();
    return task_.TaskAction == taSynchronize;
}

// ---- A run's steps ----

void TRunIndex::LoadForBackup(const std::string& folder)
{
    if (!Enabled()) return;
    const TIndexSide forward = TIndexSide::Forward;
    if (Load(folder, forward))
        run_.Log(ltSummary, Message("Index file loaded (%d records).", "strTaskIndexLoaded",
                                    {Number(static_cast<std::int64_t>(List(forward).Count()))}));
    else
        run_.Log(ltSummary, GetLangString("Index file not found or can't be loaded.", "strTaskIndexLoadFail"));
    // What a run that ended before it saved the index stored since; saved
    // at once, so that the journal goes and this run keeps its own.
    const std::size_t resumed = ResumeJournal(forward);
    if (resumed == 0) return;
    run_.Log(ltSummary, Fixed("What an earlier run recorded before it ended early was taken from its journals "
                              "(%d records).",
                              {Number(static_cast<std::int64_t>(resumed))}));
    Save(folder, forward);
}

void TRunIndex::SaveForBackup(const std::string& folder)
{
    const TIndexSide forward = TIndexSide::Forward;
    // Without an index the run's end is where what it stored reaches the disk.
    if (!Enabled()) {
        Flush(forward);
        return;
    }
    if (Save(folder, forward))
        run_.Log(ltSummary, Message("Index file saved (%d records).", "strTaskIndexSaved",
                                    {Number(static_cast<std::int64_t>(List(forward).Count()))}));
    else
        run_.Log(ltError, GetLangString("Index file can't be saved.", "strTaskIndexSaveFail"));
}

void TRunIndex::SaveForStoppedBackup(const std::string& folder, std::int64_t stored)
{
    // Without that the next run would take every file stored since the last
    // index for changed. One that stored nothing (a missing source stops it
    // at once) leaves the index, and a destination perhaps never made, alone.
    if (stored > 0) SaveForBackup(folder);
}

void TRunIndex::LoadForSync(const std::string& folder)
{
    if (!Enabled()) return;
    const TIndexSide forward = TIndexSide::Forward;
    const TIndexSide backward = TIndexSide::Backward;
    const auto count = [this](TIndexSide side) { return Number(static_cast<std::int64_t>(List(side).Count())); };
    if (!HoldSides()) return;
    // "Source" names the forward index, which lies in the destination root;
    // "destination" the backward one in the first source folder.
    // Both files are read at once, one on a thread of its own; what they
    // were found to be is settled on this one.
    const std::optional<std::string> forwardPath = IndexFileToRead(folder, forward);
    const std::optional<std::string> backwardPath = IndexFileToRead(folder, backward);
    const std::string forwardRoot = store_.IndexRoot(forward);
    const std::string backwardRoot = store_.IndexRoot(backward);
    ReadOutcome forwardRead = ReadOutcome::Unreadable;
    ReadOutcome backwardRead = ReadOutcome::Unreadable;
    {
        std::jthread other;
        if (forwardPath && backwardPath)
            other = std::jthread([&] { backwardRead = Read(*backwardPath, backward, backwardRoot); });
        else if (backwardPath)
            backwardRead = Read(*backwardPath, backward, backwardRoot);
        if (forwardPath) forwardRead = Read(*forwardPath, forward, forwardRoot);
    }
    // Each is told; neither is touched.
    const bool forwardWhole = !forwardPath || ReadWhole(forward, forwardRead, *forwardPath);
    const bool backwardWhole = !backwardPath || ReadWhole(backward, backwardRead, *backwardPath);
    if (!forwardWhole || !backwardWhole) {
        run_.Terminate();
        return;
    }
    const bool forwardLoaded = forwardPath && Settle(forward, forwardRead);
    const bool backwardLoaded = backwardPath && Settle(backward, backwardRead);
    // Neither side has one yet: the first run, nothing to warn about.
    // One side without it, or one that could not be read, is a warning:
    // deletions since the last run cannot be told there.
    const TLogType missing = FileFound(forward) || FileFound(backward) ? ltWarning : ltSummary;
    if (forwardLoaded)
        run_.Log(ltSummary, Message("Index file loaded from source (%d records).", "strTaskSyncIndexSrcLoaded",
                                    {count(forward)}));
    else
        run_.Log(missing, GetLangString("Index file not found or can't be loaded from source.",
                                        "strTaskSyncIndexSrcLoadFail"));
    if (backwardLoaded)
        run_.Log(ltSummary, Message("Index file loaded from destination (%d records).", "strTaskSyncIndexDstLoaded",
                                    {count(backward)}));
    else
        run_.Log(missing, GetLangString("Index file not found or can't be loaded from destination.",
                                        "strTaskSyncIndexDstLoadFail"));
}

bool TRunIndex::HoldSides()
{
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward}) {
        if (store_.HoldSide(side) != TSideHold::HeldElsewhere) continue;
        run_.Log(ltError, Fixed("Another run of this task is synchronising \"%s\": this run ends without touching "
                                "either side. Start it again once that run has ended.",
                                {store_.IndexRoot(side)}));
        run_.Terminate();
        return false;
    }
    return true;
}

bool TRunIndex::ReadWhole(TIndexSide side, ReadOutcome outcome, const std::string& path)
{
    if (outcome == ReadOutcome::Whole) return true;
    // Taken for none, it would make every file deleted on one side since
    // the last run new on the other, and carry it back.
    const std::string afresh =
        " Without it the files deleted since the last run cannot be told from new ones, so nothing is "
        "synchronised and the file is left as it is. To start afresh, move it aside: the next run then takes "
        "every file for new on both sides and deletes nothing.";
    if (outcome == ReadOutcome::Unreadable) {
        const int error = side_[at(side)].readError;
        run_.Log(ltError, Fixed("The index file \"%s\" cannot be read (Description: %s; System error code: %d)."
                                    + afresh,
                                {path, SysErrorMessage(error), Number(error)}));
    } else {
        run_.Log(ltError, Fixed("The index file \"%s\" is damaged: it does not read as an index this program "
                                "saved." + afresh,
                                {path}));
    }
    return false;
}

void TRunIndex::ResumeJournals()
{
    if (!Enabled()) return;
    Side& backward = side_[at(TIndexSide::Backward)];
    Side& forward = side_[at(TIndexSide::Forward)];
    backward.resumed = ResumeJournal(TIndexSide::Backward);
    forward.resumed = ResumeJournal(TIndexSide::Forward);
    if (backward.resumed + forward.resumed > 0)
        run_.Log(ltSummary, Fixed("What an earlier run recorded before it ended early was taken from its journals "
                                  "(%d records).",
                                  {Number(static_cast<std::int64_t>(backward.resumed + forward.resumed))}));
}

void TRunIndex::SaveResumed(const std::string& folder)
{
    for (const TIndexSide side : {TIndexSide::Backward, TIndexSide::Forward})
        if (side_[at(side)].resumed > 0) Save(folder, side);
}

void TRunIndex::SaveForSync(const std::string& folder, bool whole, bool logged)
{
    const TIndexSide forward = TIndexSide::Forward;
    const TIndexSide backward = TIndexSide::Backward;
    if (!Enabled()) {
        // Both sides' file systems: the storage flushes every one the run wrote to.
        Flush(forward);
        return;
    }
    const auto count = [this](TIndexSide side) { return Number(static_cast<std::int64_t>(List(side).Count())); };
    // Only a whole run met every file: a stopped one keeps the entries of
    // those it did not reach, as they were.
    if (whole) {
        ForgetUnseen(forward);
        ForgetUnseen(backward);
    }
    // "Source" names the forward index, which lies in the destination root.
    const bool forwardSaved = Save(folder, forward);
    const bool backwardSaved = Save(folder, backward);
    if (!logged) return;
    if (forwardSaved)
        run_.Log(ltSummary,
                 Message("Index file saved to source (%d records).", "strTaskSyncIndexSrcSaved", {count(forward)}));
    else
        run_.Log(ltError, GetLangString("Index file can't be saved to source.", "strTaskSyncIndexSrcSaveFail"));
    if (backwardSaved)
        run_.Log(ltSummary, Message("Index file saved to destination (%d records).", "strTaskSyncIndexDstSaved",
                                    {count(backward)}));
    else
        run_.Log(ltError, GetLangString("Index file can't be saved to destination.", "strTaskSyncIndexDstSaveFail"));
}
