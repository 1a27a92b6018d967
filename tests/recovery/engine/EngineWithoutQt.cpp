// Links every object of the recovery engine, and the platform parts they
// use, into a program without any Qt library: the build fails when the
// engine comes to need Qt, and the test beside it reads the program's
// library list.

#include "recovery/engine/common/App.h"

int main()
{
    recovery::CApp app;
    return app.RegistryKeyPath().empty() ? 1 : 0;
}
