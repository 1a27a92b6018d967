/*
 * Keeps the result of the first sodium_init; 1, already initialised, also counts as ready.
 */
#include "platform/security/Sodium.h"

#include <sodium.h>

namespace platform::security::detail {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace platform::security::detail
