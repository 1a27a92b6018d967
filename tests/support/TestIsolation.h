#pragma once

#include <memory>
#include <vector>

#include "tests/support/ProcessState.h"

namespace fwtest {

// The seconds each test may take, when set (the test runner sets it): a
// test over it ends the program, naming the test.
inline constexpr char kTestLimitVariable[] = "FW_TEST_LIMIT";

// A test process runs several tests of a suite one after the other. What one
// test leaves on the process that the next would inherit fails that test and
// is put back (tests/support/ProcessState.h); the main thread's scheduling
// priority is put back silently (the recovery engine lowers the priority of
// the thread a scan runs on, which in a test is the main thread). Called by
// the test mains after GoogleTest's set-up, with what their kind of test may
// leave besides (windows, for window tests). Descriptors and child processes
// are checked last, once the others have ended what holds them.
void isolateTests(std::vector<std::unique_ptr<StateAspect>> more = {});

}  // namespace fwtest
