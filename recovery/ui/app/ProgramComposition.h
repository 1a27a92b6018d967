#pragma once

// The recovery program put together: every real platform service installed,
// every window registered, and the entry's services. `main` and the tests
// that drive the whole program call it.

#include <span>
#include <string_view>

#include "recovery/ui/app/ProgramEntry.h"

namespace recovery::ui {

// Installs the real services and registers the windows; returns what the
// entry needs.
EntryServices ComposeFernwrightPro();

// The platform slots this program has no use for.
std::span<const std::string_view> UnusedPlatformServices();

}  // namespace recovery::ui
