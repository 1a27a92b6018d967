/*
 * Implements the file and memory streams that archives are read from and written to. The file
 * stream keeps its own position and uses pread and pwrite, so the descriptor's own offset plays no
 * part. One buffer serves both directions: a read first writes out pending bytes, and the first
 * write after reading throws the read bytes away. Close is the way to learn that the last bytes
 * were written, because the destructor swallows errors.
 */
#include "backup/zip/ZipStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backup/zip/ZipErrors.h"

namespace {

// A used-up quota and a file over the size limit count as lack of room too, so Fail reports them
// as ENotEnoughRoom, like a full disk.
bool IsRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

int OpenFlags(TZipOpenMode mode)
{
    switch (mode) {
    case TZipOpenMode::Read: return O_RDONLY;
    // Create also opens for reading, so what was written can be read back through the same stream.
    // An existing file is emptied.
    case TZipOpenMode::Create: return O_RDWR | O_CREAT | O_TRUNC;
    case TZipOpenMode::ReadWrite: return O_RDWR;
    }
    return O_RDONLY;
}

}  // namespace

// The buffer is at least 512 bytes, so a size of 0 still gives a working stream.
TZipFileStream::TZipFileStream(const std::string& path, TZipOpenMode mode, std::size_t bufferSize)
    : path_(path), buffer_(std::max<std::size_t>(bufferSize, 512))
{
    fd_.reset(::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666));
    if (!fd_) Fail("Cannot open", errno);
}

TZipFileStream::~TZipFileStream()
{
    try {
        FlushWrites();
    } catch (...) {
        // Close() is where a caller learns of a failed last write.
    }
}

void TZipFileStream::Fail(const char* what, int error) const
{
    if (IsRoomError(error)) throw ENotEnoughRoom(ZipText(TZipText::NotEnoughRoom));
    throw EZipStreamError(std::string(what) + " " + path_ + ": " + std::strerror(error));
}

void TZipFileStream::WriteAt(const std::uint8_t* data, std::size_t count, std::int64_t at)
{
    // pwrite may take only part of the data, so the loop goes on with the rest. A signal that
    // interrupts it before any byte is written just repeats the call.
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_.get(), data, count, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write", errno);
        }
        // Zero bytes written without an error would loop forever; it is reported as a full disk.
        if (n == 0) Fail("Cannot write", ENOSPC);
        data += n;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
}

void TZipFileStream::FlushWrites()
{
    if (!writing_ || bufferLength_ == 0) return;
    // The length is cleared before the write. If that write throws, the destructor finds nothing
    // pending and does not try the same bytes again.
    const std::size_t length = std::exchange(bufferLength_, 0);
    WriteAt(buffer_.data(), length, bufferStart_);
}

std::size_t TZipFileStream::Read(void* buffer, std::size_t count)
{
    if (writing_) {
        FlushWrites();
        writing_ = false;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(bufferLength_);
        // Serve what the buffer covers first. After a Seek inside the buffered range no system
        // call is needed.
        if (position_ >= bufferStart_ && position_ < end) {
            const auto offset = static_cast<std::size_t>(position_ - bufferStart_);
            const std::size_t n = std::min(count - done, bufferLength_ - offset);
            std::memcpy(out + done, buffer_.data() + offset, n);
            done += n;
            position_ += static_cast<std::int64_t>(n);
            continue;
        }
        // Large reads skip the buffer.
        const bool direct = count - done >= buffer_.size();
        std::uint8_t* target = direct ? out + done : buffer_.data();
        const std::size_t want = direct ? count - done : buffer_.size();
        ssize_t n;
        do {
            n = ::pread(fd_.get(), target, want, position_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) Fail("Cannot read", errno);
        // End of the file: the caller gets the shorter count, not an error.
        if (n == 0) break;
        if (direct) {
            done += static_cast<std::size_t>(n);
            position_ += n;
            bufferLength_ = 0;
        } else {
            bufferStart_ = position_;
            bufferLength_ = static_cast<std::size_t>(n);
        }
    }
    return done;
}

void TZipFileStream::Write(const void* buffer, std::size_t count)
{
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    if (!writing_) {
        bufferLength_ = 0;
        writing_ = true;
    }
    // The buffer holds a single unbroken run. With 100 bytes buffered from 0 and a Seek to 500,
    // those 100 must go out before the new bytes are taken in.
    if (bufferLength_ > 0 && position_ != bufferStart_ + static_cast<std::int64_t>(bufferLength_)) FlushWrites();
    if (bufferLength_ + count > buffer_.size()) {
        FlushWrites();
        // Data as large as the buffer goes straight to the file. The flush above comes first, so
        // earlier bytes are written before later ones.
        if (count >= buffer_.size()) {
            WriteAt(in, count, position_);
            position_ += static_cast<std::int64_t>(count);
            return;
        }
    }
    if (bufferLength_ == 0) bufferStart_ = position_;
    std::memcpy(buffer_.data() + bufferLength_, in, count);
    bufferLength_ += count;
    position_ += static_cast<std::int64_t>(count);
}

void TZipFileStream::Seek(std::int64_t position)
{
    if (position < 0) throw EZipStreamError("Cannot seek before the start of " + path_);
    position_ = position;
}

std::int64_t TZipFileStream::Size()
{
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) Fail("Cannot read the size of", errno);
    std::int64_t size = st.st_size;
    // Bytes still in the buffer may reach past the end that fstat reports, so they are counted in.
    if (writing_) size = std::max(size, bufferStart_ + static_cast<std::int64_t>(bufferLength_));
    return size;
}

void TZipFileStream::Flush(bool sync)
{
    FlushWrites();
    if (sync && ::fsync(fd_.get()) != 0) Fail("Cannot flush", errno);
}

void TZipFileStream::Close(bool sync)
{
    // A second Close does nothing.
    if (!fd_) return;
    Flush(sync);
    if (fd_.close() != 0) Fail("Cannot close", errno);
}

std::size_t TZipMemoryStream::Read(void* buffer, std::size_t count)
{
    const auto size = static_cast<std::int64_t>(bytes_.size());
    // Seek may leave the position beyond the end; this test also keeps the subtraction below from
    // going negative.
    if (position_ >= size) return 0;
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - position_));
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

void TZipMemoryStream::Write(const void* buffer, std::size_t count)
{
    const auto end = static_cast<std::size_t>(position_) + count;
    // A gap left by seeking past the end is filled with zeros: 4 bytes, Seek to 10 and a write of
    // 2 give 12 bytes.
    if (end > bytes_.size()) bytes_.resize(end);
    if (count > 0) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ = static_cast<std::int64_t>(end);
}

void TZipMemoryStream::Seek(std::int64_t position)
{
    if (position < 0) throw EZipStreamError("Cannot seek before the start of the data");
    position_ = position;
}
