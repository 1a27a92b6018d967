// The programs' allocator settings, made before anything is allocated. A
// run's threads fill fresh memory quickly; handed over in large pages it
// costs a few page faults instead of one per 4 KB page, and on a virtual
// machine a fault costs microseconds. Each thread's memory is made ready as
// it is taken (without that, the system can only give small pages).
// Settings in the environment still win.

#include <mimalloc.h>
#include <string_view>

namespace {

bool inEnvironment(char** environment, std::string_view name)
{
    for (char** entry = environment; entry && *entry; ++entry) {
        const std::string_view setting(*entry);
        if (setting.size() > name.size() && setting.starts_with(name) && setting[name.size()] == '=') return true;
    }
    return false;
}

// Run ahead of every library's initialisation, the first allocation among
// them: the main thread's memory is taken with these settings too. Only the
// allocator's option table is written; the environment comes as a parameter.
void setProgramAllocator(int, char**, char** environment)
{
    if (!inEnvironment(environment, "MIMALLOC_LARGE_OS_PAGES")) mi_option_set_enabled(mi_option_large_os_pages, true);
    if (!inEnvironment(environment, "MIMALLOC_EAGER_COMMIT_DELAY")) mi_option_set(mi_option_eager_commit_delay, 0);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kSetProgramAllocator)(int, char**, char**) =
    setProgramAllocator;

}  // namespace
