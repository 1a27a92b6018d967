// The window module's one entry point (see WindowModule.h).

#include "backup/ui/main/ProgramMain.h"
#include "backup/ui/main/WindowModule.h"

extern "C" __attribute__((visibility("default"))) ProgramWindows* fw_program_windows()
{
    // Never destroyed: the program may end by exit() inside its event loop,
    // where the windows' objects must not be taken down under it.
    static ProgramWindows* const windows = MakeProgramWindows().release();
    return windows;
}
