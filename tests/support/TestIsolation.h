#pragma once

namespace fwtest {

// A test process runs several tests of a suite one after the other. What one
// test leaves on the process that the next would inherit is put back before
// each test: the main thread's scheduling priority (the recovery engine
// lowers the priority of the thread a scan runs on, which in a test is the
// main thread). Called by the test mains after GoogleTest's set-up.
void isolateTests();

}  // namespace fwtest
