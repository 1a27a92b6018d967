#pragma once

// The program's window part as a module of its own, beside the program: the
// program starts with Qt's core alone, and the window libraries load on a
// thread of their own while the start reads settings and tasks and begins
// the runs of its command line.

#include "backup/ui/main/ProgramStart.h"

inline constexpr const char* kWindowModuleFileName = "vellumkeep-windows.so";
inline constexpr const char* kWindowModuleEntry = "fw_program_windows";

// Loads the module beside the running program (or where the build put it);
// one that cannot be loaded ends the program with the loader's reason.
ProgramWindowsSource WindowModuleSource();
