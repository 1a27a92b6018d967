#pragma once

// What the run's index needs of the storage it records: flushing what the
// run stored, and moving the index file between the storage and the run's
// work folder. Nothing else of the index lives in a storage.

#include <string>

#include "backup/runner/index/IndexList.h"

// Whether a run holds a side for itself.
enum class TSideHold {
    Held,
    HeldElsewhere,  // another run holds it
    Unheld,         // no lock could be made there (a folder not there yet, or one that refuses it)
};

// How a flush of what the run stored ended.
enum class TStoredFlush {
    Nothing,  // nothing was stored since the last flush
    Flushed,
    Lost,     // a flush failed, now or earlier in the run: what it held may not be on the disk
};

class TIndexStore {
public:
    virtual ~TIndexStore() = default;

    // What the run stored on that side reaches the disk (a storage that
    // cannot tell has nothing to flush).
    virtual TStoredFlush FlushStored(TIndexSide side) = 0;
    // The same for a journal's checkpoint, which an index record makes: what
    // the journals' records describe (what the run placed) reaches the disk,
    // without waiting for work still under way on helpers that no record
    // describes (a later flush takes that).
    virtual TStoredFlush FlushPlaced(TIndexSide side) { return FlushStored(side); }
    // The side's index file where it can be read: `path`, in, its path in
    // the work folder; out, the local path to read.
    virtual bool FetchIndexFile(const std::string& name, std::string& path, TIndexSide side) = 0;
    // Where the index file is written before StoreIndexFile takes it.
    virtual bool PrepareIndexUpload(const std::string& name, std::string& path, TIndexSide side) = 0;
    virtual bool StoreIndexFile(const std::string& indexFile, TIndexSide side) = 0;
    virtual bool DeleteIndexFile(TIndexSide side) = 0;
    // The folder the side's index file lies in, which the names it holds
    // are relative to; empty: names are kept whole.
    virtual std::string IndexRoot(TIndexSide /*side*/) const { return {}; }
    // A lock beside the side's index, held until the storage goes: a run of
    // the same task in another process cannot take it meanwhile.
    virtual TSideHold HoldSide(TIndexSide /*side*/) { return TSideHold::Unheld; }
    // The run has ended: the sides it held are let go.
    virtual void LetGoSides() {}
    // The side's index file is whole where it lies: what killed runs left
    // of copies of it beside it can go.
    virtual void RemoveIndexLeftovers(TIndexSide /*side*/) {}
};
