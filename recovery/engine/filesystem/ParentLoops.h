#pragma once

// Folders whose parent references run in a loop (a damaged disk can make two
// folders each other's parent): a walk up from any of them never reaches the
// root, so a tree built from the parents would hide them and all below them.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace recovery {

// Folder identifier -> its parent's identifier.
using ParentMap = std::unordered_map<std::int32_t, std::int32_t>;

// Each loop of `parents` once, its members in walk order. A walk ends well
// at a parent the map does not hold (the root, a missing folder).
std::vector<std::vector<std::int32_t>> ParentLoops(const ParentMap& parents);

// Where a loop goes: `member` takes `parent` as its parent.
struct LoopPlacement {
    std::int32_t member = 0;
    std::int32_t parent = 0;
    bool operator==(const LoopPlacement&) const = default;
};

// Places each loop, in one pass, under a folder that names one of its
// members (`namedBy`: member -> the folders whose indexes name it, in order
// of preference) and whose own walk up ends outside the loops, counting
// the loops placed before it: a loop named only from inside another follows
// that one. None for a loop that no such folder names.
std::vector<std::optional<LoopPlacement>> PlaceLoops(
    const ParentMap& parents, const std::vector<std::vector<std::int32_t>>& loops,
    const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& namedBy);

}  // namespace recovery
