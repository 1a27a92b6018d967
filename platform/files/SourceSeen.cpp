/*
 * Compares an opened file with an earlier look at it, and tallies the bytes and CRC-32 of one
 * read, bounded by the size seen.
 */
#include "platform/files/SourceSeen.h"

#include <algorithm>
#include <zlib.h>

namespace platform::files {

namespace {

std::int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool openedAsSeen(const struct stat& opened, const SourceSeen& seen)
{
    return opened.st_size == seen.size && nanoseconds(opened.st_mtim) == seen.writeTime
           && nanoseconds(opened.st_ctim) == seen.changeTime;
}

SourceReadTally::SourceReadTally(int fd, const SourceSeen* seen) : crc_(static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0)))
{
    struct stat opened {};
    // Otherwise left_ keeps its maximum, so the read is in effect unbounded.
    if (seen && ::fstat(fd, &opened) == 0 && openedAsSeen(opened, *seen)) left_ = static_cast<std::uint64_t>(seen->size);
}

std::size_t SourceReadTally::wanted(std::size_t size) const
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
}

void SourceReadTally::took(const void* data, std::size_t size)
{
    // Clamped, since the unsigned count would wrap if more was taken than wanted() allowed.
    left_ -= std::min<std::uint64_t>(left_, size);
    bytes_ += size;
    crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, static_cast<const Bytef*>(data), size));
}

}  // namespace platform::files
