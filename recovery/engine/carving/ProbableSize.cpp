/*
 * Works out sizes for finds whose real size is unknown, from the type's default, a custom value or
 * the distance to a later find. The dialog's question and SizeByRule measure distances in the same
 * way, so the user is shown the number the rule will give.
 */
#include "recovery/engine/carving/ProbableSize.h"

#include <limits>

#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/found/FoundObjectStore.h"

namespace recovery {
namespace {

std::optional<std::int64_t> distanceTo(const FoundObject& find, const FoundObject* next)
{
    // Only a find at a higher offset counts, so a distance is always above 0.
    if (!next || next->offset <= find.offset) return std::nullopt;
    return next->offset - find.offset;
}

}  // namespace

std::int64_t DefaultSizeBytes(const CFileType& type)
{
    return std::int64_t{type.DefaultSizeKb()} * 1024;
}

ProbableSizeQuestion MakeProbableSizeQuestion(const FoundObject& find, const FoundObjectStore& store,
                                              const CFileTypeDB& types)
{
    ProbableSizeQuestion question;
    question.offset = find.offset;
    question.size = find.size;
    question.name = find.name;
    question.deleted = find.Is(found_flags::kDeleted);
    if (const CFileType* type = types.TypeOf(find)) {
        auto lock = types.LockShared();
        question.typeName = type->GetDisplayName();
        question.defaultSizeBytes = DefaultSizeBytes(*type);
    } else {
        // A type the database does not know is named as the desktop names it.
        GetFoundObjectTypeName(find, question.typeName);
    }
    question.distanceToNext = distanceTo(find, store.FindNextByOffset(find.offset));
    question.distanceToNextOfType = distanceTo(find, store.FindNextOfSameType(find));
    return question;
}

std::optional<std::int64_t> SizeByRule(SizeRule rule, const FoundObject& find, const FoundObjectStore& store,
                                       std::optional<std::int64_t> typeDefaultBytes, std::int64_t customBytes)
{
    // Stays empty for the default rule, for no rule and when no later find exists; all of these
    // end in the type's default.
    std::optional<std::int64_t> distance;
    switch (rule) {
    case SizeRule::Custom:
        return customBytes;
    case SizeRule::DistanceToNext:
        distance = distanceTo(find, store.FindNextByOffset(find.offset));
        break;
    case SizeRule::DistanceToNextOfType:
        distance = distanceTo(find, store.FindNextOfSameType(find));
        break;
    case SizeRule::TypeDefault:
    case SizeRule::None:
        break;
    }
    if (distance) return distance;
    return typeDefaultBytes;
}

std::int32_t CustomSizeKb(std::uint64_t bytes)
{
    // 1024 bytes give 1 and 1025 give 2. The remainder is tested apart because adding 1023 first
    // could wrap for a huge size. Results above 2147483647 are capped.
    const std::uint64_t kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(kb, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace recovery
