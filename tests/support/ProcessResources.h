#pragma once

#include <memory>

#include "tests/support/ProcessState.h"

namespace fwtest {

// What a test may hold on to past its end: descriptors it opened and did not
// close (all kinds, event counters and watches too; what the process keeps
// for its whole life is noted by its maker, platform/core/LastingDescriptors.h),
// and child processes it started and did not wait for.
std::unique_ptr<StateAspect> openDescriptorsAspect();
std::unique_ptr<StateAspect> childProcessesAspect();

}  // namespace fwtest
