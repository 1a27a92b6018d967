#pragma once

// What a run records in an index, written beside the index file
// the moment it is recorded, so that a run killed before it saves its index
// loses none of it: the next run takes the journal into the index it loads,
// saves that, and only then lets the journal go.
//
// A step that puts a copy in place first writes its intent: the entry it
// will record, the copy (path, size, time) that proves it was placed, and
// the temporary name the whole copy lies under until it takes its own;
// once the copy has taken its name, a record says so. An intent no later
// record settles is taken where that copy is found, or where it took its
// name: said so, or its temporary name gone (a copy gone since was deleted
// by the user).
//
// The records of a process that was killed are in the file system's cache,
// so they count whole. After a restart (a power cut) the cache may have
// lost the copies they speak of while keeping the records: only those
// followed by a checkpoint, written once what they describe was flushed,
// count then, and the rest only where what they describe is found on the
// disk. A flush that failed writes a void: what was noted since the last
// checkpoint never counts. Each run begins its part of the journal with the
// boot's identity and the identity of its task and index, so a part of
// another boot is told from its own, and one of another task or index is
// not taken at all. A journal of the task's index as it was before, whose
// every record the index in place holds, is one a run saved that index for
// and was stopped before it let the journal go: it says nothing new.
//
// File: the header, then records of a 32-bit size, a type, the payload and
// the CRC-32 of type and payload (little-endian). Damaged bytes are passed
// over to the next whole record. Names are relative to the folder the
// journal lies in, as in the index file (StoredIndexName).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backup/runner/index/IndexList.h"
#include "platform/core/UniqueFd.h"

// Whose journal it is: the task, and the index file (as it was on the disk)
// whose changes it records.
struct TJournalOwner {
    std::string task;
    std::string index;
    bool operator==(const TJournalOwner&) const = default;
};

// How a replay looks at the disk. `found`: whether the file an unconfirmed
// record or an intent speaks of is there as it says, with these facts or
// (none) gone.
struct TJournalLook {
    std::function<bool(std::string_view path, const TIndexFacts* facts)> found;
};

// What a replay took and what it could not.
struct TJournalReplay {
    std::size_t taken = 0;        // entries set or removed
    std::size_t damagedBytes = 0; // passed over as damage
    std::size_t cutBytes = 0;     // at its end, no whole record: a record cut short
    // Not one whole part in it (empty, or its header alone): every journal
    // is written with its first part's start in one piece, so it was cut.
    bool cut = false;
    std::size_t unconfirmed = 0;  // records not taken: unflushed, or intents whose copy is not there
    bool foreign = false;         // another task's, or another index's the list does not hold: nothing taken
    // Of the task's index as it was before, and the list already holds all
    // it says: nothing taken, nothing lost.
    bool superseded = false;
    // The file could not be read to its end (the system's error): nothing
    // was taken, and what it holds is unknown.
    int readError = 0;
};

class TIndexJournal {
public:
    // The identity of the running boot; empty where the system tells none
    // (its records then count only up to a checkpoint).
    static std::string BootId();

    // Takes the journal's records into the list, in order. One of the
    // owner's task but of another index is held against the list instead:
    // superseded where the list holds all of it, foreign where not.
    // `root`: the folder its names are relative to.
    static TJournalReplay Replay(int fd, TIndexList& list, std::string_view bootId, const TJournalOwner& owner,
                                 const TJournalLook& look, std::string_view root = {});

    // Starts a part of the journal in the file opened for appending: the
    // header where it is empty, then the boot's and the owner's identity.
    // Good() tells whether that could be written, Error() why not.
    TIndexJournal(platform::UniqueFd fd, std::string_view bootId, const TJournalOwner& owner,
                  std::string_view root = {});
    bool Good() const { return error_ == 0; }
    int Error() const { return error_; }

    // The entry as it is now (appended or changed); its removal.
    bool Note(const TIndexFileItem& item);
    bool NoteRemoved(std::string_view name);
    // The entry a step records once the copy at `placed` (with the facts
    // given) has taken its name, from `temporary` where it lies whole now
    // (empty: none).
    bool NoteIntent(const TIndexFileItem& item, std::string_view placed, const TIndexFacts& placedFacts,
                    std::string_view temporary = {});
    // The step of that entry's intent placed nothing.
    bool NoteWithdrawn(std::string_view name);
    // The copy of that entry's intent has just taken its name.
    bool NotePlaced(std::string_view name);
    // Everything noted so far describes copies that are on the disk.
    bool Checkpoint();
    // What was noted since the last checkpoint may not be on the disk.
    bool Void();
    // Entries noted.
    std::size_t Noted() const { return noted_; }

private:
    bool append(char type, std::string_view payload);

    std::string stored(std::string_view name) const { return StoredIndexName(name, root_); }

    platform::UniqueFd fd_;
    std::string root_;
    int error_ = 0;
    std::size_t noted_ = 0;
    bool started_ = false;  // the header is written
};
