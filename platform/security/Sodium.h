#pragma once

namespace platform::security::detail {

// Initialises libsodium once per process; false when it cannot be used.
bool sodiumReady();

}  // namespace platform::security::detail
