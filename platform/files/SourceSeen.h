#pragma once

// A file as its reader's caller looked at it. A reader that opens it as
// seen reads no further than the size seen: a file that only grows while
// it is read (a log being written) is read as it was looked at, and the
// caller then tells an append from a rewrite by what was read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

namespace platform::files {

// Size, last write and last change (nanoseconds since 1970).
struct SourceSeen {
    std::int64_t size = 0;
    std::int64_t writeTime = 0;
    std::int64_t changeTime = 0;
};

// Whether `opened` (the opened file's status) is the file as seen.
bool openedAsSeen(const struct stat& opened, const SourceSeen& seen);

// One read of a source, in order: how much more it may take, and what it
// took (the bytes and their CRC-32).
class SourceReadTally {
public:
    // Bound to the size seen where the file opened as seen.
    SourceReadTally(int fd, const SourceSeen* seen);

    // How much of a block of `size` the next read may take.
    std::size_t wanted(std::size_t size) const;
    void took(const void* data, std::size_t size);

    std::uint64_t bytes() const { return bytes_; }
    std::uint32_t crc() const { return crc_; }

private:
    std::uint64_t left_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bytes_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace platform::files
