#pragma once

// What a storage does for the store flow (TStoreFlow): the steps of one
// file's store that touch the destination, with no decision of their own.
// Each step that fails tells why itself; the flow only goes on or stops.

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backup/model/FileUtils.h"
#include "backup/runner/flow/SourceRead.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/flow/StoreDecision.h"

// Runs just before a copy takes its name, with the temporary name it lies
// under (empty where the road has none); false: the copy does not take it.
using TBeforeNamed = std::function<bool(const std::string& temporary)>;

// One file's store: from where to where, on which side, in which words.
struct TStorePlace {
    const std::string& from;
    const std::string& to;
    TIndexSide side;
    const TStoreTexts& texts;
};

// The copy that loses its place, set aside until the new one is in place:
// a dated version, or in a conflict the other edit under a name of its own.
struct TSetAside {
    std::string path;  // empty: nothing was set aside
    bool conflict = false;
    std::any detail;  // what the storage needs to put it back or keep its quota
};

// Where a move's source goes once its copy is stored: it is deleted when
// what holds the copy is durable.
class TSourceHandOver {
public:
    virtual void SourceStored(const std::string& path, const TFileFacts& asRead) = 0;

protected:
    ~TSourceHandOver() = default;
};

class TStoreTarget {
public:
    virtual ~TStoreTarget() = default;

    // The stored copy as looked at (its folder made where it is missing);
    // none where the store cannot go on. `known`: what a helper found there.
    virtual std::optional<TFileFacts> LookAtCopy(const TStorePlace& place, const TFileFacts* known) = 0;
    // Fills in what the look left out and the judgement needs, now that it
    // is known whether the index recorded the copy; false: cannot go on.
    virtual bool CompleteLook(const TStorePlace&, TStoredCopy&, bool /*recorded*/) { return true; }
    // Whether a file lies under the copy's name now; a look that makes
    // nothing (a target that cannot tell says there is).
    virtual bool CopyThere(const TStorePlace&) { return true; }
    // Whether the folder is there now; a look that makes nothing.
    virtual bool FolderThere(const std::string& /*folder*/) { return true; }
    // A conflict copy this program made beside a file of a synchronise run,
    // which stays on its own side.
    virtual bool OwnConflictCopy(const std::string& /*file*/) const { return false; }
    // Whether the copy holds the source's bytes already: every byte
    // (`whole`), or by checksum. False where it cannot tell.
    virtual bool SameBytes(const TStorePlace&, bool /*whole*/) { return false; }
    // Sets aside what is stored under the name before it is replaced
    // (`exists`: something is), or the losing edit of a conflict; false
    // where the new copy must not go in.
    virtual bool SetAside(const TStorePlace& place, bool exists, bool conflict, TSetAside& aside) = 0;
    // The new copy is not in place: what was set aside goes back.
    virtual void PutBack(const TStorePlace& place, TSetAside& aside) = 0;
    // The new copy is in place: the versions' quota is kept.
    virtual void TrimVersions(const TStorePlace& place, bool existed, const TSetAside& aside) = 0;
    // Waits until the destination has room for the copy.
    virtual void WaitForRoom(const TStorePlace&, std::int64_t /*size*/) {}
    // Puts the copy under its name (a whole copy only ever takes it). Where
    // `placing` is given, the whole copy lies under a temporary name beside
    // it first, `placing` runs once with that name, and only then does the
    // copy take its own, on every road (an empty copy too); where `placing`
    // answers false it does not (a step that tells nothing of its own).
    // `seen`: what lay under the name when the store was decided; anything
    // else there then is never replaced (the step tells so). `sourceLeft`:
    // the source still lies where it was. False where it is not in place.
    virtual bool Put(const TStorePlace& place, const TFileFacts& source, const TFileFacts& seen,
                     const TBeforeNamed& placing, bool& sourceLeft) = 0;
    // The copy as it lies under its temporary name (a name beside its own,
    // as `placing` is given it), before it takes its own; and once it is in
    // place, under its own (also a copy put there ahead of the scan). None
    // where the target cannot look.
    virtual std::optional<TFileFacts> LookAtTemporary(const TStorePlace&, const std::string& /*temporary*/)
    {
        return std::nullopt;
    }
    virtual std::optional<TFileFacts> LookAtPlaced(const TStorePlace&) { return std::nullopt; }
    // Whether the copy (as VerifyCopy names it) still reads as the start of
    // its source, which grew since: an append, not a rewrite. False where
    // the storage cannot read its copy back.
    virtual bool ReadStillStarts(const TStorePlace&, const std::string& /*temporary*/) { return false; }
    // What the copy under way read of its source, where the storage can
    // tell and cannot look at its copy (a server's).
    virtual std::optional<TReadTaken> ReadTaken(const TStorePlace&) { return std::nullopt; }
    // Whether the whole copy, under its temporary name beside the target
    // (empty: under the target's own), reads from the medium as its source,
    // where the task checks; run before the copy takes its name.
    virtual bool VerifyCopy(const TStorePlace&, const std::string& /*temporary*/) { return true; }
    // The copy is in place: what a killed run left beside it may go.
    virtual void Placed(const TStorePlace&) {}
    // Why the file is not stored where no step's line named it: its folder
    // could not be made in this run. Empty otherwise.
    virtual std::string LeftOutReason(const TStorePlace&) const { return {}; }
    // The losing edit of a conflict is kept beside the winner.
    virtual void ConflictKept(const std::string& /*aside*/) {}
    // The journal's intent of a carry, written once the whole copy lies
    // under its temporary name, before it takes its own, and settled once
    // the step is recorded (or not); a storage hands them to the run's
    // index, which keeps the journal.
    virtual void JournalIntent(const TStorePlace&, const TFileFacts& /*source*/, const std::string& /*temporary*/) {}
    virtual void JournalSettle(bool /*recorded*/) {}
};
