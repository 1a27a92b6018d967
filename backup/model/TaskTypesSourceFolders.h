#pragma once

// A task's source folders: the folder as the user wrote it (it may hold task
// variables), its expanded form for the current run, and whether its
// subfolders are copied too.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/ExpandedPath.h"

class TSafeRegistry;

struct TSourceFolder {
    std::string Folder;
    TExpandedPath FolderExpanded;  // ends in "/"; never stored
    bool IncludeSubfolders = true;

    // Writes "Folder" and "IncludeSubfolders" under the key, which is made
    // when missing. Failures are ignored; no key is left open.
    void SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const;
    // Reads them from the key without making it: a missing folder reads as
    // empty, a missing switch as set.
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
};

// Ordered; the position of a folder is its source index everywhere.
class TSourceFoldersList {
public:
    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    TSourceFolder& operator[](std::size_t i) { return items_[i]; }
    const TSourceFolder& operator[](std::size_t i) const { return items_[i]; }
    TSourceFolder& Add(std::string folder, bool includeSubfolders = true);
    TSourceFolder& Add(TSourceFolder folder);
    void Delete(std::size_t i);
    void Clear() { items_.clear(); }

    // At least one folder is more than blanks.
    bool HasFolders() const;

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<TSourceFolder> items_;
};
