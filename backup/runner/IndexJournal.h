#pragma once

// What a synchronise run records in an index, written beside the index file
// the moment it is recorded, so that a run killed before it saves its index
// loses none of it: the next run takes the journal into the index it loads,
// saves that, and only then lets the journal go.
//
// The records of a process that was killed are in the file system's cache,
// so they count whole. After a restart (a power cut) the cache may have
// lost the copies they speak of while keeping the records: only those
// followed by a checkpoint, written once what they describe was flushed,
// count then. Each run begins its part of the journal with the boot's
// identity, which tells the two apart.
//
// File: the header, then records of a 32-bit size, a type, the payload and
// the CRC-32 of type and payload (little-endian). A torn or damaged record
// ends the reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/runner/IndexList.h"
#include "platform/core/UniqueFd.h"

class TIndexJournal {
public:
    // The identity of the running boot; empty where the system tells none
    // (its records then count only up to a checkpoint).
    static std::string BootId();

    // Takes the journal's records into the list, in order; how many set or
    // removed an entry.
    static std::size_t Replay(int fd, TIndexList& list, std::string_view bootId);

    // Starts a part of the journal in the file opened for appending: the
    // header where it is empty, then the boot's identity. Good() tells
    // whether that could be written, Error() why not.
    TIndexJournal(platform::UniqueFd fd, std::string_view bootId);
    bool Good() const { return error_ == 0; }
    int Error() const { return error_; }

    // The entry as it is now (appended or changed); its removal.
    bool Note(const TIndexFileItem& item);
    bool NoteRemoved(std::string_view name);
    // Everything noted so far describes copies that are on the disk.
    bool Checkpoint();
    // Entries noted.
    std::size_t Noted() const { return noted_; }

private:
    bool append(char type, std::string_view payload);

    platform::UniqueFd fd_;
    int error_ = 0;
    std::size_t noted_ = 0;
    bool started_ = false;  // the header is written
};
