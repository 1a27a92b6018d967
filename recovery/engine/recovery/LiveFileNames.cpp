#include "recovery/engine/recovery/LiveFileNames.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {

bool IsLiveFile(const FoundObject& object)
{
    return !object.Is(found_flags::kDeleted) && !object.Is(found_flags::kRawFind);
}

std::string DestinationFolderOf(const std::string& sourcePath)
{
    return sourcePath.starts_with('/') ? sourcePath.substr(1) : sourcePath;
}

void LiveFileNames::Clear()
{
    names_.clear();
    gathered_ = false;
}

bool LiveFileNames::Taken(CVolume& volume, bool keepFolders, const std::string& relative, const std::string& name)
{
    if (!gathered_) gather(volume, keepFolders);
    const auto names = names_.find(relative);
    return names != names_.end() && names->second.contains(name);
}

void LiveFileNames::gather(CVolume& volume, bool keepFolders)
{
    gathered_ = true;
    // A folder made again over a deleted one of its name, or every
    // folder when the structure is not kept, shares its destination:
    // the names are gathered by where the files go, not by source folder.
    std::map<std::int32_t, std::pair<const FoundObject*, std::vector<std::string>>> byParent;
    {
        auto lock = volume.store.LockShared();
        for (std::size_t i = 0; i < volume.store.CountWhileLocked(); ++i) {
            const FoundObject* object = volume.store.AtWhileLocked(i);
            if (!object || object->IsFolder() || object->Is(found_flags::kVolumeItem) || !IsLiveFile(*object)) continue;
            auto& [first, names] = byParent[object->parentId];
            if (!first) first = object;
            names.push_back(SafeFileName(object->name));
        }
    }
    for (auto& [parent, files] : byParent) {
        const std::string folder = keepFolders ? DestinationFolderOf(volume.GetObjectPath(*files.first)) : "";
        names_[folder].insert(files.second.begin(), files.second.end());
    }
}

}  // namespace recovery
