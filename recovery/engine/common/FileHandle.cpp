/*
 * Owns one POSIX file descriptor and offers opening, reading, writing and syncing on it. Create
 * goes through CreateAt, which closes the current descriptor before opening the next. Read and
 * Write use the descriptor's file position, while ReadAt and WriteAt take an explicit one and
 * leave it alone. The transfer loops retry interrupted calls and continue after partial ones.
 */
#include "recovery/engine/common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace recovery {

CFileHandle::~CFileHandle()
{
    Close();
}

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = other.Release();
        lastError_ = other.lastError_;
    }
    return *this;
}

namespace {

int openFlags(unsigned access, CFileHandle::Disposition disposition, unsigned options)
{
    using Disposition = CFileHandle::Disposition;
    // Close-on-exec is set by the open itself, leaving no moment in which another thread could
    // start a program that inherits the descriptor. O_NOCTTY keeps an opened terminal from
    // becoming the controlling one.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (access & CFileHandle::kReadWrite) {
    case CFileHandle::kReadWrite:
        flags |= O_RDWR;
        break;
    case CFileHandle::kWrite:
        flags |= O_WRONLY;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    switch (disposition) {
    case Disposition::CreateNew:
        // O_EXCL turns an existing name into an error, even when it is a symbolic link.
        flags |= O_CREAT | O_EXCL;
        break;
    case Disposition::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case Disposition::OpenExisting:
        break;
    case Disposition::OpenAlways:
        flags |= O_CREAT;
        break;
    case Disposition::TruncateExisting:
        flags |= O_TRUNC;
        break;
    }
    if (options & CFileHandle::kNoFollow) flags |= O_NOFOLLOW;
    if (options & CFileHandle::kNonBlocking) flags |= O_NONBLOCK;
    return flags;
}

}  // namespace

bool CFileHandle::Create(const std::filesystem::path& path, unsigned access, Disposition disposition, unsigned options)
{
    // AT_FDCWD resolves a relative path against the current directory.
    return CreateAt(AT_FDCWD, path.string(), access, disposition, options);
}

bool CFileHandle::CreateAt(int folder, const std::string& name, unsigned access, Disposition disposition,
                           unsigned options)
{
    // The old descriptor is gone even if the open below fails.
    Close();
    const int flags = openFlags(access, disposition, options);
    // Matters only when the call creates the file, and the process umask still removes bits from
    // it.
    const mode_t mode = (options & kPrivate) ? 0600 : 0666;
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    fd_ = fd;
    return true;
}

void CFileHandle::Close()
{
    if (fd_ != kInvalid) {
        ::close(fd_);
        // Makes a second Close, such as the destructor's, do nothing; the system may have given
        // the number to another file by then.
        fd_ = kInvalid;
    }
}

int CFileHandle::Release()
{
    // Ownership passes to the caller, who must close the descriptor.
    const int fd = fd_;
    fd_ = kInvalid;
    return fd;
}

std::optional<std::uint64_t> CFileHandle::GetSize64() const
{
    struct stat st {};
    if (fd_ == kInvalid || ::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint32_t CFileHandle::GetSize() const
{
    // Gives the low 32 bits, and 0 for an empty file as well as for a failure; GetSize64 tells
    // these apart.
    return static_cast<std::uint32_t>(GetSize64().value_or(0));
}

std::optional<std::size_t> CFileHandle::Read(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return std::nullopt;
        }
        // End of file is no error: the count returned is then smaller than the buffer.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool CFileHandle::Write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            return false;
        }
        // A write that makes no progress sets no errno and could repeat forever, so it is reported
        // as an I/O error.
        if (n == 0) {
            lastError_ = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t CFileHandle::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t position)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Checked on each round because off_t is signed and a larger position would turn negative
        // in the cast.
        if (position + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            lastError_ = EFBIG;
            break;
        }
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            break;
        }
        if (n == 0) {
            lastError_ = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A count below bytes.size() means failure, with the reason in lastError_; the bytes before it
    // have been written.
    return done;
}

bool CFileHandle::Sync()
{
    if (::fsync(fd_) == 0) return true;
    lastError_ = errno;
    return false;
}

std::optional<std::size_t> CFileHandle::ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Positions beyond off_t are treated like the end of the file, giving a short count.
        if (position + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are not reported, and lastError_ stays unchanged here.
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace recovery
