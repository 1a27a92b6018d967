#include "backup/ui/main/WindowModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Loaded {
    ProgramWindows* windows = nullptr;
    std::string error;
};

Loaded load()
{
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(self.parent_path() / kWindowModuleFileName);
    Loaded loaded;
    for (const auto& candidate : candidates) {
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        // Kept loaded for the program's life.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            loaded.error = why ? why : "cannot load " + candidate.string();
            continue;
        }
        using Entry = ProgramWindows* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
        if (entry && (loaded.windows = entry())) {
            loaded.error.clear();
            // What the first window reads is read beside the rest of the start.
            loaded.windows->Preload();
            return loaded;
        }
        loaded.error = candidate.string() + " has no window entry point";
    }
    if (loaded.error.empty()) loaded.error = std::string(kWindowModuleFileName) + " not found";
    return loaded;
}

}  // namespace

ProgramWindowsSource WindowModuleSource()
{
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
