#pragma once

// ThreadSanitizer reads its options before main() runs, so a test program
// built with it names its suppressions here. Included by the test mains
// only (one per program).

#ifdef FW_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options()
{
    return "second_deadlock_stack=1 suppressions=" FW_TSAN_SUPPRESSIONS;
}
#endif
