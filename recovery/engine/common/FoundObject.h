#pragma once

// Everything the engine finds on a volume: a file or folder of a file-system
// reader, a file found by its signature, a synthetic folder, or the root item
// of a volume. A flat record, copied as a whole.

#include <cstdint>
#include <string>

namespace recovery {

class CVolume;

namespace found_flags {
inline constexpr std::uint16_t kDeleted = 0x1;
inline constexpr std::uint16_t kFolder = 0x2;
inline constexpr std::uint16_t kLeadsToDeleted = 0x10;  // a folder with deleted objects below it
inline constexpr std::uint16_t kOwnedName = 0x80;
inline constexpr std::uint16_t kChecked = 0x100;         // ticked in the views
inline constexpr std::uint16_t kRawFind = 0x1000;        // data starts at the offset, read as raw sectors
inline constexpr std::uint16_t kConfirmed = 0x2000;      // the sector search found something at its offset
inline constexpr std::uint16_t kVolumeItem = 0x4000;     // the root item of a volume; no store owns it
}  // namespace found_flags

namespace found_ids {
inline constexpr std::int32_t kParentOfVolumeItems = -12;
inline constexpr std::int32_t kParentOfLostFolders = -18;
inline constexpr std::int32_t kParentOfGroupFolders = -19;
}  // namespace found_ids

// A tree view's item: a number the view hands out once and looks up in its
// own map, so one left behind by a rebuild or another view finds nothing.
using TreeItemHandle = std::uint64_t;

struct FoundObject {
    std::uint16_t flags = 0;
    std::int64_t offset = 0;     // byte offset of the data within the volume
    std::int64_t size = -1;      // -1: unknown
    std::int32_t id = 0;         // FAT first cluster, NTFS record number, negative for synthetic items
    std::int32_t parentId = 0;
    std::int16_t typeId = 0;     // 0 until known, -1 for synthetic folders, a partition type for volumes
    std::uint16_t attributes = 0;
    std::uint64_t created = 0;   // FILETIMEs
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::string name;            // UTF-8; empty: no name
    CVolume* volume = nullptr;   // a volume item's volume (the item is the volume's own root object)
    std::int32_t unused = 0;
    std::int32_t checkedBelow = 0;  // views: checked objects below a folder
    TreeItemHandle treeItem = 0;    // views: their tree item (0: none)
    std::int64_t firstCluster = 0;  // first cluster or LCN

    bool Is(std::uint16_t flag) const { return (flags & flag) != 0; }
    bool IsFolder() const { return Is(found_flags::kFolder); }

    // Identifiers, flags, offset, attributes, type, times and first cluster 0,
    // size -1, no name and no volume.
    void Reset();
};

inline void FoundObject::Reset()
{
    id = 0;
    parentId = 0;
    flags = 0;
    offset = 0;
    attributes = 0;
    typeId = 0;
    created = modified = accessed = 0;
    firstCluster = 0;
    size = -1;
    name.clear();
    volume = nullptr;
}

}  // namespace recovery
