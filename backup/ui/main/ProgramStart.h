#pragma once

// The start of the Vellumkeep program, before any window: the instance
// decision, the settings and tasks, and the runs a command line of run
// switches asks for. The windows come from a part of their own, loaded
// beside this start (the program loads it as a module; tests link it in):
// a start that only runs tasks begins them before the window libraries are
// even loaded, and the windows show them once they are in.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace single_instance {
class InstanceLock;
}

// What the program's window part is handed once the start is done.
struct ProgramRun {
    std::vector<std::string> commandLine;  // what is left for the window
    bool runsStarted = false;              // the run switches were started already
    bool display = false;
    std::filesystem::path instanceFolder;
    single_instance::InstanceLock& lock;   // released after the last saves
    int endSignal = -1;                    // readable once SIGTERM or SIGHUP came
};

class ProgramWindows {
public:
    virtual ~ProgramWindows() = default;
    // Right after loading, on the loading thread: starts reading what the
    // first window needs.
    virtual void Preload() = 0;
    // On the main thread: the application object and the services of
    // windows; after it the calls held for the event loop go to it.
    virtual void Start(int& argc, char** argv, bool display) = 0;
    // The main window and the event loop until the program ends; the orderly end.
    virtual int Run(ProgramRun& run) = 0;
    // The settings cannot be used: told on standard error, and in a window
    // when there is a display (Start runs first when it has not).
    virtual void TellStartFailure(int& argc, char** argv, bool display, const std::string& text) = 0;
};

// How the start gets the window part: `load` begins loading it (beside the
// start), `get` waits for it; a part that cannot be had ends the program
// with a message.
struct ProgramWindowsSource {
    std::function<void()> load;
    std::function<ProgramWindows&()> get;
};

int ProgramStart(int argc, char** argv, const ProgramWindowsSource& windows);
