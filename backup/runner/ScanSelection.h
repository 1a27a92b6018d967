#pragma once

// What a scan of a task takes besides its filters: dated copies are passed
// over when the task keeps them beside the files it copies, and the archive
// folders of old versions and moved obsolete files are never entered when
// they lie inside a source. One rule for the run and for the filter test.

#include <string>
#include <vector>

#include "backup/model/TaskTypesFilters.h"

class TTask;

struct TScanSelection {
    bool SkipDated = false;
    // Files named as the run's unfinished copies are taken as any other file
    // where the run can tell its leftovers from them: it never writes into
    // its sources, and the index holds every file it stored (a name the
    // index holds is no leftover). Elsewhere (a synchronise run writes into
    // both sides; a move or a run without index files keeps no record) they
    // are left out, with a warning.
    bool SkipCopyTemporaries = false;
    std::vector<std::string> ArchiveFolders;  // each ending in "/"

    // Read from the task on the thread that owns it.
    static TScanSelection Of(const TTask& task);

    // Whether the folder is an archive folder or one above it; compared by
    // whole components: "/src/Arc" does not stand for "/src/Archive".
    bool IsArchiveFolder(const std::string& folder) const;
    // A file left out by its name alone, whatever the filters say.
    bool IsLeftOutTemporary(const TDirEntry& entry) const;
};
