#include "platform/core/LastingDescriptors.h"

#include <atomic>

namespace platform {
namespace {

// A handful at most, noted from any thread and without allocating (the
// makers note theirs in constructors that must not throw). Each slot holds
// its descriptor plus one, so that a static's zeros mean empty.
std::atomic<int> g_kept[32];

}  // namespace

void keepForProcess(int fd) noexcept
{
    if (fd < 0 || isKeptForProcess(fd)) return;
    for (auto& slot : g_kept) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1)) return;
    }
}

bool isKeptForProcess(int fd) noexcept
{
    if (fd < 0) return false;
    for (const auto& slot : g_kept)
        if (slot.load() == fd + 1) return true;
    return false;
}

}  // namespace platform
