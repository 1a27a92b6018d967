#pragma once

// What a synchronise run's first pass listed of each source folder, kept
// for the way back: its look at the source side takes a file's size and
// dates from there instead of reading them again. The first pass writes
// only on the destination side, so what it listed of the source stands.

#include <string>
#include <unordered_map>
#include <vector>

#include "backup/model/FileUtils.h"
#include "platform/files/DirectoryListing.h"

struct TFolderEntries;

class TListedFacts {
public:
    // The folder's regular files as listed (none of a listing that broke
    // off), taken over once the scan is done with them. Those the run
    // itself changes while it goes (its index and journal, unfinished
    // copies) the scan never judges.
    void Keep(const std::string& folder, std::vector<platform::files::DirectoryEntry>&& files, bool broke);
    // Sets `entries.targets` to what the folder held of each of its files,
    // as a look at them would give it; false, with nothing set, unless
    // every one of them was listed there. Called on the helpers, each
    // folder once at most.
    bool Fill(const std::string& folder, TFolderEntries& entries) const;
    bool Empty() const { return folders_.empty(); }
    void Clear() { folders_.clear(); }

private:
    // By folder ("/" at its end), in the order listed.
    std::unordered_map<std::string, std::vector<platform::files::DirectoryEntry>> folders_;
};
