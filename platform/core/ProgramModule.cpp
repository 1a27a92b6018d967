/*
 * Looks for a loadable module beside the running executable first, then in the fallbacks in order,
 * and returns the first entry point found.
 */
#include "platform/core/ProgramModule.h"

#include <dlfcn.h>

namespace platform {

void* loadProgramModule(const char* fileName, const char* entry, const std::vector<std::filesystem::path>& fallbacks,
                        std::string& error)
{
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(self.parent_path() / fileName);
    candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
    error.clear();
    for (const auto& candidate : candidates) {
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        // RTLD_NOW makes unresolved symbols fail here, so the next candidate gets its turn, rather
        // than at a later call.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            error = why ? why : "cannot load " + candidate.string();
            continue;
        }
        if (void* found = ::dlsym(handle, entry)) {
            error.clear();
            return found;
        }
        error = candidate.string() + " has no entry point " + entry;
    }
    // Reached with an empty error only if no candidate was a regular file; otherwise the last
    // failure's reason stands.
    if (error.empty()) error = std::string(fileName) + " not found";
    return nullptr;
}

}  // namespace platform
