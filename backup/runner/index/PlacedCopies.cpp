#include "backup/runner/index/PlacedCopies.h"

#include <sys/stat.h>
#include <utility>

namespace {

bool factsOf(const std::string& path, std::int64_t& size, std::int64_t& time, struct stat& status)
{
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size = status.st_size;
    time = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return true;
}

}  // namespace

void TPlacedCopies::Placed(const std::string& path, TIndexSide side)
{
    Copy copy{path, side, 0, 0};
    struct stat status {};
    if (factsOf(path, copy.size, copy.time, status)) copies_.push_back(std::move(copy));
}

std::vector<TPlacedCopies::Lost> TPlacedCopies::CheckFlushed()
{
    std::vector<Lost> lost;
    for (Copy& copy : std::exchange(copies_, {})) {
        std::int64_t size = -1, time = 0;
        struct stat status {};
        // Another time is an edit made since (or the file is gone): only
        // the time as placed with other bytes is the disk's loss.
        if (!factsOf(copy.path, size, time, status) || time != copy.time || size == copy.size) continue;
        const std::int64_t changed =
            static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
        lost.push_back({std::move(copy.path), copy.side, copy.size, size, changed, status.st_ino});
    }
    return lost;
}
