#pragma once

// The walk over the index entries a backup run did not see (the stored
// files whose source is gone), shared by every storage: the storage tells
// only whether an entry's stored file is there and handles one file.

#include <functional>
#include <string>

#include "backup/model/TaskTypes.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/log/RunContext.h"

class TRunIndex;

enum class TPresence { Absent, Present, Unknown };

struct TObsoleteHandling {
    // Whether the stored file is there; Unknown when that could not be found out.
    std::function<TPresence(const std::string& file)> presence;
    // Deletes or moves aside the file; true when it is gone from its place.
    std::function<bool(const std::string& file)> handle;
};

// Whether the run handles obsolete files at all: a loaded index, a kind
// other than leaving them, and a run that did not change disks (which is
// said) and whose task allows it.
bool ObsoleteFilesHandled(const TTask& task, TRunContext& run, bool indexLoaded);

// The walk over the side's entries of the run's index, whose removals the
// index journals as every other change. Entries outside the root are dropped unread (the index is a file anyone
// with write access to the destination may edit); seen ones stay. An
// unseen entry goes with its stored file, or when its file is not there;
// it stays when the file could not be handled or whether it is there is
// unknown, so that a later run tries again. A stop ends the walk, leaving
// the rest in the index a stopped run writes.
void WalkObsoleteEntries(const TTask& task, TRunContext& run, TRunIndex& index, TIndexSide side,
                         const std::string& root, const TObsoleteHandling& handling);
