#include "backup/runner/files/PathHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>

TFileFacts localstorage::FactsAt(int folder, const char* name, platform::LocalDateCache& dates)
{
    struct statx sx {};
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0
        || S_ISDIR(sx.stx_mode))
        return {};
    return {true, static_cast<std::int64_t>(sx.stx_size), dates.dosLocalDateTime(sx.stx_mtime.tv_sec).value_or(0),
            static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec};
}
