/*
 * Reads byte ranges from an open file or from memory and reports how far each read got along with
 * an errno value. A short count with error 0 means the end was reached, while an error comes with
 * the count of bytes before it. For files, ReadAt and ReadAloneAt share the loop in readFrom; the
 * second first asks the kernel to drop its cached pages and uses a descriptor of its own. The
 * memory source can have its answers replaced by an interceptor.
 */
#include "recovery/engine/image/SectorSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace recovery {

std::shared_ptr<FileSectorSource> FileSectorSource::Open(const std::filesystem::path& path, int& error)
{
    auto source = std::make_shared<FileSectorSource>();
    // Non-blocking open: a FIFO named as an image must not hang the caller.
    if (!source->file_.Create(path, CFileHandle::kRead, CFileHandle::Disposition::OpenExisting,
                              CFileHandle::kNonBlocking)) {
        error = source->file_.LastError();
        return nullptr;
    }
    error = 0;
    return source;
}

SourceRead FileSectorSource::ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position)
{
    return readFrom(file_.Get(), buffer, position);
}

// Opening through /proc makes a separate open file, so the random-access advice, which turns
// kernel read-ahead off, does not slow ReadAt on file_. It is opened once, on first use; if that
// fails, file_ serves and the next call tries again.
SourceRead FileSectorSource::ReadAloneAt(std::span<std::uint8_t> buffer, std::uint64_t position)
{
    int descriptor = file_.Get();
    {
        std::lock_guard lock(aloneMutex_);
        // The file already open, whatever its path names now.
        if (!alone_.IsValid() && alone_.Create("/proc/self/fd/" + std::to_string(file_.Get()), CFileHandle::kRead,
                                               CFileHandle::Disposition::OpenExisting, CFileHandle::kNonBlocking))
            ::posix_fadvise(alone_.Get(), 0, 0, POSIX_FADV_RANDOM);
        if (alone_.IsValid()) descriptor = alone_.Get();
    }
    // The kernel lets go of whole pages only: those that hold the read.
    const std::uint64_t page = FailureUnit();
    // Widened to page bounds: with 4096-byte pages, 512 bytes at 5120 give 4096 to 8192. Dropping
    // those pages lets the read reach the device instead of cached data.
    const std::uint64_t from = position / page * page;
    const std::uint64_t to = (position + buffer.size() + page - 1) / page * page;
    if (to <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        ::posix_fadvise(descriptor, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED);
    return readFrom(descriptor, buffer, position);
}

// pread takes its position as an argument and leaves the file offset alone, so callers can share a
// descriptor.
SourceRead FileSectorSource::readFrom(int descriptor, std::span<std::uint8_t> buffer, std::uint64_t position) const
{
    // The bytes before a failure are kept: they tell where it lies.
    std::size_t done = 0;
    while (done < buffer.size()) {
        // A position off_t cannot hold is treated as the end of the file.
        if (position + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t n =
            ::pread(descriptor, buffer.data() + done, buffer.size() - done, static_cast<off_t>(position + done));
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same piece is asked
            // for again.
            if (errno == EINTR) continue;
            return {done, errno != 0 ? errno : EIO};
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return {done, 0};
}

std::uint32_t FileSectorSource::FailureUnit() const
{
    const long page = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which also falls back to 512.
    return page >= 512 ? static_cast<std::uint32_t>(page) : 512;
}

SourceRead MemorySectorSource::ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position)
{
    {
        std::lock_guard lock(mutex_);
        // Counts intercepted reads too.
        ++reads_;
        if (interceptor_)
            if (auto answer = interceptor_(position, buffer.size())) {
                // The interceptor's count is cut to the buffer, and its error is passed on with
                // the bytes copied, so a failure partway through can be played out.
                const std::size_t bytes = std::min(answer->bytes, buffer.size());
                if (position < bytes_.size())
                    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position),
                                std::min<std::uint64_t>(bytes, bytes_.size() - position), buffer.begin());
                return {bytes, answer->error};
            }
    }
    if (position >= bytes_.size()) return {0, 0};
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - position));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position), bytes, buffer.begin());
    return {bytes, 0};
}

void MemorySectorSource::SetInterceptor(Interceptor interceptor)
{
    std::lock_guard lock(mutex_);
    interceptor_ = std::move(interceptor);
}

std::size_t MemorySectorSource::ReadCount() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace recovery
