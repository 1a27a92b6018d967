/*
 * Keeps a task's source folders in a vector and moves each folder's text and subfolder switch to
 * and from a registry key.
 */
#include "backup/model/TaskTypesSourceFolders.h"

#include <algorithm>

#include "backup/model/IniFile.h"
#include "backup/model/SafeRegistry.h"

void TSourceFolder::SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const
{
    reg.openKey(keyPath, true);
    reg.WriteStringSafe("Folder", Folder);
    reg.WriteBoolSafe("IncludeSubfolders", IncludeSubfolders);
    reg.closeKey();
}

void TSourceFolder::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    reg.openKeyReadOnly(keyPath);
    reg.ReadStringDef("Folder", Folder, "");
    IncludeSubfolders = reg.ReadBoolDef("IncludeSubfolders", true);
    // An expansion held from before the load need not match the Folder just read.
    FolderExpanded.Reset();
    reg.closeKey();
}

TSourceFolder& TSourceFoldersList::Add(std::string folder, bool includeSubfolders)
{
    // The reference points into the vector, so a later Add or Delete can leave it dangling.
    TSourceFolder& item = items_.emplace_back();
    item.Folder = std::move(folder);
    item.IncludeSubfolders = includeSubfolders;
    return item;
}

TSourceFolder& TSourceFoldersList::Add(TSourceFolder folder)
{
    return items_.emplace_back(std::move(folder));
}

void TSourceFoldersList::Delete(std::size_t i)
{
    // An index past the end changes nothing.
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TSourceFoldersList::HasFolders() const
{
    return std::any_of(items_.begin(), items_.end(), [](const TSourceFolder& f) {
        return !trimText(f.Folder).empty();
    });
}
