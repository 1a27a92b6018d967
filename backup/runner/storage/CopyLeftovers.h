#pragma once

// Temporary copies of a stored file that a crashed run left beside it. The
// folder is opened (beneath the root, never through a link) and listed once
// while the run stores into it, and leftovers are removed through that
// descriptor: a folder swapped for a link meanwhile leads nowhere else. A
// folder the run made itself holds none.

#include <functional>
#include <string>
#include <vector>

#include "backup/runner/storage/FoldersAhead.h"
#include "platform/core/UniqueFd.h"

namespace platform::files {
class BeneathRoot;
}

class TCopyLeftovers {
public:
    explicit TCopyLeftovers(TFoldersAhead& ahead) : ahead_(ahead) {}

    // The run has just made the folder: nothing in it to list.
    void FolderMade(const std::string& folder);
    // Removes the leftovers of the file just stored, a file below `root`. A
    // name of that shape that `stored` knows (the index holds it) was stored
    // as a file of its own (a user's file may be named so), and is no leftover.
    void Remove(const std::string& file, const platform::files::BeneathRoot& root,
                const std::function<bool(const std::string&)>& stored);

private:
    TFoldersAhead& ahead_;
    std::string folder_;
    platform::UniqueFd opened_;  // folder_, as it was listed
    std::vector<std::string> names_;
};
