#include "backup/runner/files/PathHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>

TFileFacts localstorage::FactsAt(int folder, const char* name, platform::LocalDateCache& dates)
{
    struct statx sx {};
    // Which file it is and its change time too: a synchronise run tells
    // damage from an edit by them.
    if (::statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_CTIME,
                &sx)
            != 0
        || S_ISDIR(sx.stx_mode))
        return {};
    return {true,
            static_cast<std::int64_t>(sx.stx_size),
            dates.dosLocalDateTime(sx.stx_mtime.tv_sec).value_or(0),
            static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec,
            (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor,
            sx.stx_ino,
            static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1'000'000'000 + sx.stx_ctime.tv_nsec};
}
