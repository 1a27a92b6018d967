#pragma once

// The index of a run: both sides' lists, whether each was found and loaded,
// reading and writing their files through the storage (TIndexStore), the
// journals of a run that keeps them (TIndexJournals: intents and checkpoints),
// and the rule that what a failed flush held is never recorded: once a
// flush of what the run stored failed, the journals' unconfirmed records
// are void and no index is saved for the rest of the run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backup/model/FileUtils.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/index/IndexStore.h"
#include "backup/runner/index/PlacedCopies.h"
#include "platform/core/DateTime.h"

class TTask;
class TRunContext;
class TIndexJournals;

class TRunIndex {
public:
    TRunIndex(TTask& task, TRunContext& run, TIndexStore& store);
    ~TRunIndex();
    TRunIndex(const TRunIndex&) = delete;
    TRunIndex& operator=(const TRunIndex&) = delete;

    // Where a run that journals (Journalled) writes its journals (a storage
    // that can keep a journal beside each index file gives them).
    void KeepJournals(std::unique_ptr<TIndexJournals> journals);

    // ---- The lists ----

    // Whether the task keeps an index at all.
    bool Enabled() const;
    // Whether the run journals what it records: a synchronise run, and a
    // backup that handles obsolete copies.
    bool Journalled() const;
    bool Loaded(TIndexSide side) const { return side_[at(side)].loaded; }
    // Load found the side's index file, whether or not it could read it.
    bool FileFound(TIndexSide side) const { return side_[at(side)].found; }
    // The side's list counts as loaded (filled by other means).
    void MarkLoaded(TIndexSide side) { side_[at(side)].loaded = true; }
    TIndexList& List(TIndexSide side) { return side_[at(side)].list; }
    // Lets go of both lists' entries.
    void Clear();
    // The run has ended: another may take the sides it held.
    void LetGoSides() { store_.LetGoSides(); }

    TIndexFileItem* Find(std::string_view path, TIndexSide side);
    // The entry's date, marking it seen; 0 when there is none.
    platform::TDateTime GetDate(std::string_view path, TIndexSide side);
    // Marks the entry met by this run, without reading its date.
    void MarkSeen(std::string_view path, TIndexSide side) { GetDate(path, side); }
    // What the entry says, marking it seen; date 0 when there is none.
    TIndexRecord RecordOf(std::string_view path, TIndexSide side);
    // A date of 0 changes nothing; otherwise sets or appends, and marks seen.
    void SetDate(std::string_view path, TIndexSide side, platform::TDateTime date);
    // The same with the source's date and what else the decision needs of
    // it; `storedSize`: the size of what was stored for it, where that is
    // not the source's own bytes.
    void Record(std::string_view path, TIndexSide side, const TFileFacts& source, std::int64_t storedSize = -1);
    void Record(TIndexFileItem& item, TIndexSide side, const TFileFacts& source, std::int64_t storedSize = -1);
    // Synchronise: the side's own file as the run placed or met it, with
    // what shows later whether anything touched it since; `replaced`: what
    // a carry to the side has just replaced (none: nothing was carried). A
    // file met again as it was keeps what its last carry replaced.
    void RecordOwn(std::string_view path, TIndexSide side, const TFileFacts& file,
                   const TFileFacts* replaced = nullptr);
    // Sets the entry to what the index holds after a verdict, appending it
    // where there is none; none only marks the entry met.
    void Settle(std::string_view path, TIndexSide side, const std::optional<TIndexRecord>& after);
    void Remove(const TIndexFileItem& item, TIndexSide side);
    // The same while walking the side's list: the entry after it.
    TIndexList::iterator Remove(TIndexList::iterator entry, TIndexSide side);
    // A folder the side's pass could not read (`folder` and where its files
    // are stored, `counterpart`, each with its trailing "/"): what was stored
    // from below it has not gone, it just could not be seen. Every entry
    // below the counterpart on the side, and in a synchronise run below the
    // folder on its own side, counts as met, so it loses nothing to obsolete
    // handling and keeps its dates.
    void FolderUnread(std::string_view folder, std::string_view counterpart, TIndexSide side);
    // Synchronise, after both passes: entries neither pass met stand for
    // files gone from both sides. Kept, they would take a new file of the
    // same name for one the user deleted on the other side.
    void ForgetUnseen(TIndexSide side);
    // Synchronise: the other side's index holds the file, so it was there
    // at the last run.
    bool DeletedOnOtherSide(std::string_view file, TIndexSide side);

    // Before a carry's copy takes its name `placed` (from `temporary`, where
    // the whole copy lies): the entries both sides get (under `to`) once it
    // is there; SettleIntent once the step is over (recorded, or nothing was
    // carried after all).
    // `copy`: the placed copy's own facts where they are not its source's
    // (an encrypted file, an archive of it), so that a look at the disk
    // after a power cut knows it.
    void IntendCarry(const std::string& from, const std::string& to, TIndexSide side, const TFileFacts& source,
                     const std::string& temporary, const std::string& placed, const TFileFacts* copy = nullptr);
    // The carry's copy has just taken its name.
    void CarryPlaced();
    void SettleIntent(bool recorded);

    // A copy the run has just put in place: looked at again after the
    // flush that makes it durable (in a run that journals).
    void CopyPlaced(const std::string& path, TIndexSide side);

    // ---- Flushes and files ----

    // What the run stored on the side reaches the disk. False when what it
    // stored is lost (this flush or an earlier one failed): from then on the
    // journals' unconfirmed records are void and no index is saved.
    bool Flush(TIndexSide side);
    // The same for a journal's checkpoint (TIndexStore::FlushPlaced), under
    // the same rule: a record never waits for the helpers' work.
    bool FlushPlaced(TIndexSide side);
    bool StoredLost() const { return lost_; }

    // `folder`: the run's work folder, where the file passes through.
    bool Load(const std::string& folder, TIndexSide side);
    bool Save(const std::string& folder, TIndexSide side);
    // Once the side's index is loaded (a run that journals): what a run that ended
    // before it saved that index recorded since, taken from the journal
    // beside it into the index (where the side had no index file yet, into
    // an empty one, which then counts as loaded); how many entries were
    // taken. From now on what this run records on the side is journalled
    // until its index is saved.
    std::size_t ResumeJournal(TIndexSide side);

    // ---- A run's steps, with their log lines ----

    // A backup's forward index, then what its journal holds.
    void LoadForBackup(const std::string& folder);
    // Saved after the run's stores; without an index, what the run stored
    // reaches the disk here.
    void SaveForBackup(const std::string& folder);
    // A stopped backup still records what it stored; one that stored
    // nothing (`stored`: files and folders) leaves the index alone.
    void SaveForStoppedBackup(const std::string& folder, std::int64_t stored);
    // Both sides of a synchronise run, then what their journals hold.
    void LoadForSync(const std::string& folder);
    void ResumeJournals();
    // The sides whose journal gave entries are saved, so the journals go.
    void SaveResumed(const std::string& folder);
    // `whole`: both passes met every file, so unseen entries go; `logged`:
    // whether the outcome is logged.
    void SaveForSync(const std::string& folder, bool whole, bool logged = true);

private:
    // Marks every entry at or below the folder (given with its trailing "/") as met.
    void KeepEntriesBelow(std::string_view folder, TIndexSide side);
    // A side's index file as a load finds it: its path to read, or none
    // (no index kept, no file, not a regular file).
    std::optional<std::string> IndexFileToRead(const std::string& folder, TIndexSide side);
    enum class ReadOutcome { Whole, Bad, Unreadable };
    // Reads the file into the side's list; touches nothing else, so the two
    // sides may be read at once.
    ReadOutcome Read(const std::string& path, TIndexSide side, std::string_view root);
    // What the read makes of the side: loaded, or a bad file removed.
    bool Settle(TIndexSide side, ReadOutcome outcome);
    // A synchronise run: each side is held for this run alone; false (told,
    // and the run stopped) where another run holds one.
    bool HoldSides();
    // A synchronise run cannot judge a side whose index is there and could
    // not be read whole: told, and the run stopped; the file stays.
    bool ReadWhole(TIndexSide side, ReadOutcome outcome, const std::string& path);
    // After a flush: the copies placed since that the disk did not keep as
    // written are told, and never taken for the files they stand for.
    void CheckPlaced();
    // The flush rule, once the storage's flush has ended so.
    bool Flushed(TStoredFlush flushed);

    struct Side {
        TIndexList list;
        bool loaded = false;
        bool found = false;
        std::size_t resumed = 0;  // entries its journal gave
        std::string identity;     // of its index file as loaded or saved; empty: none
        int readError = 0;        // why its index file could not be read whole
    };
    static std::size_t at(TIndexSide side) { return side == TIndexSide::Forward ? 1 : 0; }
    // Sets the entry (appending it where `item` is none) and marks it met.
    void SetEntry(TIndexFileItem* item, std::string_view path, TIndexSide side, platform::TDateTime date,
                  const TIndexFacts& facts);
    // The side's index file is in place (stored now, or whole as it was).
    void InPlace(TIndexSide side);
    // The side's index file, as loaded or saved, carries this identity.
    void Identified(TIndexSide side, std::string identity);

    TTask& task_;
    TRunContext& run_;
    TIndexStore& store_;
    std::array<Side, 2> side_;  // by at()
    std::unique_ptr<TIndexJournals> journals_;
    TPlacedCopies placed_;
    bool lost_ = false;
};
