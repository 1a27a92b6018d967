#pragma once

// The bytes a hex editor control shows: a caller's buffer, a regular file or
// a block device, behind one interface. Files and devices are read in 64 KiB
// pages through a small cache, and only the pages asked for, so a source of
// any size opens at once and memory stays bounded. A regular file takes each
// typed byte at once (there is no separate save); a device is opened as a
// read-only volume and never written.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recovery/engine/common/FileHandle.h"

namespace recovery {

class CVolume;

// One source of bytes. Read fills the buffer from a position and gives the
// bytes read and an errno value; sources that log their own failures say so.
class HexByteSource {
public:
    virtual ~HexByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool Writable() const = 0;
    struct Result {
        std::size_t bytes = 0;
        int error = 0;
    };
    virtual Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) = 0;
    virtual bool WriteByte(std::uint64_t position, std::uint8_t value) = 0;
    // True when a failed read has already been logged by the source.
    virtual bool LogsOwnErrors() const { return false; }
    // True when the bytes live in memory (no cache needed).
    virtual const std::uint8_t* Direct() const { return nullptr; }
};

class CMappedFile {
public:
    static constexpr std::size_t kPageSize = 64 * 1024;
    static constexpr std::size_t kMaxPages = 64;

    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Closes what is open, then opens the path: a regular file for reading and
    // writing; a block device read-only through a volume. False (nothing open)
    // when it cannot be opened.
    bool Open(const std::filesystem::path& path);
    // Shows the caller's buffer, which must outlive its use here (typing
    // writes into it).
    void SetMemory(std::span<std::uint8_t> bytes);
    // Shows a volume read-only (a device node, or tests' memory volumes).
    void OpenVolume(std::shared_ptr<CVolume> volume);
    // Any other source (tests, benchmarks).
    void OpenSource(std::unique_ptr<HexByteSource> source);
    void Close();

    bool IsOpen() const { return source_ != nullptr; }
    bool IsMemory() const { return memory_; }
    bool Writable() const { return source_ && source_->Writable(); }
    std::uint64_t Size() const { return size_; }

    // A paint starts: pages that failed are tried again once in it.
    void BeginPass() { failedThisPass_.clear(); }
    // The bytes of one line (at most 16, never across a page), or nothing when
    // its page cannot be read. A failed page is read once per pass, and logs
    // one line until it is read again.
    std::optional<std::span<const std::uint8_t>> Line(std::uint64_t offset);
    std::optional<std::uint8_t> ByteAt(std::uint64_t offset);
    // Writes one byte (false when read only, out of range or the write failed).
    bool WriteByte(std::uint64_t offset, std::uint8_t value);
    // Copies [offset, offset + out.size()) out; false when a page fails.
    bool ReadRange(std::uint64_t offset, std::span<std::uint8_t> out);

    std::size_t CachedPages() const { return pages_.size(); }

private:
    const std::vector<std::uint8_t>* page(std::uint64_t index);
    void dropCache();

    std::unique_ptr<HexByteSource> source_;
    std::uint64_t size_ = 0;
    bool memory_ = false;
    // Least recently used at the back.
    std::list<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pages_;
    std::unordered_map<std::uint64_t, decltype(pages_)::iterator> index_;
    std::set<std::uint64_t> failed_;
    std::set<std::uint64_t> failedThisPass_;
};

}  // namespace recovery
