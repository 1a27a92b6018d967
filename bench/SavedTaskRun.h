#pragma once

// The child process of the benchmarks that time whole runs: one run of a
// task saved in the registry, as the program starts a task by hand.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/TaskLogger.h"
#include "backup/runner/TaskStart.h"
#include "platform/sound/SoundPlayer.h"

namespace runbench {

// The child: one run of the saved task at the program's settings.
inline int runSavedTask(int argc, char** argv, const std::string& key, int workers)
{
    QCoreApplication app(argc, argv);
    LoadSettings();
    InstallTaskLogger();
    TRunParts parts = TRunParts::Default();
    parts.workers = workers;
    InstallTaskStart(parts);
    TTask task;
    task.LoadFromRegistry(key);
    // Started as the program starts a task by hand.
    task.Run(true);
    while (task.Running) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The run is over: its log is written and closed, the index saved. The
    // program would keep the in-memory log and go on; tearing down the task,
    // its log entries and the application object is no part of a run. The
    // end-of-run sound is ended and reaped first: nothing is left behind.
    platform::sound::currentSoundPlayer()->stop();
    std::fflush(nullptr);
    std::_Exit(0);
}


}  // namespace runbench
