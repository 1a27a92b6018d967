#pragma once

// The file types and groups the database builds on a first start. The types
// are data: one row per type, its signatures written as text
// ("D 0 = 52 49 46 46 and E 8 = \"WAVEfmt\" or ..."), turned into records in
// row order, which is the order the search tests them.

#include <cstdint>
#include <span>
#include <string_view>

namespace recovery {

class CSignature;
class CFileType;

struct BuiltInGroup {
    std::int32_t groupId;
    std::string_view name;
    std::uint32_t sizeKb;
    std::int32_t parentGroupId;  // 0: none
};

struct BuiltInType {
    std::int32_t typeId;
    std::int32_t groupId;
    std::uint32_t sizeKb;
    std::string_view fullName;
    std::string_view namePrefix;
    std::string_view extensions;
    // Signatures joined by "or", elements by "and"; each element is its kind
    // (B, W, D, Q, WR, E, Ti, Tc), its offset, "=" and its data as hex bytes
    // or quoted text, in the order the bytes occur in the data. Empty: none.
    std::string_view signatures;
};

inline constexpr std::int32_t kSystemTypesGroupId = -16;

std::span<const BuiltInGroup> BuiltInGroups();
std::span<const BuiltInType> BuiltInTypes();

// Adds the signatures written in the notation above to the type; throws
// std::invalid_argument when the text is not in that notation.
void AddSignaturesFromText(CFileType& type, std::string_view signatures);

}  // namespace recovery
