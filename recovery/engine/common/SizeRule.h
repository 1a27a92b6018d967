#pragma once

#include <cstdint>

namespace recovery {

// How recovery sizes a signature find whose real size is unknown, and to
// which finds a rule chosen by the user applies.
enum class SizeRule : std::int32_t {
    None = 0,
    TypeDefault = 1,
    DistanceToNext = 2,
    DistanceToNextOfType = 3,
    Custom = 4,
};

enum class SizeRuleScope : std::int32_t { ThisFile = 0, ThisType = 1, AllFiles = 2 };

}  // namespace recovery
