/*
 * Serves the bytes of a hex view through one read path, whatever holds them. CMappedFile takes a
 * HexByteSource when something is opened and copies its size once; Line, ByteAt and ReadRange then
 * check offsets against that copy and get bytes straight from Direct() or from page(), which keeps
 * recent pages in a list with an index into it. WriteByte goes to the source first and then
 * patches the cached copy. Two sets of failed page numbers sit beside the cache: one stops
 * repeated reads within a pass, the other repeated log lines across passes.
 */
#include "recovery/engine/hexedit/MappedFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

// Holds a view of the caller's buffer, not a copy. As Direct gives a pointer, Line and ReadRange
// bypass the page cache for it.
class MemoryByteSource final : public HexByteSource {
public:
    explicit MemoryByteSource(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Writable() const override { return true; }
    Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) override
    {
        if (position >= bytes_.size()) return {};
        const std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - position);
        std::memcpy(buffer.data(), bytes_.data() + position, n);
        return {n, 0};
    }
    bool WriteByte(std::uint64_t position, std::uint8_t value) override
    {
        if (position >= bytes_.size()) return false;
        bytes_[position] = value;
        return true;
    }
    const std::uint8_t* Direct() const override { return bytes_.data(); }

private:
    std::span<std::uint8_t> bytes_;
};

class FileByteSource final : public HexByteSource {
public:
    // The size is fixed here: bytes added to the file later stay out of range until it is opened
    // again.
    FileByteSource(CFileHandle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool Writable() const override { return true; }
    Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) override
    {
        const auto read = file_.ReadAt(buffer, position);
        if (!read) return {0, errno};
        return {*read, 0};
    }
    bool WriteByte(std::uint64_t position, std::uint8_t value) override
    {
        const std::uint8_t byte[1] = {value};
        return file_.WriteAt(byte, position) == 1;
    }

private:
    CFileHandle file_;
    std::uint64_t size_;
};

// Reads go through the volume's sector reader (its retries and error lines).
class VolumeByteSource final : public HexByteSource {
public:
    explicit VolumeByteSource(std::shared_ptr<CVolume> volume) : volume_(std::move(volume)) {}
    std::uint64_t Size() const override { return volume_->size.load(); }
    bool Writable() const override { return false; }
    Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) override
    {
        const std::uint64_t size = Size();
        // Reads start on a sector boundary, so a position inside a sector is refused. page() asks
        // at multiples of 64 KiB, which meet this.
        if (position >= size || position % kSectorSize != 0) return {0, EINVAL};
        const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), size - position);
        // Rounded up to whole sectors, which is why the data lands in scratch_ first: with
        // 512-byte sectors, 1000 wanted bytes read 2 sectors, 1024 bytes, and only 1000 are copied
        // out.
        const std::uint64_t sectors = (wanted + kSectorSize - 1) / kSectorSize;
        scratch_.resize(static_cast<std::size_t>(sectors * kSectorSize));
        // The view asks for a page once a pass: a page that failed is tried
        // again when the user looks anew, not skipped as runs skip it.
        volume_->ForgetUnreadable(position / kSectorSize, sectors);
        const std::uint64_t read = volume_->ReadSectors(scratch_, position / kSectorSize, sectors);
        // Only an empty read is an error here. A partial one comes back short with error 0, and
        // page() counts a short page as failed.
        if (read == 0) return {0, EIO};
        const std::size_t n = static_cast<std::size_t>(std::min(read, wanted));
        std::memcpy(buffer.data(), scratch_.data(), n);
        return {n, 0};
    }
    bool WriteByte(std::uint64_t, std::uint8_t) override { return false; }
    bool LogsOwnErrors() const override { return true; }

private:
    std::shared_ptr<CVolume> volume_;
    std::vector<std::uint8_t> scratch_;
};

// Asks the driver, since stat gives no usable size for a block device.
std::optional<std::uint64_t> blockDeviceSize(const std::filesystem::path& path)
{
    CFileHandle device;
    if (!device.Create(path, CFileHandle::kRead, CFileHandle::Disposition::OpenExisting, CFileHandle::kNonBlocking))
        return std::nullopt;
    std::uint64_t bytes = 0;
    if (::ioctl(device.Get(), BLKGETSIZE64, &bytes) != 0) return std::nullopt;
    return bytes;
}

void logReadError(std::uint64_t offset, int error)
{
    if (ProgramLog* log = ProgramLog::Current())
        log->Error("Can't read data at offset %I64d, System Error: %s", static_cast<std::int64_t>(offset),
                   std::string(std::strerror(error)));
}

}  // namespace

CMappedFile::~CMappedFile() = default;

bool CMappedFile::Open(const std::filesystem::path& path)
{
    // Closing first means that each early return below leaves nothing open.
    Close();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        const auto size = blockDeviceSize(path);
        if (!size) return false;
        auto volume = CVolume::FromPath(path, kImageVolume);
        // The size has to be in place before OpenVolume, because OpenSource copies it into size_
        // and later offsets are checked against that copy.
        volume->size = *size;
        if (!volume->OpenDrive()) return false;
        OpenVolume(std::move(volume));
        return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
    CFileHandle file;
    if (!file.Create(path, CFileHandle::kReadWrite, CFileHandle::Disposition::OpenExisting)) return false;
    const auto size = file.GetSize64();
    if (!size) return false;
    OpenSource(std::make_unique<FileByteSource>(std::move(file), *size));
    return true;
}

void CMappedFile::SetMemory(std::span<std::uint8_t> bytes)
{
    OpenSource(std::make_unique<MemoryByteSource>(bytes));
    // Set after OpenSource, whose Close resets the flag.
    memory_ = true;
}

void CMappedFile::OpenVolume(std::shared_ptr<CVolume> volume)
{
    OpenSource(std::make_unique<VolumeByteSource>(std::move(volume)));
}

void CMappedFile::OpenSource(std::unique_ptr<HexByteSource> source)
{
    Close();
    source_ = std::move(source);
    // A null source is accepted and acts as closed, with size 0.
    size_ = source_ ? source_->Size() : 0;
}

void CMappedFile::Close()
{
    source_.reset();
    size_ = 0;
    memory_ = false;
    dropCache();
}

void CMappedFile::dropCache()
{
    pages_.clear();
    index_.clear();
    failed_.clear();
    failedThisPass_.clear();
}

// Gives a page from the cache, or reads it in as the newest. The pointer holds until the page is
// evicted or the cache dropped; null means the page lies past the end or cannot be read.
const std::vector<std::uint8_t>* CMappedFile::page(std::uint64_t index)
{
    if (const auto it = index_.find(index); it != index_.end()) {
        // splice relinks the node without moving its contents, so the iterators in index_ and
        // pointers already given out stay valid.
        pages_.splice(pages_.begin(), pages_, it->second);
        return &it->second->second;
    }
    const std::uint64_t position = index * kPageSize;
    if (position >= size_ || failedThisPass_.contains(index)) return nullptr;
    // The last page is cut to the source's end: with a size of 70000, page 1 starts at 65536 and
    // gets 4464 bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, size_ - position)));
    const HexByteSource::Result read = source_->Read(bytes, position);
    // The length is already cut to the size, so a short read is a failure, not the end. Nothing
    // partial is cached.
    if (read.error != 0 || read.bytes < bytes.size()) {
        // Logged once until the page reads again; tried again in the next pass.
        failedThisPass_.insert(index);
        // BeginPass clears only the other set, which keeps later passes quiet. The offset logged
        // is where the read stopped, not the page's start.
        if (failed_.insert(index).second && !source_->LogsOwnErrors())
            logReadError(position + read.bytes, read.error != 0 ? read.error : EIO);
        return nullptr;
    }
    failed_.erase(index);
    // At most 64 pages of 64 KiB stay, 4 MiB in all. The index entry goes first, as its key is
    // read from the node about to be freed.
    if (pages_.size() >= kMaxPages) {
        index_.erase(pages_.back().first);
        pages_.pop_back();
    }
    pages_.emplace_front(index, std::move(bytes));
    index_[index] = pages_.begin();
    return &pages_.front().second;
}

std::optional<std::span<const std::uint8_t>> CMappedFile::Line(std::uint64_t offset)
{
    // An empty span means no source or an offset past the end; nullopt is kept for a page that
    // cannot be read.
    if (!source_ || offset >= size_) return std::span<const std::uint8_t>{};
    // Runs to the next multiple of 16: offset 37 gives 16 - 5 = 11 bytes, up to 48. The page size
    // is a multiple of 16, so a line stays within one page.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(16 - offset % 16, size_ - offset));
    if (const std::uint8_t* direct = source_->Direct())
        return std::span<const std::uint8_t>(direct + offset, length);
    const auto* bytes = page(offset / kPageSize);
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes).subspan(static_cast<std::size_t>(offset % kPageSize), length);
}

std::optional<std::uint8_t> CMappedFile::ByteAt(std::uint64_t offset)
{
    if (offset >= size_) return std::nullopt;
    const auto line = Line(offset);
    if (!line || line->empty()) return std::nullopt;
    return (*line)[0];
}

bool CMappedFile::ReadRange(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Subtracting instead of adding keeps a huge offset from wrapping. With no source size_ is 0,
    // so only an empty range passes and the loop never touches source_.
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        std::size_t n = 0;
        if (const std::uint8_t* direct = source_->Direct()) {
            n = out.size() - done;
            std::memcpy(out.data() + done, direct + at, n);
        } else {
            const auto* bytes = page(at / kPageSize);
            if (!bytes) return false;
            const std::size_t within = static_cast<std::size_t>(at % kPageSize);
            // Stops at the page's end: 20 bytes from 65530 take 6 from page 0, then 14 from page
            // 1.
            n = std::min(out.size() - done, bytes->size() - within);
            std::memcpy(out.data() + done, bytes->data() + within, n);
        }
        done += n;
    }
    return true;
}

bool CMappedFile::WriteByte(std::uint64_t offset, std::uint8_t value)
{
    if (!Writable() || offset >= size_) return false;
    if (!source_->WriteByte(offset, value)) return false;
    // Without this Line would show the old value until the page was evicted. A page not cached
    // needs nothing, as its next read brings the new byte.
    if (const auto it = index_.find(offset / kPageSize); it != index_.end())
        it->second->second[static_cast<std::size_t>(offset % kPageSize)] = value;
    return true;
}

}  // namespace recovery
