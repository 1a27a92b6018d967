#pragma once

// The walk behind the filter test: the task's source folders (and, for a
// synchronisation, its destination) listed as a run lists them, through the
// task's filters and the run's selection, into rows and running totals.
//
// It runs on a thread of its own and reads only the snapshot it was given,
// never the task, whose dialog keeps changing it meanwhile. Rows reach the
// window in batches: the walk appends under a lock and never waits for the
// reader, which takes what is pending from its own thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/model/TaskTypesFilters.h"
#include "backup/runner/scan/ScanSelection.h"

class TTask;

// Where a row came from; also the index of its picture.
enum TFiltersTestOrigin : int { ftoDestination = 0, ftoSource = 1 };

struct TFiltersTestRoot {
    std::string Folder;
    bool IncludeSubfolders = true;
    TFiltersTestOrigin Origin = ftoSource;
};

// Everything the walk reads, taken on the task's thread.
struct TFiltersTestSnapshot {
    std::vector<TFiltersTestRoot> Roots;
    TTaskFiltersList Filters;
    std::string IndexFileName;
    TScanSelection Selection;

    static TFiltersTestSnapshot Of(const TTask& task);
};

struct TFiltersTestRow {
    std::string Path;  // a folder's ends in "/"
    TFiltersTestOrigin Origin = ftoSource;
    bool Folder = false;
    std::uint64_t Size = 0;
    std::uint64_t LastWriteTime = 0;  // FILETIME
};

struct TFiltersTestTotals {
    std::uint64_t Size = 0;
    std::int32_t Files = 0;
    std::int32_t Folders = 0;  // folders with at least one listed file
    bool operator==(const TFiltersTestTotals&) const = default;
};

class TFiltersTestWalk {
public:
    explicit TFiltersTestWalk(TFiltersTestSnapshot snapshot);

    // Walks every root in order on the calling thread, until the end or
    // until a stop is requested (tested before every entry).
    void Run(std::stop_token stop);

    // Called before every entry; tests hold the walk there.
    std::function<void(const std::stop_token&)> EntryHook;

    // What the walk produced since the last Take, with the totals and the
    // latest path as of the last row.
    struct Batch {
        std::vector<TFiltersTestRow> Rows;
        TFiltersTestTotals Totals;
        std::string Current;
        std::vector<std::string> Errors;  // folders that could not be listed
        bool Done = false;                // the walk has ended
    };
    Batch Take();

private:
    // One root: its files, then (when asked) its subfolders, recursively.
    void Process(const std::string& folder, TFiltersTestOrigin origin, bool includeSubfolders,
                 const std::stop_token& stop);
    void ProcessFile(std::string path, TFiltersTestOrigin origin, std::uint64_t lastWriteTime, std::uint64_t size);
    void ProcessFolder(std::string path, TFiltersTestOrigin origin, std::uint64_t lastWriteTime);
    bool proceed(const std::stop_token& stop);
    void setCurrent(std::string path);
    void countFolder();

    const TFiltersTestSnapshot snapshot_;
    std::mutex mutex_;
    Batch pending_;  // guarded by mutex_
};
