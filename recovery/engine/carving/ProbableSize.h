#pragma once

// Sizes of signature finds, whose real size is unknown: the four rules a
// user picks from, and the question the probable-size dialog shows about a
// find. Recovery and the explore view's Set New Size share them.

#include <cstdint>
#include <optional>

#include "recovery/engine/common/SizeRule.h"
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {

struct FoundObject;
class CFileType;
class CFileTypeDB;
class FoundObjectStore;

// What the dialog shows: the find's type, place, name and condition, the
// type's default size and the distances to the next find of any type and of
// the same type (none when there is no later find).
ProbableSizeQuestion MakeProbableSizeQuestion(const FoundObject& find, const FoundObjectStore& store,
                                              const CFileTypeDB& types);

// The size a rule gives the find: 1 the type's default size, 2 and 3 the
// distance to the next find (of any type, of the same type) or else the
// default size, 4 `customBytes`. Nothing when the rule needs the default size
// and the find's type is unknown.
std::optional<std::int64_t> SizeByRule(SizeRule rule, const FoundObject& find, const FoundObjectStore& store,
                                       std::optional<std::int64_t> typeDefaultBytes, std::int64_t customBytes);

// The type's default size in bytes.
std::int64_t DefaultSizeBytes(const CFileType& type);

// A custom size in bytes as the whole kilobytes a type or the global rule
// keeps, rounded up so that no byte of it is lost.
std::int32_t CustomSizeKb(std::uint64_t bytes);

}  // namespace recovery
