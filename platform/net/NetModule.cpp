#include "platform/net/NetModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace platform::net {
namespace {

struct Loaded {
    const NetModule* module = nullptr;
    std::string error;
};

Loaded load()
{
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(self.parent_path() / kNetModuleFileName);
#ifdef FW_NET_MODULE_PATH
    candidates.emplace_back(FW_NET_MODULE_PATH);
#endif
    Loaded loaded;
    for (const auto& candidate : candidates) {
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            loaded.error = why ? why : "cannot load " + candidate.string();
            continue;
        }
        // Kept loaded for the program's life: clients made by it may live until the end.
        using Entry = const NetModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kNetModuleEntry));
        if (entry && entry()) {
            loaded.module = entry();
            loaded.error.clear();
            return loaded;
        }
        loaded.error = candidate.string() + " has no network entry point";
    }
    if (loaded.error.empty()) loaded.error = std::string(kNetModuleFileName) + " not found";
    return loaded;
}

}  // namespace

const NetModule* LoadNetModule(std::string* error)
{
    static const Loaded loaded = load();
    if (!loaded.module && error) *error = "network support is not available: " + loaded.error;
    return loaded.module;
}

}  // namespace platform::net
