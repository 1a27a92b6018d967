#pragma once

// Byte streams of the ZIP units: 64-bit positions, errors as exceptions.
// Reads may come back short at the end of the data; writes are whole or
// raise (ENotEnoughRoom when the file system has no room, EZipStreamError
// for anything else).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/UniqueFd.h"

class TZipStream {
public:
    virtual ~TZipStream() = default;

    // Up to `count` bytes from the position; fewer only at the end.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual void Seek(std::int64_t position) = 0;
    virtual std::int64_t Position() const = 0;
    virtual std::int64_t Size() = 0;

    // Reads exactly `count` bytes or reports false (the position is then past what was there).
    bool ReadAll(void* buffer, std::size_t count) { return Read(buffer, count) == count; }
};

enum class TZipOpenMode { Read, Create, ReadWrite };

// A file through one 8192-byte buffer, used for reading or for writing in turn.
class TZipFileStream : public TZipStream {
public:
    static constexpr std::size_t kBufferSize = 8192;

    TZipFileStream(const std::string& path, TZipOpenMode mode, std::size_t bufferSize = kBufferSize);
    ~TZipFileStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    void Seek(std::int64_t position) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() override;

    // Writes what the buffer holds; with `sync`, also to the disk.
    void Flush(bool sync = false);
    // Flushes and closes; errors are raised here rather than lost in the destructor.
    void Close(bool sync = false);
    const std::string& Path() const { return path_; }
    int Handle() const { return fd_.get(); }

private:
    void FlushWrites();
    void WriteAt(const std::uint8_t* data, std::size_t count, std::int64_t at);
    [[noreturn]] void Fail(const char* what, int error) const;

    std::string path_;
    platform::UniqueFd fd_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t position_ = 0;
    // The buffer holds either file bytes read from bufferStart_ or bytes to write there.
    std::int64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
    bool writing_ = false;
};

// Bytes in memory (tests, the fuzz target, small records).
class TZipMemoryStream : public TZipStream {
public:
    TZipMemoryStream() = default;
    explicit TZipMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    void Seek(std::int64_t position) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

// Forwards to one stream that can be swapped for another (the parts of a
// multi-part archive), so that readers holding it read on in the new part.
class TZipSwitchStream : public TZipStream {
public:
    explicit TZipSwitchStream(std::unique_ptr<TZipStream> inner) : inner_(std::move(inner)) {}

    void Replace(std::unique_ptr<TZipStream> inner) { inner_ = std::move(inner); }
    TZipStream& Inner() { return *inner_; }

    std::size_t Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
    void Write(const void* buffer, std::size_t count) override { inner_->Write(buffer, count); }
    void Seek(std::int64_t position) override { inner_->Seek(position); }
    std::int64_t Position() const override { return inner_->Position(); }
    std::int64_t Size() override { return inner_->Size(); }

private:
    std::unique_ptr<TZipStream> inner_;
};
