#include "backup/model/TaskTypesSourceFolders.h"

#include <algorithm>

#include "backup/model/IniFile.h"

TSourceFolder& TSourceFoldersList::Add(std::string folder, bool includeSubfolders)
{
    TSourceFolder& item = items_.emplace_back();
    item.Folder = std::move(folder);
    item.IncludeSubfolders = includeSubfolders;
    return item;
}

void TSourceFoldersList::Delete(std::size_t i)
{
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TSourceFoldersList::HasFolders() const
{
    return std::any_of(items_.begin(), items_.end(), [](const TSourceFolder& f) {
        return !trimText(f.Folder).empty();
    });
}
