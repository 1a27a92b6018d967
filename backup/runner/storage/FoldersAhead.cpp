// The destination folders made ahead of the scan, and where it will go.

#include "backup/runner/storage/FoldersAhead.h"

#include "backup/runner/files/PathHelpers.h"

using namespace localstorage;

void TFoldersAhead::Visited(std::vector<std::string> folders)
{
    for (std::string& folder : folders) foldersVisited_.insert(std::move(folder));
}

bool TFoldersAhead::TakeVisited(const std::string& sourceFolder)
{
    return foldersVisited_.erase(sourceFolder) > 0;
}

void TFoldersAhead::Made(const std::string& folder, bool isNew, std::vector<std::string> above)
{
    for (std::string& parent : above) foldersMadeAhead_.emplace(std::move(parent), false);
    if (isNew) {
        newFoldersAhead_.insert(WithTrailingSlash(folder));
        foldersMadeAhead_.emplace(WithTrailingSlash(folder), true);
    }
}

std::optional<bool> TFoldersAhead::Arrive(std::string_view file)
{
    if (foldersMadeAhead_.empty()) return std::nullopt;
    // Looked up without building a string: most files are in folders not made ahead.
    const auto it = foldersMadeAhead_.find(FolderPartOf(file));
    if (it == foldersMadeAhead_.end()) return std::nullopt;
    const bool looksCopied = it->second;
    foldersMadeAhead_.erase(it);
    return looksCopied;
}

bool TFoldersAhead::TakeNew(const std::string& folder)
{
    return newFoldersAhead_.erase(folder) > 0;
}
