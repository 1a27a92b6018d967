#pragma once

// One open file descriptor, closed when the object goes away.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace recovery {

class CFileHandle {
public:
    static constexpr int kInvalid = -1;

    enum Access : unsigned { kRead = 1, kWrite = 2, kReadWrite = kRead | kWrite };
    enum class Disposition { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };
    enum Options : unsigned {
        kNone = 0,
        kNoFollow = 1,  // refuse a symbolic link as the last path component
        kPrivate = 2,   // a new file is readable by its owner only
        kNonBlocking = 4,  // opening a pipe or device does not wait
    };

    explicit CFileHandle(int fd = kInvalid) : fd_(fd) {}
    ~CFileHandle();
    CFileHandle(CFileHandle&& other) noexcept : fd_(other.Release()), lastError_(other.lastError_) {}
    CFileHandle& operator=(CFileHandle&& other) noexcept;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // Closes any open file, then opens the path; false (handle invalid,
    // LastError set) when it cannot be opened.
    bool Create(const std::filesystem::path& path, unsigned access, Disposition disposition, unsigned options = kNone);
    // The same for one name inside an open folder (openat), so a caller
    // that walked to the folder component by component stays there.
    bool CreateAt(int folder, const std::string& name, unsigned access, Disposition disposition,
                  unsigned options = kNone);
    void Close();

    bool IsValid() const { return fd_ != kInvalid; }
    int Get() const { return fd_; }
    int Release();
    int LastError() const { return lastError_; }  // errno of the last failed call

    // The low 32 bits of the size (0 on failure), and the whole size.
    std::uint32_t GetSize() const;
    std::optional<std::uint64_t> GetSize64() const;

    // Reads until the buffer is full or the file ends; the bytes read, or
    // nothing on an error.
    std::optional<std::size_t> Read(std::span<std::uint8_t> buffer);
    // Reads at a position without moving the file offset, so several threads
    // may read at once; stops early only at the end of the file. The bytes
    // read, or nothing on an error (LastError is not touched: it is not
    // thread-safe; errno holds the error).
    std::optional<std::size_t> ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) const;
    // Writes all bytes; false on an error or a short write.
    bool Write(std::span<const std::uint8_t> bytes);
    // Writes all bytes at a position without moving the file offset; the
    // bytes written, fewer only on an error (LastError set).
    std::size_t WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t position);
    bool Sync();

private:
    int fd_;
    int lastError_ = 0;
};

}  // namespace recovery
