#pragma once

// Temporary copies of a stored file that a crashed run left beside it. The
// folder is listed once while the run stores into it; a folder the run made
// itself holds none.

#include <functional>
#include <string>
#include <vector>

#include "backup/runner/FoldersAhead.h"

class TCopyLeftovers {
public:
    explicit TCopyLeftovers(TFoldersAhead& ahead) : ahead_(ahead) {}

    // The run has just made the folder: nothing in it to list.
    void FolderMade(const std::string& folder);
    // Removes the leftovers of the file just stored. A name of that shape
    // that `stored` knows (the index holds it) was stored as a file of its
    // own (a user's file may be named so), and is no leftover.
    void Remove(const std::string& file, const std::function<bool(const std::string&)>& stored);

private:
    TFoldersAhead& ahead_;
    std::string folder_;
    std::vector<std::string> names_;
};
