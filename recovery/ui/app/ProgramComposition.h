#pragma once

// The recovery program put together: every real platform service installed,
// every window registered, and the entry's services. `main` and the tests
// that drive the whole program call it.

#include <span>
#include <string_view>

#include "recovery/ui/app/ProgramEntry.h"

namespace recovery::ui {

// Installs the real services and registers the windows; returns what the
// entry needs. Without a display the services that show windows (message
// boxes, file chooser, help) keep their stand-ins: a box nobody can see
// would hold the program for good, so its text goes to standard error.
EntryServices ComposeFernwrightPro(bool display = true);

// Whether the application's windows reach a screen: not on the offscreen or
// minimal platform. Asked once the application object exists.
bool HasDisplay();

// The platform slots this program has no use for.
std::span<const std::string_view> UnusedPlatformServices();

}  // namespace recovery::ui
