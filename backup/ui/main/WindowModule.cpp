/*
 * Loads the window module on a background thread and hands its windows over when they are asked
 * for. The first closure starts load() and the second blocks on its shared future, so the first
 * has to run before the second. A failed load travels as text in Loaded and ends the program when
 * the windows are wanted.
 */
#include "backup/ui/main/WindowModule.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/ProgramModule.h"

namespace {

struct Loaded {
    ProgramWindows* windows = nullptr;
    std::string error;
};

Loaded load()
{
    Loaded loaded;
    using Entry = ProgramWindows* (*)();
    const auto entry = reinterpret_cast<Entry>(
        platform::loadProgramModule(kWindowModuleFileName, kWindowModuleEntry, {}, loaded.error));
    if (entry && !(loaded.windows = entry())) loaded.error = std::string(kWindowModuleFileName) + " made no windows";
    // What the first window reads is read beside the rest of the start.
    if (loaded.windows) loaded.windows->Preload();
    return loaded;
}

}  // namespace

ProgramWindowsSource WindowModuleSource()
{
    // Shared by both closures; it holds no result to wait for until the first closure fills it.
    auto loading = std::make_shared<std::shared_future<Loaded>>();
    return {
        [loading] { *loading = std::async(std::launch::async, load).share(); },
        [loading]() -> ProgramWindows& {
            const Loaded& loaded = loading->get();
            if (!loaded.windows) {
                std::fprintf(stderr, "Vellumkeep: the windows cannot be loaded: %s\n", loaded.error.c_str());
                std::exit(1);
            }
            return *loaded.windows;
        },
    };
}
