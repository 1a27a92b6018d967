#pragma once

#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>

namespace platform::files {

// Sends a file's bytes on their way to the disk as they are written, a few
// megabytes at a time, without waiting for them. Left alone, the kernel
// holds a big file's bytes until it is whole (or far longer), so the disk
// idles while it is made and the run's flush at its end gets it all at
// once. It changes when bytes leave, never whether the flush waits for them.
// Header-only: the standalone encryption helper uses it too.
class WritebackPacer {
public:
    explicit WritebackPacer(int fd, off_t from = 0) : fd_(fd), from_(from) {}

    // `bytes` more were written right after the last ones.
    void written(std::size_t bytes)
    {
        pending_ += static_cast<off_t>(bytes);
        if (pending_ < kStep) return;
        // Not a failure to report: the flush at the end still checks every byte.
        ::sync_file_range(fd_, from_, pending_, SYNC_FILE_RANGE_WRITE);
        from_ += pending_;
        pending_ = 0;
    }

    // All of a whole file's bytes not yet sent.
    static void startWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

private:
    static constexpr off_t kStep = off_t{8} << 20;

    int fd_;
    off_t from_;
    off_t pending_ = 0;
};

}  // namespace platform::files
