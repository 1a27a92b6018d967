#pragma once

// Folders whose parent references run in a loop (a damaged disk can make two
// folders each other's parent): a walk up from any of them never reaches the
// root, so a tree built from the parents would hide them and all below them.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace recovery {

// Folder identifier -> its parent's identifier.
using ParentMap = std::unordered_map<std::int32_t, std::int32_t>;

// Each loop of `parents` once, its members in walk order. A walk ends well
// at a parent the map does not hold (the root, a missing folder).
std::vector<std::vector<std::int32_t>> ParentLoops(const ParentMap& parents);

// Whether a walk up from `id` ends well rather than in a loop.
bool EndsOutsideLoops(const ParentMap& parents, std::int32_t id);

}  // namespace recovery
