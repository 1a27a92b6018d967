#include "backup/runner/TaskThreadStorage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"

namespace fs = std::filesystem;

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// ---- TFilesList ----

std::size_t TFilesList::FileAdd(std::string name)
{
    indexRest();
    // One hash: the name goes in first and comes out again when it was there.
    const std::size_t index = items_.size();
    items_.push_back(std::move(name));
    const auto [found, added] = first_.try_emplace(items_.back(), index);
    if (added) {
        indexed_ = items_.size();
        return index;
    }
    items_.pop_back();
    return found->second;
}

std::size_t TFilesList::Add(std::string name)
{
    items_.push_back(std::move(name));
    return items_.size() - 1;
}

void TFilesList::indexRest() const
{
    for (; indexed_ < items_.size(); ++indexed_) first_.try_emplace(items_[indexed_], indexed_);
}

long TFilesList::IndexOf(std::string_view name) const
{
    indexRest();
    const auto found = first_.find(name);
    return found == first_.end() ? -1 : static_cast<long>(found->second);
}

void TFilesList::Delete(std::size_t index)
{
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    // Later indexes moved and views into the deque may have moved with them.
    rebuildIndex();
}

void TFilesList::Clear()
{
    first_.clear();
    items_.clear();
    indexed_ = 0;
}

void TFilesList::rebuildIndex()
{
    first_.clear();
    indexed_ = 0;
    indexRest();
}

// ---- TIndexList ----

TIndexFileItem& TIndexList::Append(std::string fileName, platform::TDateTime fileDate)
{
    items_.emplace_back(std::move(fileName), fileDate);
    changed_ = true;
    const iterator added = std::prev(items_.end());
    const auto [bucket, isNew] = byName_.try_emplace(added->FileName, Bucket{added, {}});
    if (!isNew) {
        bucket->second.later.push_back(added);
        ++repeated_;
    }
    return *added;
}

TIndexFileItem* TIndexList::Find(std::string_view fileName)
{
    // A run meets the files in the order the last run saved them: the entry
    // after the one found last is tried before the hash. With a name held
    // twice the hash alone says which entry is the first.
    if (repeated_ == 0 && cursor_ != items_.end()) {
        if (cursor_->FileName == fileName) return &*cursor_;
        const iterator next = std::next(cursor_);
        if (next != items_.end() && next->FileName == fileName) {
            cursor_ = next;
            return &*cursor_;
        }
    }
    const auto bucket = byName_.find(fileName);
    if (bucket == byName_.end()) return nullptr;
    cursor_ = bucket->second.first;
    return &*cursor_;
}

TIndexList::iterator TIndexList::Remove(iterator item)
{
    if (cursor_ == item) cursor_ = items_.end();
    const auto bucket = byName_.find(item->FileName);
    if (bucket != byName_.end()) {
        Bucket& entries = bucket->second;
        if (entries.first == item) {
            if (entries.later.empty()) {
                byName_.erase(bucket);
            } else {
                // The key views the name of the entry being removed.
                auto node = byName_.extract(bucket);
                node.mapped().first = node.mapped().later.front();
                node.mapped().later.erase(node.mapped().later.begin());
                --repeated_;
                node.key() = node.mapped().first->FileName;
                byName_.insert(std::move(node));
            }
        } else {
            repeated_ -= std::erase(entries.later, item);
        }
    }
    changed_ = true;
    return items_.erase(item);
}

void TIndexList::Remove(const TIndexFileItem& item)
{
    const auto bucket = byName_.find(item.FileName);
    if (bucket == byName_.end()) return;
    if (&*bucket->second.first == &item) {
        Remove(bucket->second.first);
        return;
    }
    for (const iterator later : bucket->second.later) {
        if (&*later == &item) {
            Remove(later);
            return;
        }
    }
}

void TIndexList::Clear()
{
    byName_.clear();
    items_.clear();
    cursor_ = items_.end();
    repeated_ = 0;
    changed_ = true;
}

// ---- Index file ----

namespace {

std::uint64_t fromLittleEndian(const unsigned char* bytes, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

template <std::size_t N>
std::array<char, N> toLittleEndian(std::uint64_t value)
{
    std::array<char, N> bytes{};
    for (char& byte : bytes) {
        byte = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

// Read in large blocks and taken apart in place: one stream call per
// block instead of one per field, and never more than a block held beyond
// the names themselves.
class IndexReader {
public:
    explicit IndexReader(const std::string& path) : in_(path, std::ios::binary)
    {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        left_ = ec ? 0 : size;
    }

    bool isOpen() const { return in_.is_open(); }
    // What the file holds beyond what was taken.
    std::uint64_t left() const { return left_; }

    bool bytes(std::string& out, std::uint64_t count)
    {
        if (count > left_) return false;
        out.clear();
        out.reserve(count);
        while (count > 0) {
            if (at_ == buffer_.size() && !refill()) return false;
            const std::size_t take = std::min<std::uint64_t>(count, buffer_.size() - at_);
            out.append(buffer_, at_, take);
            at_ += take;
            left_ -= take;
            count -= take;
        }
        return true;
    }

    bool int32(std::int32_t& out)
    {
        std::uint64_t raw = 0;
        if (!little(raw, 4)) return false;
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        return true;
    }

    bool float64(double& out)
    {
        std::uint64_t raw = 0;
        if (!little(raw, 8)) return false;
        out = std::bit_cast<double>(raw);
        return true;
    }

    bool byte(char& out)
    {
        std::uint64_t raw = 0;
        if (!little(raw, 1)) return false;
        out = static_cast<char>(raw);
        return true;
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    bool little(std::uint64_t& out, std::size_t size)
    {
        if (size > left_) return false;
        if (buffer_.size() - at_ >= size) {
            out = fromLittleEndian(reinterpret_cast<const unsigned char*>(buffer_.data() + at_), size);
            at_ += size;
            left_ -= size;
            return true;
        }
        // Split over two blocks.
        std::string raw;
        if (!bytes(raw, size)) return false;
        out = fromLittleEndian(reinterpret_cast<const unsigned char*>(raw.data()), size);
        return true;
    }

    // The next block after the one taken; false when the file ends early.
    bool refill()
    {
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left_)));
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.resize(static_cast<std::size_t>(in_.gcount()));
        at_ = 0;
        return !buffer_.empty();
    }

    std::ifstream in_;
    std::uint64_t left_ = 0;  // every length is checked against it before anything is allocated
    std::string buffer_;
    std::size_t at_ = 0;
};

}  // namespace

bool ReadIndexFile(const std::string& path, TIndexList& list)
{
    IndexReader in(path);
    if (!in.isOpen()) return false;

    std::string text;
    std::int32_t count = 0;
    if (!in.bytes(text, kIndexFileHeader.size()) || text != kIndexFileHeader || !in.int32(count)) return false;
    // A record takes at least 13 bytes: a count the file cannot hold reserves no more.
    if (count > 0) list.Reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), in.left() / 13));
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = 0;
        std::string name;
        double date = 0;
        char separator = 0;
        if (!in.int32(length) || length < 0 || !in.bytes(name, static_cast<std::uint64_t>(length))) return false;
        if (!in.float64(date)) return false;
        list.Append(std::move(name), date);
        if (!in.byte(separator) || separator != kIndexRecordEnd) return false;
    }
    return in.bytes(text, kIndexFileTrailer.size()) && text == kIndexFileTrailer;
}

bool WriteIndexFile(const std::string& path, const TIndexList& list)
{
    if (list.Count() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    // Made in memory and written in one piece, not a stream call per field.
    std::string bytes;
    bytes.reserve(kIndexFileHeader.size() + 4 + kIndexFileTrailer.size() + list.Count() * 96);
    const auto put32 = [&bytes](std::int32_t value) {
        bytes.append(toLittleEndian<4>(static_cast<std::uint32_t>(value)).data(), 4);
    };
    bytes.append(kIndexFileHeader);
    put32(static_cast<std::int32_t>(list.Count()));
    for (const TIndexFileItem& item : list) {
        put32(static_cast<std::int32_t>(item.FileName.size()));
        bytes.append(item.FileName);
        bytes.append(toLittleEndian<8>(std::bit_cast<std::uint64_t>(item.FileDate)).data(), 8);
        bytes.push_back(kIndexRecordEnd);
    }
    bytes.append(kIndexFileTrailer);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// ---- TCustomStorage ----

TCustomStorage::TCustomStorage(TTask& task, TRunContext& run) : Task(task), Run(run)
{
}

void TCustomStorage::GetSingleArchivePath(std::string&)
{
}

void TCustomStorage::GetFileArchivePath(const std::string&, std::string&)
{
}

bool TCustomStorage::IndexEnabled() const
{
    return !Task.DisableIndexFiles && Task.TaskAction != taMove
           && (Task.DestType == dstLocal || Task.DestType == dstFtp);
}

bool TCustomStorage::IndexLoaded(TIndexSide side) const
{
    return side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded;
}

TIndexFileItem* TCustomStorage::FindIndexItem(std::string_view path, TIndexSide side)
{
    if (!IndexEnabled()) return nullptr;
    return Index(side).Find(path);
}

platform::TDateTime TCustomStorage::GetIndexDate(std::string_view path, TIndexSide side)
{
    TIndexFileItem* item = FindIndexItem(path, side);
    if (!item) return 0;
    item->Seen = true;
    return item->FileDate;
}

void TCustomStorage::SetIndexDate(std::string_view path, TIndexSide side, platform::TDateTime date)
{
    if (!IndexEnabled() || date == 0) return;
    TIndexFileItem* item = FindIndexItem(path, side);
    if (!item) item = &Index(side).Append(std::string(path), date);
    Index(side).SetDate(*item, date);
    item->Seen = true;
}

void TCustomStorage::FilesAhead(const std::string&, const TFolderEntries&, const THelpers&,
                                const std::function<bool(const TDirEntry&)>&)
{
}

TTargetLook TCustomStorage::TargetLook(TIndexSide)
{
    return {};
}

std::string TCustomStorage::DestinationPath(const std::string& sourceFile)
{
    return Task.SourceToDestination(sourceFile);
}

bool TCustomStorage::DestinationFileExists(const std::string& path)
{
    return localstorage::FileExists(path);
}

void TCustomStorage::KeepIndexEntriesBelow(std::string_view folder, TIndexSide side)
{
    if (!IndexEnabled()) return;
    for (TIndexFileItem& item : Index(side))
        if (std::string_view(item.FileName).starts_with(folder)) item.Seen = true;
}

void TCustomStorage::RemoveIndexItem(const TIndexFileItem& item, TIndexSide side)
{
    if (!IndexEnabled()) return;
    Index(side).Remove(item);
}

namespace {

std::string indexPathIn(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

bool TCustomStorage::LoadIndex(const std::string& folder, TIndexSide side)
{
    // An empty folder would put the index file at the top of the file system.
    if (!IndexEnabled() || folder.empty()) return false;
    try {
        const std::string name = Task.GetIndexFileName();
        std::string path = indexPathIn(folder, name);
        if (!FetchIndexFile(name, path, side)) return false;
        // Only a regular file: opening a FIFO planted under that name would block the run.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return false;

        if (ReadIndexFile(path, Index(side))) {
            Index(side).MarkUnchanged();
            (side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded) = true;
            return true;
        }
        DeleteIndexFile(side);
        return false;
    } catch (...) {
        return false;
    }
}

bool TCustomStorage::SaveIndex(const std::string& folder, TIndexSide side)
{
    if (!IndexEnabled() || folder.empty()) return false;
    // What was loaded is what the stored file holds already.
    if (IndexLoaded(side) && !Index(side).Changed()) return true;
    try {
        const std::string name = Task.GetIndexFileName();
        const std::string path = indexPathIn(folder, name);
        if (!WriteIndexFile(path, Index(side))) {
            std::error_code ec;
            fs::remove(path, ec);
            return false;
        }
        std::string uploadPath = path;
        if (!PrepareIndexUpload(name, uploadPath, side)) return false;
        return StoreIndexFile(path, side);
    } catch (...) {
        return false;
    }
}

// ---- TCdDvdStorage ----

bool TCdDvdStorage::SaveFileVersion(const std::string&, int& errorCode)
{
    errorCode = 0;
    return false;
}
