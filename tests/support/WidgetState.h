#pragma once

#include <memory>
#include <vector>

#include "tests/support/ProcessState.h"

namespace fwtest {

// What a window test may leave on the widget application: windows left
// open, a modal or pop-up window, an override cursor, the application's
// font, palette, style and window settings.
std::vector<std::unique_ptr<StateAspect>> widgetAspects();

}  // namespace fwtest
