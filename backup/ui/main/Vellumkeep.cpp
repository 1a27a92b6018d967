/*
 * Passes the window module to ProgramStart and exits with its result.
 */
#include "backup/ui/main/ProgramStart.h"
#include "backup/ui/main/WindowModule.h"

int main(int argc, char** argv)
{
    return ProgramStart(argc, argv, WindowModuleSource());
}
