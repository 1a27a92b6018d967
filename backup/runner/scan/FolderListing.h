#pragma once

// How the scan lists a folder: one read of it, sorted into files and
// folders, each looked at once relative to the open folder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypesFilters.h"

// A folder's entries as the scan takes them. `error` is set when the folder
// could not be listed (or its listing broke off); that is never an empty folder.
struct TFolderEntries {
    std::vector<TDirEntry> files;
    std::vector<TDirEntry> folders;
    std::error_code error;
    // When read ahead: one per file, what is stored for it (Exists false
    // when nothing is); empty when nobody looked.
    std::vector<TFileFacts> targets;
    // When read ahead: one per file, its full path, made beside the scan
    // (which uses every path it lists).
    std::vector<std::string> paths;
};

// A folder the scan will visit, read ahead of it: its path, and where its
// files are stored (empty: no look at them).
struct TReadAheadFolder {
    std::string source;
    std::string destination;
};

// How the scan lists a folder; tests put failures in through it.
using TFolderLister = std::function<TFolderEntries(const std::string& folder, std::uint32_t wantedAttributes)>;

// The system's listing.
TFolderEntries ListFolder(const std::string& folder, std::uint32_t wantedAttributes);

// The folder opens for listing; the reason in `error` when it does not.
bool CanListFolder(const std::string& folder, std::error_code* error = nullptr);

// folder + name, with a "/" between them unless the folder ends in one.
std::string JoinPath(std::string_view folder, std::string_view name);
