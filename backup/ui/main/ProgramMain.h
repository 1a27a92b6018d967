#pragma once

// The body of the Vellumkeep program: the instance decision, the unit
// initialisations, the main window and its event loop, and the orderly end.

#include <functional>
#include <memory>
#include <string>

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

int ProgramMain(int argc, char** argv, const TProgramOptions& options = {});
