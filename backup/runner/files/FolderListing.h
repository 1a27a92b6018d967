#pragma once

// A folder's listing as the scan and its helpers take it: its files and
// subfolders with what the listing says of each, sorted apart in one read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/model/FileUtils.h"
#include "platform/files/DirectoryListing.h"

// What a scan's listing says of one file or folder.
using TDirEntry = platform::files::DirectoryEntry;

// An entry the folder's listing names but whose status cannot be read (the
// folder lost its search rights, say); its kind as far as the listing tells.
struct TUnreadableEntry {
    enum class Kind { File, Folder, Unknown };
    std::string name;
    Kind kind = Kind::Unknown;
    std::error_code error;
};

// A folder's entries as the scan takes them. `error` is set when the folder
// could not be listed (or its listing broke off); that is never an empty folder.
struct TFolderEntries {
    std::vector<TDirEntry> files;
    std::vector<TDirEntry> folders;
    std::error_code error;
    // Entries listed but not to be looked at: never taken for absent ones.
    std::vector<TUnreadableEntry> unreadable;
    // When read ahead: one per file, what is stored for it (Exists false
    // when nothing is); empty when nobody looked.
    std::vector<TFileFacts> targets;
    // When read ahead: one per file, its full path, made beside the scan
    // (which uses every path it lists).
    std::vector<std::string> paths;
};

// Fills `entries.targets` for the listed files of a folder whose files are
// stored in `destinationFolder` (none is there while it is not made yet);
// leaves it empty where it cannot look.
using TTargetLook = std::function<void(const std::string& destinationFolder, TFolderEntries& entries)>;

// How the scan lists a folder; tests put failures in through it.
using TFolderLister = std::function<TFolderEntries(const std::string& folder, std::uint32_t wantedAttributes)>;

// The system's listing.
TFolderEntries ListFolder(const std::string& folder, std::uint32_t wantedAttributes);

// The folder opens for listing; the reason in `error` when it does not.
bool CanListFolder(const std::string& folder, std::error_code* error = nullptr);

// folder + name, with a "/" between them unless the folder ends in one.
std::string JoinPath(std::string_view folder, std::string_view name);
