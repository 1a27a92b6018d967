#pragma once

#include <memory>

#include "tests/support/ProcessState.h"

namespace fwtest {

// What a test may hold on to past its end: descriptors it opened and did not
// close, and child processes it started and did not wait for.
std::unique_ptr<StateAspect> openDescriptorsAspect();
std::unique_ptr<StateAspect> childProcessesAspect();

// For a test that starts a whole program, which makes its end-signal pipe
// once for the process: the pipes open now are not the test's to close.
void keepPipesOpenNow();

}  // namespace fwtest
