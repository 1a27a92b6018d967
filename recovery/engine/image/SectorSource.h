#pragma once

// Where a volume's bytes come from: a device node or image file opened
// read-only, or memory (tests, fuzzing). Reads are positional, so several
// threads may read one source at once; the source stays open while any
// reader holds it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "recovery/engine/common/FileHandle.h"
#include "recovery/engine/image/UnreadableSectors.h"

namespace recovery {

struct SourceRead {
    std::size_t bytes = 0;  // with an error: the bytes read before it
    int error = 0;          // errno value; 0 when the read worked (perhaps short)
};

class SectorSource {
public:
    virtual ~SectorSource() = default;
    virtual SourceRead ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) = 0;
    // A read of a few sectors near a failure: what the device answers for
    // them alone, without what a cache kept of a failed read around them.
    virtual SourceRead ReadAloneAt(std::span<std::uint8_t> buffer, std::uint64_t position)
    {
        return ReadAt(buffer, position);
    }
    // Whether ReadAt may read more than asked (a cache reading ahead), so
    // that it can fail for sectors it was not asked for.
    virtual bool ReadsAhead() const { return false; }
    // The smallest aligned stretch whose bytes fail or read together: a
    // failed read within one such stretch proves its bytes unreadable.
    virtual std::uint32_t FailureUnit() const { return 512; }
    // What reads of this source proved unreadable, while it stays open.
    UnreadableSectors& Unreadable() { return unreadable_; }

private:
    UnreadableSectors unreadable_;
};

// A device node or file, opened read-only and buffered (O_DIRECT refuses
// 512-byte reads on disks with 4096-byte sectors).
class FileSectorSource final : public SectorSource {
public:
    // Null with the errno value when the file cannot be opened.
    static std::shared_ptr<FileSectorSource> Open(const std::filesystem::path& path, int& error);
    SourceRead ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) override;
    // Buffered reads fill whole pages of the page cache: a bad sector fails
    // every read of its page, and the other sectors of the page with it.
    std::uint32_t FailureUnit() const override;
    // Through a descriptor of its own that reads no further than asked,
    // after the page cache let go of those pages: a page the kernel read
    // ahead in one request with a bad one failed with it, and stays failed
    // in the cache though it reads.
    SourceRead ReadAloneAt(std::span<std::uint8_t> buffer, std::uint64_t position) override;
    bool ReadsAhead() const override { return true; }
    int Descriptor() const { return file_.Get(); }

private:
    SourceRead readFrom(int descriptor, std::span<std::uint8_t> buffer, std::uint64_t position) const;

    CFileHandle file_;
    std::mutex aloneMutex_;
    CFileHandle alone_;  // opened on first use
};

class MemorySectorSource final : public SectorSource {
public:
    explicit MemorySectorSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SourceRead ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) override;

    // Tests: answers a read instead of the bytes (position, length) when it
    // returns something.
    using Interceptor = std::function<std::optional<SourceRead>(std::uint64_t, std::size_t)>;
    void SetInterceptor(Interceptor interceptor);
    std::size_t ReadCount() const;

private:
    std::vector<std::uint8_t> bytes_;
    mutable std::mutex mutex_;
    Interceptor interceptor_;
    std::size_t reads_ = 0;
};

}  // namespace recovery
