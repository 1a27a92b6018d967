#pragma once

// The journals of a run's indexes, one beside each index file (both sides
// of a synchronise run, the destination's of a backup that deletes obsolete
// copies): every entry recorded on a side is written to its journal at once,
// and the intent of a carry before its copy takes its name; the journal goes
// once the index that holds it is saved. A run killed at any moment thus
// leaves a record of everything it carried, which the next run takes in.
// A journal that cannot be read stops the run; a damaged one is taken as
// far as it can be and said so; another task's, or one of the index as it
// was before that holds what the index in place lacks, is set aside; one
// whose every record the index in place holds (its run was stopped between
// saving the index and removing the journal) goes without a word. A flush
// that fails voids what the journals hold since the last checkpoint.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/index/IndexJournal.h"
#include "backup/runner/index/IndexList.h"
#include "platform/core/DateTime.h"

class TTask;
class TRunContext;
class TDestinationFolders;
class TStoredChanges;

class TIndexJournals {
public:
    // `sideRoot`: the folder a side's index lies in. `durable`: flushes what
    // the run placed (TRunIndex::FlushPlaced: a checkpoint comes from inside
    // an index record, which must not wait for the helpers' work); false
    // when a flush failed.
    TIndexJournals(TTask& task, TRunContext& run, TDestinationFolders& folders, TStoredChanges& changes,
                   std::function<std::string(TIndexSide)> sideRoot, std::function<bool()> durable);
    ~TIndexJournals();
    TIndexJournals(const TIndexJournals&) = delete;
    TIndexJournals& operator=(const TIndexJournals&) = delete;

    // Takes what the side's journal holds into its list, once the list is
    // loaded (or was found and could not be); how many entries it took. From
    // now on the side's changes are journalled until End.
    std::size_t Resume(TIndexSide side, TIndexList& list, bool indexFound, bool indexLoaded);
    // An entry of the side was set or removed.
    void Changed(TIndexSide side, const TIndexFileItem& item);
    void Removed(TIndexSide side, std::string_view name);
    // Before a copy takes its name `placed` from `temporary`, where it lies
    // whole: the entries both sides get (under `to`) once it is there.
    // Settle, once the step is over: recorded, or nothing was carried after all.
    // `copy`: the placed copy's own facts, where they are not the source's.
    void Intend(const std::string& from, const std::string& to, TIndexSide side, const TFileFacts& source,
                const std::string& temporary, const std::string& placed, const TFileFacts* copy = nullptr);
    // The copy of the step under way has taken its name: without that
    // record a copy not found there may never have (an unnamed copy of a
    // killed run leaves no trace), so the next run carries it again.
    void Placed();
    void Settle(bool recorded);
    // A flush failed: nothing noted since the last checkpoint counts, and
    // nothing more is noted.
    void Void();
    // The side's index is saved: its journal goes.
    void End(TIndexSide side);
    // The identity the side's index file carries (loaded, or saved now);
    // empty for a file saved without one.
    void IndexIdentified(TIndexSide side, std::string identity);

private:
    struct Side {
        std::unique_ptr<TIndexJournal> journal;
        bool failed = false;  // until the index is saved: nothing more is written
        bool said = false;    // its failure was logged
        bool onDisk = false;  // a journal may lie beside the index: End removes it
        std::string index;    // the identity its index file carries
    };
    // The entries a step records: the copy's, and in a synchronise run its source's.
    using Intent = std::vector<std::pair<TIndexSide, std::string>>;

    Side& Of(TIndexSide side);
    std::string PathOf(TIndexSide side) const;
    // Whose the side's journal is: the task and the index as it is now (by
    // the identity its file carries, or where an older file carries none,
    // by where the file lies).
    TJournalOwner OwnerOf(TIndexSide side);
    // The side's journal, opened when first written; none once it failed.
    TIndexJournal* Open(TIndexSide side);
    void Failed(TIndexSide side, int error);
    // The side's journal holds nothing this run takes: it goes.
    void Discard(TIndexSide side);
    void SetAside(TIndexSide side);
    // Every few seconds of the run's clock: what the journals say is
    // flushed, then marked so.
    void Checkpoint();

    TTask& task_;
    TRunContext& run_;
    TDestinationFolders& folders_;
    TStoredChanges& changes_;
    std::function<std::string(TIndexSide)> sideRoot_;
    std::function<bool()> durable_;
    bool journalling_ = false;
    std::array<Side, 2> sides_;  // by side
    std::string bootId_;
    platform::TDateTime lastCheckpoint_ = 0;
    std::optional<Intent> intent_;  // of the step under way
};
