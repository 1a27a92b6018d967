#pragma once

// What a scan of a task takes besides its filters: the run's own dated
// copies are passed over where they lie beside the files it copied (a
// destination inside a source), and the archive
// folders of old versions and moved obsolete files are never entered when
// they lie inside a source. One rule for the run and for the filter test.

#include <string>
#include <string_view>
#include <vector>

#include "backup/model/TaskTypesFilters.h"

class TTask;

struct TScanSelection {
    // Where the task keeps dated copies beside the files it copies: its
    // destination root, ending in "/"; empty otherwise.
    std::string DatedBeside;
    std::vector<std::string> ArchiveFolders;  // each ending in "/"

    // Read from the task on the thread that owns it.
    static TScanSelection Of(const TTask& task);

    // Whether the folder is an archive folder or one above it; compared by
    // whole components: "/src/Arc" does not stand for "/src/Archive".
    bool IsArchiveFolder(const std::string& folder) const;
    // Whether names like dated copies are passed over in the folder: only
    // there can they be the run's own; elsewhere they are a user's files.
    bool SkipsDatedIn(std::string_view folder) const;
    // A file left out by its name alone, whatever the filters say: an
    // unfinished copy of the program's own (its name carries the mark only
    // the program writes). A user's file of the same shape is taken.
    static bool IsLeftOutTemporary(const TDirEntry& entry);
};
