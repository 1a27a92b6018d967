#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

namespace fwtest {

// Whether every test must run here. Tests run as root where they must all
// run (CI runs them so): there a test that lacks a right or a tool it needs
// fails instead of skipping. Elsewhere it skips, and the run names it.
inline bool mustRunEverything()
{
    return ::geteuid() == 0;
}

}  // namespace fwtest

// Skips the test for a right or a tool the machine lacks, or fails it where
// every test must run; stream the reason into it as into GTEST_SKIP().
#define FW_SKIP_OR_FAIL()                                                                                   \
    return GTEST_MESSAGE_(::fwtest::mustRunEverything() ? "Failed: a test that must run here cannot" : "Skipped", \
                          ::fwtest::mustRunEverything() ? ::testing::TestPartResult::kFatalFailure                \
                                                        : ::testing::TestPartResult::kSkip)
