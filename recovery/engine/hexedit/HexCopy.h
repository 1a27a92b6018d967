#pragma once

// Whether the hex editor's selection goes to the clipboard: a large one
// asks first, and one whose text could be neither built nor pasted is
// refused once the user has said yes to it.

#include <cstdint>

namespace recovery {

inline constexpr std::uint64_t kHexCopyQuestionBytes = 65536;
inline constexpr std::uint64_t kHexCopyLimit = 64ull << 20;

struct HexCopyPlan {
    bool nothing = false;   // no bytes selected
    bool askFirst = false;  // over kHexCopyQuestionBytes
    bool refused = false;   // over kHexCopyLimit
};

// For the selection [low, high).
HexCopyPlan PlanHexCopy(std::int64_t low, std::int64_t high);

}  // namespace recovery
