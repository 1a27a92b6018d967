/*
 * Turns a selection's byte count into flags; exactly 65536 bytes asks nothing, one byte more asks
 * first.
 */
#include "recovery/engine/hexedit/HexCopy.h"

namespace recovery {

HexCopyPlan PlanHexCopy(std::int64_t low, std::int64_t high)
{
    if (high <= low) return {.nothing = true};
    const auto bytes = static_cast<std::uint64_t>(high - low);
    return {.askFirst = bytes > kHexCopyQuestionBytes, .refused = bytes > kHexCopyLimit};
}

}  // namespace recovery
