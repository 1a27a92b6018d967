/*
 * Loads the network module, calls its entry point and keeps the outcome for the rest of the run,
 * so a failed load is not tried again and later callers still get its reason.
 */
#include "platform/net/NetModule.h"

#include <filesystem>
#include <vector>

#include "platform/core/ProgramModule.h"

namespace platform::net {
namespace {

struct Loaded {
    const NetModule* module = nullptr;
    std::string error;
};

Loaded load()
{
    std::vector<std::filesystem::path> fallbacks;
#ifdef FW_NET_MODULE_PATH
    fallbacks.emplace_back(FW_NET_MODULE_PATH);
#endif
    Loaded loaded;
    using Entry = const NetModule* (*)();
    const auto entry =
        reinterpret_cast<Entry>(loadProgramModule(kNetModuleFileName, kNetModuleEntry, fallbacks, loaded.error));
    // Assigns and tests at once: an entry point that was found but returns null also needs an
    // error text.
    if (entry && !(loaded.module = entry()))
        loaded.error = std::string(kNetModuleFileName) + " has no network entry point";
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
