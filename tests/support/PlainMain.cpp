// A test main without any application object, as in command-line tools:
// for code that must work without an event loop too.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestIsolation.h"
#include "tests/support/TsanOptions.h"

namespace {

// Qt's main event loop runs on glib's default context where Qt is built
// with glib; glib makes that context on first use and keeps it, with its
// wake-up descriptor, for the process. The other mains make it with their
// application object before the first test; here it is made likewise, so
// the test that first starts an application object is not charged with it.
void makeGlibDefaultContext()
{
    using Function = void* (*)();
    if (const auto function = reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, "g_main_context_default")))
        function();
}

}  // namespace

int main(int argc, char** argv)
{
    fwtest::prepareProcessEnvironment();
    makeGlibDefaultContext();
    testing::InitGoogleTest(&argc, argv);
    fwtest::isolateTests();
    return RUN_ALL_TESTS();
}
