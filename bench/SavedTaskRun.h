#pragma once

// The child process of the benchmarks that time whole runs: one run of a
// task saved in the registry, as the program starts a task by hand.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/sound/SoundPlayer.h"

namespace runbench {

// A fresh folder under $TMPDIR (or /tmp) named after `prefix`, with its own
// settings, data, runtime folder and registry, set in this process's
// environment: inherited by the child runs, so the program's own instance is
// then the only one, whatever else runs on the machine. Empty if it cannot be made.
inline std::filesystem::path makeBenchHome(const char* prefix)
{
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    const fs::path root = pattern;
    for (const char* folder : {"config", "data", "runtime"}) fs::create_directories(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv(platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str(), 1);
    return root;
}

// The child: one run of the saved task at the program's settings.
inline int runSavedTask(int argc, char** argv, const std::string& key, int workers)
{
    QCoreApplication app(argc, argv);
    std::optional<TTask> loaded;
    // Read in one transaction, as the program reads its settings and tasks at a start.
    const std::string failure = platform::registry::loadInOneTransaction([&] {
        LoadSettings();
        InstallTaskLogger();
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        InstallTaskStart(parts);
        loaded.emplace();
        loaded->LoadFromRegistry(key);
    });
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    TTask& task = *loaded;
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
