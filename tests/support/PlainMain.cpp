// A test main without any application object, as in command-line tools:
// for code that must work without an event loop too.

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestIsolation.h"
#include "tests/support/TsanOptions.h"

int main(int argc, char** argv)
{
    fwtest::prepareProcessEnvironment();
    testing::InitGoogleTest(&argc, argv);
    fwtest::isolateTests();
    return RUN_ALL_TESTS();
}
