#pragma once

// What the object information pane and the File Information dialog show
// about one found object, as texts, without widgets.

#include <cstdint>
#include <optional>
#include <string>

#include "recovery/engine/common/FoundObject.h"
#include "recovery/ui/explore/ExploreSeams.h"

namespace recovery {
class CFileTypeDB;
class CVolume;
}  // namespace recovery

namespace recovery::ui {

// The size rounded up to whole clusters (signed, so -1 gives one cluster);
// the size itself for a cluster size of 0.
std::int64_t SizeOnDisk(std::int64_t size, std::int64_t clusterSize);

// A copy of the handle's object read under its store's shared lock, or
// nothing when there is none or its store has been cleared since.
std::optional<FoundObject> ReadFoundObject(const FoundObjectHandle& handle);

struct ObjectFacts {
    // The type is named as the files list names it (GetFoundObjectTypeName);
    // the dialog also names a known type's signature.
    enum class TypeRule { Pane, Dialog };

    int icon = 0;  // index in the 32 by 32 image list
    std::string status;
    std::string id;
    std::string parentId;
    std::string name;
    std::string type;
    std::string signature;  // the known type's display name (dialog rule)
    std::string location;
    std::string offset;
    std::string size;
    std::string sizeOnDisk;
    std::string created;
    std::string modified;
    std::string accessed;

    // `volume` gives the location (null: none); `types` the file types
    // (null: none known).
    static ObjectFacts Of(const FoundObject& object, const CVolume* volume, std::int64_t clusterSize,
                          const CFileTypeDB* types, TypeRule rule);
};

}  // namespace recovery::ui
