#pragma once

// The window part of the Vellumkeep program: the application object, the
// main window and its event loop, and the orderly end. The program loads it
// as a module beside its start (ProgramStart.h); tests link it in.

#include <functional>
#include <memory>
#include <string>

#include "backup/ui/main/ProgramStart.h"

class TVellumkeepMainForm;

struct TProgramOptions {
    // Makes the main window (tests give a recording one); none: the real one.
    std::function<std::unique_ptr<TVellumkeepMainForm>()> makeMainForm;
    // Shown before the main window when StartupShowSplash is on; none: the
    // splash window (only with a display).
    std::function<void()> showSplash;
    // How long runs still going at a normal close may take before the
    // process ends anyway.
    int runStopGraceMs = 10000;
    // Runs from the event loop once the main window shows (tests drive the
    // whole program from here).
    std::function<void(TVellumkeepMainForm&)> started;
};

std::unique_ptr<ProgramWindows> MakeProgramWindows(TProgramOptions options = {});

// The whole program with its window part linked in.
int ProgramMain(int argc, char** argv, const TProgramOptions& options = {});
