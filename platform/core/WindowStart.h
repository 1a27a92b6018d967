#pragma once

// A program whose windows load beside its start (after its first runs have
// begun) names here what brings them in. A window, a dialog or a wait on
// the event loop asked for before then brings them in first.

#include <functional>

namespace platform {

// Main thread; null: nothing to bring in.
void setWindowStarter(std::function<void()> start);
// On the thread that set the starter, runs it once; elsewhere, or with no
// starter, nothing.
void startWindowsNow();

}  // namespace platform
