/*
 * Walks a task's folders through its filters and collects rows, totals and errors for a reader on
 * another thread. The snapshot is taken before the walk starts; Run then goes root by root, and
 * Process recurses through each. All results gather in one pending batch behind a mutex, which
 * Take empties or copies. The lock is held just for these short updates, never while a folder is
 * listed or a filter tested, so the reader does not wait for the disk.
 */
#include "backup/ui/taskprop/TaskPropFiltersTestWalk.h"

#include <utility>

#include "backup/model/TaskTypes.h"
#include "backup/runner/scan/SourceScan.h"

// Source folders come first, and a synchronisation adds its destination as the last root. That
// root borrows the subfolder setting of source 0: with source 0 set to false, the destination is
// not descended into either. Without any source it counts as true.
TFiltersTestSnapshot TFiltersTestSnapshot::Of(const TTask& task)
{
    TFiltersTestSnapshot snapshot;
    const int count = task.GetSourceFoldersCount();
    for (int i = 0; i < count; ++i)
        snapshot.Roots.push_back({task.GetSourceFolder(i), task.GetSourceIncludeSubfolders(i), ftoSource});
    if (task.TaskAction == taSynchronize)
        snapshot.Roots.push_back(
            {task.GetDestinationFolder(-1), count > 0 ? task.GetSourceIncludeSubfolders(0) : true, ftoDestination});
    snapshot.Filters = task.Filters.Copy();
    snapshot.IndexFileName = task.GetIndexFileName();
    snapshot.Selection = TScanSelection::Of(task);
    return snapshot;
}

TFiltersTestWalk::TFiltersTestWalk(TFiltersTestSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

void TFiltersTestWalk::Run(std::stop_token stop)
{
    try {
        for (const TFiltersTestRoot& root : snapshot_.Roots) {
            if (stop.stop_requested()) break;
            Process(root.Folder, root.Origin, root.IncludeSubfolders, stop);
        }
    } catch (const TFilterError& error) {
        // A malformed wildcard: the run would stop here too.
        const std::lock_guard lock(mutex_);
        pending_.Errors.push_back(error.what());
    }
    // Reached after a full walk, a stop and a filter error alike, because the reader goes on
    // polling until it sees Done. The lock in the catch block has been released by then; the mutex
    // cannot be taken twice by one thread.
    const std::lock_guard lock(mutex_);
    pending_.Done = true;
}

TFiltersTestWalk::Batch TFiltersTestWalk::Take()
{
    const std::lock_guard lock(mutex_);
    Batch batch;
    // Rows and errors are moved out, so each is delivered once, while the totals keep running.
    // After 5 files and then 3 more, the second Take returns 3 rows and a file count of 8.
    batch.Rows = std::exchange(pending_.Rows, {});
    batch.Errors = std::exchange(pending_.Errors, {});
    batch.Totals = pending_.Totals;
    batch.Current = pending_.Current;
    batch.Done = pending_.Done;
    return batch;
}

bool TFiltersTestWalk::proceed(const std::stop_token& stop)
{
    // The hook runs before the test, so a stop requested while it holds the walk takes effect at
    // this same entry.
    if (EntryHook) EntryHook(stop);
    return !stop.stop_requested();
}

void TFiltersTestWalk::setCurrent(std::string path)
{
    const std::lock_guard lock(mutex_);
    pending_.Current = std::move(path);
}

void TFiltersTestWalk::ProcessFile(std::string path, TFiltersTestOrigin origin, std::uint64_t lastWriteTime,
                                   std::uint64_t size)
{
    // Totals and row change under one lock, so a batch never counts a file whose row is missing.
    const std::lock_guard lock(mutex_);
    pending_.Totals.Size += size;
    ++pending_.Totals.Files;
    pending_.Rows.push_back({std::move(path), origin, false, size, lastWriteTime});
}

void TFiltersTestWalk::ProcessFolder(std::string path, TFiltersTestOrigin origin, std::uint64_t lastWriteTime)
{
    const std::lock_guard lock(mutex_);
    pending_.Rows.push_back({std::move(path), origin, true, 0, lastWriteTime});
}

void TFiltersTestWalk::countFolder()
{
    const std::lock_guard lock(mutex_);
    ++pending_.Totals.Folders;
}

void TFiltersTestWalk::Process(const std::string& folder, TFiltersTestOrigin origin, bool includeSubfolders,
                               const std::stop_token& stop)
{
    if (stop.stop_requested()) return;
    const TTaskFiltersList& filters = snapshot_.Filters;
    const TScanSelection& selection = snapshot_.Selection;
    // The run's listing: regular files and links to them, folders that are no links.
    const TFolderEntries entries = ListFolder(folder, filters.WantedAttributes());
    // An error does not end the visit: whatever entries the listing did return are still gone
    // through below.
    if (entries.error) {
        const std::lock_guard lock(mutex_);
        pending_.Errors.push_back(UnreadableFolderText(folder, entries.error));
    }

    const bool skipDated = selection.SkipsDatedIn(folder);
    bool listed = false;
    for (const TDirEntry& entry : entries.files) {
        if (!proceed(stop)) return;
        const bool included = !selection.IsLeftOutTemporary(entry)
                              && filters.IsIncluded(folder, entry, snapshot_.IndexFileName, skipDated);
        std::string path = JoinPath(folder, entry.name);
        // The path is published before a rejected file is skipped, so the display moves on even
        // where nothing matches.
        setCurrent(path);
        if (!included) continue;
        ProcessFile(std::move(path), origin, entry.lastWriteTime, entry.size);
        listed = true;
    }
    // Counted once per folder, and only for files directly in it: three matching files add 1, a
    // folder with matches only further down adds 0.
    if (listed) countFolder();

    if (!includeSubfolders) return;
    for (const TDirEntry& entry : entries.folders) {
        if (!proceed(stop)) return;
        const std::string path = JoinPath(folder, entry.name);
        if (selection.IsArchiveFolder(path)) continue;
        setCurrent(path + "/");
        // A folder the filters reject is not entered, as in a run.
        if (!filters.IsIncluded(folder, entry, snapshot_.IndexFileName, skipDated)) continue;
        // The slash goes on the row's path only; the recursion gets the plain path, to which
        // JoinPath adds names.
        if (filters.IncludeEmptyFolders()) ProcessFolder(path + "/", origin, entry.lastWriteTime);
        Process(path, origin, true, stop);
    }
}
