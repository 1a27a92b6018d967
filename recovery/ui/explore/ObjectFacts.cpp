/*
 * Turns a found object into display texts. ReadFoundObject takes a copy of the object out of its
 * store under the lock, and ObjectFacts::Of formats an object into strings, using the volume for
 * the path and the type database for the type.
 */
#include "recovery/ui/explore/ObjectFacts.h"

#include "platform/core/TextEncoding.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/found/FoundObjectStore.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"

namespace recovery::ui {
namespace {

constexpr int kUnknownId = 57116;

std::string timeText(std::uint64_t fileTime)
{
    return fileTime == 0 ? GetTranslatedString(kUnknownId) : FormatFileTimeLocal(&fileTime);
}

int iconOf(const FoundObject& object)
{
    // Live file 0, deleted file 1, live folder 2, deleted folder 6.
    const bool deleted = object.Is(found_flags::kDeleted);
    if (object.IsFolder()) return deleted ? 6 : 2;
    return deleted ? 1 : 0;
}

}  // namespace

std::int64_t SizeOnDisk(std::int64_t size, std::int64_t clusterSize)
{
    // With 4096-byte clusters, 8192 stays as it is, while 5000 gives (1 + 1) * 4096 = 8192.
    // Division truncates towards zero, so -1 gives (0 + 1) * 4096.
    if (clusterSize <= 0 || size % clusterSize == 0) return size;
    return (size / clusterSize + 1) * clusterSize;
}

std::optional<FoundObject> ReadFoundObject(const FoundObjectHandle& handle)
{
    if (!handle.object || !handle.volume) return std::nullopt;
    const auto lock = handle.volume->store.LockShared();
    // The generation is compared under the lock and before the object is touched: after a clear
    // the pointer may no longer lead to an object.
    if (handle.volume->store.GenerationWhileLocked() != handle.generation) return std::nullopt;
    return *handle.object;
}

ObjectFacts ObjectFacts::Of(const FoundObject& object, const CVolume* volume, std::int64_t clusterSize,
                            const CFileTypeDB* types, TypeRule rule)
{
    ObjectFacts facts;
    facts.icon = iconOf(object);
    facts.status = object.Is(found_flags::kDeleted) ? "Deleted" : "Live";
    facts.id = std::to_string(object.id);
    facts.parentId = std::to_string(object.parentId);
    facts.name = platform::escapeForOneLine(object.name);

    // The type as the files list names it.
    GetFoundObjectTypeName(object, facts.type, types);
    if (rule == TypeRule::Dialog && !object.IsFolder()) {
        // A known type is one the database finds by id or by the name's extension.
        if (const CFileType* type = types ? types->TypeOf(object) : nullptr) {
            auto lock = types->LockShared();
            facts.signature = type->GetDisplayName();
        }
    }

    if (volume) facts.location = platform::escapeForOneLine(volume->GetObjectPath(object));
    // Folders show zeros whatever their record holds for offset and size.
    if (object.IsFolder()) {
        facts.offset = facts.size = facts.sizeOnDisk = "0";
    } else {
        facts.offset = std::to_string(object.offset);
        facts.size = std::to_string(object.size);
        facts.sizeOnDisk = std::to_string(SizeOnDisk(object.size, clusterSize));
    }
    facts.created = timeText(object.created);
    facts.modified = timeText(object.modified);
    facts.accessed = timeText(object.accessed);
    return facts;
}

}  // namespace recovery::ui
