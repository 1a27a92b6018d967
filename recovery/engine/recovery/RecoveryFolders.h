#pragma once

// The destination folders of one recovery run. Each folder below the root is
// walked to once, one component at a time and never through a link
// (OpenOrMakeFolder), and then held open, so that the next file of the same
// folder is made in it straight away: a run of many files costs one open per
// folder instead of a walk from the root per file. A handful of folders stay
// open; one that was let go is walked to again from its nearest open parent,
// and gets the same name, as the rule that chose it sees the same entries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/UniqueFd.h"

namespace recovery {

class RecoveryFolders {
public:
    // The folder for the source folder path `relative` ("a/b/", components
    // made safe by the caller) below `root` (a full path ending in "/"),
    // made where it is missing.
    struct Folder {
        int fd = -1;       // valid until the next call
        std::string path;  // the root and the names the folders got, ending in "/"
    };
    std::optional<Folder> Open(const std::string& root, std::string_view relative, int& error);
    // Lets every folder go (a run's end: no folder of the target stays held).
    void Clear();

private:
    struct Entry {
        platform::UniqueFd fd;
        std::string path;
        std::uint64_t used = 0;
    };
    Entry* find(const std::string& key);
    void makeRoom();

    std::string root_;
    // By source path relative to the root ("" is the root itself).
    std::map<std::string, Entry, std::less<>> open_;
    std::uint64_t clock_ = 0;
};

}  // namespace recovery
