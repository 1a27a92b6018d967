#pragma once

// What a synchronise run's first pass listed of each source folder, kept
// for the way back: its look at the source side takes a file's size and
// dates from there instead of reading them again. The first pass writes
// only on the destination side, so what it listed of the source stands.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/model/FileUtils.h"

struct TFolderEntries;

class TListedFacts {
public:
    // The folder's regular files as listed (none of a listing that broke
    // off). Those the run itself changes while it goes (its index and
    // journal, unfinished copies) the scan never judges.
    void Keep(const std::string& folder, const TFolderEntries& entries);
    // Sets `entries.targets` to what the folder held of each of its files,
    // as a look at them would give it; false, with nothing set, unless
    // every one of them was listed there.
    bool Fill(const std::string& folder, TFolderEntries& entries) const;
    bool Empty() const { return folders_.empty(); }
    void Clear() { folders_.clear(); }

private:
    struct File {
        std::string name;
        std::int64_t size;
        std::int64_t writeTime;  // nanoseconds since 1970
    };
    // By folder ("/" at its end), each folder's files sorted by name.
    std::unordered_map<std::string, std::vector<File>> folders_;
};
