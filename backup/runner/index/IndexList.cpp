#include "backup/runner/index/IndexList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>
#include <sys/stat.h>

#include "platform/core/FreshMemory.h"
#include "platform/core/UniqueFd.h"

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

namespace {

constexpr std::uint64_t kIndexBits = 0xFFFFFFFFu;

std::size_t hashOf(std::string_view name)
{
    return std::hash<std::string_view>{}(name);
}

}  // namespace

// ---- TIndexList ----

TIndexFileItem& TIndexList::Append(std::string_view fileName, platform::TDateTime fileDate)
{
    char* name = static_cast<char*>(addedNames_.allocate(std::max<std::size_t>(fileName.size(), 1), 1));
    std::memcpy(name, fileName.data(), fileName.size());
    return AppendHeld({name, fileName.size()}, fileDate);
}

TIndexFileItem& TIndexList::AppendHeld(std::string_view fileName, platform::TDateTime fileDate)
{
    const std::size_t index = items_.size();
    growTable(index + 1);
    TIndexFileItem& added = items_.emplace_back();
    added.FileName = fileName;
    added.FileDate = fileDate;
    ++live_;
    changed_ = true;

    const std::size_t hash = hashOf(fileName);
    const std::uint64_t slot = slotOf(hash, index);
    const std::size_t mask = slots_.size() - 1;
    bool repeated = false;
    std::size_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        if (repeated || (slots_[at] & ~kIndexBits) != (slot & ~kIndexBits)) continue;
        const TIndexFileItem& other = items_[(slots_[at] & kIndexBits) - 1];
        repeated = !other.removed_ && other.FileName == fileName;
    }
    // Later in the probe than every earlier entry of the name: a look-up
    // meets entries of one name in list order.
    slots_[at] = slot;
    if (repeated) ++repeated_;
    return added;
}

void TIndexList::Reserve(std::size_t count)
{
    growTable(items_.size() + count);
}

void TIndexList::growTable(std::size_t count)
{
    // At most three quarters full: probes stay short, and the tags spare
    // most name comparisons.
    std::size_t size = std::max<std::size_t>(slots_.size(), 16);
    while (count > size / 4 * 3) size *= 2;
    if (size == slots_.size()) return;

    std::vector<std::uint64_t> table;
    table.reserve(size);
    platform::prefaultForWrite(table.data(), size * sizeof(std::uint64_t));
    table.resize(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t index = 0; index < items_.size(); ++index) {
        if (items_[index].removed_) continue;
        const std::size_t hash = hashOf(items_[index].FileName);
        std::size_t at = hash & mask;
        while (table[at] != 0) at = (at + 1) & mask;
        table[at] = slotOf(hash, index);
    }
    slots_ = std::move(table);
}

TIndexFileItem* TIndexList::Find(std::string_view fileName)
{
    // A run meets the files in the order the last run saved them: the entry
    // found last and the one after it are tried before the table. With a
    // name held twice the table alone says which entry is the first.
    if (repeated_ == 0 && cursor_ != kNone) {
        for (const std::size_t at : {cursor_, cursor_ + 1}) {
            if (at >= items_.size()) break;
            TIndexFileItem& item = items_[at];
            if (!item.removed_ && item.FileName == fileName) {
                cursor_ = at;
                return &item;
            }
        }
    }
    if (slots_.empty()) return nullptr;
    const std::size_t hash = hashOf(fileName);
    const std::uint64_t tag = slotOf(hash, 0) & ~kIndexBits;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
        if ((slots_[at] & ~kIndexBits) != tag) continue;
        const std::size_t index = (slots_[at] & kIndexBits) - 1;
        TIndexFileItem& item = items_[index];
        if (!item.removed_ && item.FileName == fileName) {
            cursor_ = index;
            return &item;
        }
    }
    return nullptr;
}

std::size_t TIndexList::indexOf(const TIndexFileItem& item) const
{
    if (slots_.empty()) return kNone;
    const std::size_t hash = hashOf(item.FileName);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const std::size_t index = (slots_[at] & kIndexBits) - 1;
        if (&items_[index] == &item) return index;
    }
    return kNone;
}

std::size_t TIndexList::liveFrom(std::size_t at) const
{
    while (at < items_.size() && items_[at].removed_) ++at;
    return at;
}

TIndexList::iterator TIndexList::Remove(iterator item)
{
    const std::size_t index = item.at_;
    if (index >= items_.size()) return end();
    TIndexFileItem& removed = items_[index];
    if (!removed.removed_) {
        removed.removed_ = true;
        --live_;
        changed_ = true;
        if (cursor_ == index) cursor_ = kNone;
    }
    return {this, index + 1};
}

void TIndexList::Remove(const TIndexFileItem& item)
{
    if (const std::size_t index = indexOf(item); index != kNone) Remove(iterator(this, index));
}

void TIndexList::Clear()
{
    std::deque<TIndexFileItem>().swap(items_);
    std::vector<std::uint64_t>().swap(slots_);
    fileBytes_.clear();
    addedNames_.release();
    live_ = 0;
    cursor_ = kNone;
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

// Reads the file through a small window used again and again, so that only
// what the list keeps takes fresh memory: the names, end to end in a block
// of their own (the rest of a record, and the facts, go straight into the
// entries). Every length is checked against what the file holds before
// anything is read or allocated for it, and a file that is not an index
// fails within its first window.
class IndexReader {
public:
    explicit IndexReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (!fd_ || ::fstat(fd_.get(), &status) != 0)
            error_ = errno ? errno : EIO;
        else if (status.st_size > 0)
            unread_ = static_cast<std::uint64_t>(status.st_size);
    }

    // The file could not be read as far as it said it reaches: whatever it
    // holds is unknown, not bad. Why not; 0 when it could.
    int error() const { return error_; }
    // What the file holds beyond what was taken.
    std::uint64_t left() const { return window_.size() + unread_; }

    // A view valid until the next read.
    bool bytes(std::string_view& out, std::uint64_t count)
    {
        if (!have(count)) return false;
        out = window_.substr(0, count);
        window_.remove_prefix(count);
        return true;
    }

    // The same without taking them.
    bool peek(std::string_view& out, std::uint64_t count)
    {
        if (!have(count)) return false;
        out = window_.substr(0, count);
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

    bool int64(std::int64_t& out)
    {
        std::uint64_t raw = 0;
        if (!little(raw, 8)) return false;
        out = static_cast<std::int64_t>(raw);
        return true;
    }

    bool byte(char& out)
    {
        if (!have(1)) return false;
        out = window_.front();
        window_.remove_prefix(1);
        return true;
    }

private:
    static constexpr std::uint64_t kWindow = 64 << 10;

    bool little(std::uint64_t& out, std::size_t size)
    {
        std::string_view raw;
        if (!bytes(raw, size)) return false;
        out = fromLittleEndian(reinterpret_cast<const unsigned char*>(raw.data()), size);
        return true;
    }

    // At least `count` bytes in the window.
    bool have(std::uint64_t count) { return count <= window_.size() || refill(count); }

    // What is left of the window moves to the front of the buffer, and the
    // buffer grows only for a field larger than it.
    bool refill(std::uint64_t count)
    {
        if (count > left()) return false;
        const std::size_t kept = window_.size();
        if (count > buffer_.size()) {
            std::vector<char> larger(static_cast<std::size_t>(std::max(kWindow, count)));
            std::copy(window_.begin(), window_.end(), larger.begin());
            buffer_ = std::move(larger);
        } else {
            std::copy(window_.begin(), window_.end(), buffer_.begin());
        }
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left()));
        std::size_t filled = kept;
        while (filled < wanted) {
            const ssize_t got = ::read(fd_.get(), buffer_.data() + filled, wanted - filled);
            if (got < 0 && errno == EINTR) continue;
            // A read fault, or a file cut short while it was read.
            if (got <= 0) {
                error_ = got < 0 ? errno : EIO;
                return false;
            }
            filled += static_cast<std::size_t>(got);
            unread_ -= static_cast<std::uint64_t>(got);
        }
        window_ = {buffer_.data(), filled};
        return true;
    }

    platform::UniqueFd fd_;
    std::vector<char> buffer_;
    std::uint64_t unread_ = 0;
    std::string_view window_;
    int error_ = 0;
};

// The names of a read file, one after the other in a block sized for the
// whole file; only the part they fill is ever touched.
class NameBlock {
public:
    NameBlock(std::vector<std::unique_ptr<char[]>>& blocks, std::uint64_t fileSize)
        : blocks_(blocks), first_(static_cast<std::size_t>(std::max<std::uint64_t>(fileSize, 1)))
    {
    }

    // Names will take this much more than the file holds (a root put before
    // them); only before the first is kept.
    void expect(std::uint64_t more) { first_ += static_cast<std::size_t>(more); }

    std::string_view keep(std::string_view name)
    {
        if (name.empty()) return {};
        // Never short for names read from that file; a block of its own else.
        if (name.size() > room_) start(at_ ? name.size() : std::max(first_, name.size()));
        // Made present a stretch at a time, ahead of the names copied in.
        if (at_ + name.size() > ready_) {
            const std::size_t stretch = std::min(std::max(kStretch, name.size()), room_);
            platform::prefaultForWrite(at_, stretch);
            ready_ = at_ + stretch;
        }
        std::memcpy(at_, name.data(), name.size());
        const std::string_view kept(at_, name.size());
        at_ += name.size();
        room_ -= name.size();
        return kept;
    }

private:
    static constexpr std::size_t kStretch = 64 << 10;

    void start(std::size_t size)
    {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        at_ = ready_ = blocks_.back().get();
        room_ = size;
    }

    std::vector<std::unique_ptr<char[]>>& blocks_;
    std::size_t first_;
    char* at_ = nullptr;
    char* ready_ = nullptr;
    std::size_t room_ = 0;
};

}  // namespace

namespace {

// The identity block, where it ends the file; empty where there is none.
std::string identityAtEnd(IndexReader& in)
{
    std::string_view text;
    std::int32_t length = 0;
    if (in.left() < kIndexIdentityHeader.size() || !in.bytes(text, kIndexIdentityHeader.size())
        || text != kIndexIdentityHeader || !in.int32(length) || length <= 0
        || static_cast<std::size_t>(length) > kLongestIndexIdentity
        || in.left() != static_cast<std::uint64_t>(length) + kIndexIdentityTrailer.size())
        return {};
    std::string identity;
    if (!in.bytes(text, static_cast<std::uint64_t>(length))) return {};
    identity = text;
    if (!in.bytes(text, kIndexIdentityTrailer.size()) || text != kIndexIdentityTrailer) return {};
    return identity;
}

bool hasStamps(const TIndexFacts& facts)
{
    return facts.ChangeTime != 0 || facts.Inode != 0 || facts.ReplacedSize != -1 || facts.ReplacedTime != 0;
}

// The stamps block, where it follows the facts of the `count` entries from
// `first`: all or none.
void readStamps(IndexReader& in, std::deque<TIndexFileItem>& items, std::size_t first, std::size_t count)
{
    std::string_view text;
    std::int32_t listed = 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 32 + kIndexStampsTrailer.size();
    if (in.left() < kIndexStampsHeader.size() + 4 + bytes || !in.peek(text, kIndexStampsHeader.size())
        || text != kIndexStampsHeader)
        return;
    if (!in.bytes(text, kIndexStampsHeader.size()) || !in.int32(listed) || listed < 0
        || static_cast<std::size_t>(listed) != count)
        return;
    const auto forget = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            TIndexFacts& one = items[first + i].Facts;
            one = {one.SourceSize, one.SourceTime, one.StoredSize};
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        TIndexFacts& one = items[first + i].Facts;
        std::int64_t inode = 0;
        if (!in.int64(one.ChangeTime) || !in.int64(inode) || !in.int64(one.ReplacedSize)
            || !in.int64(one.ReplacedTime))
            return forget();
        one.Inode = static_cast<std::uint64_t>(inode);
    }
    if (!in.bytes(text, kIndexStampsTrailer.size()) || text != kIndexStampsTrailer) forget();
}

}  // namespace

std::string StoredIndexName(std::string_view name, std::string_view root)
{
    if (root.empty()) return std::string(name);
    const std::size_t slash = root.ends_with('/') ? root.size() - 1 : root.size();
    if (name.size() <= slash || name[slash] != '/' || !name.starts_with(root.substr(0, slash)))
        return std::string(name);
    return std::string(name.substr(slash + 1));
}

std::string LoadedIndexName(std::string_view stored, std::string_view root)
{
    if (root.empty() || stored.starts_with('/')) return std::string(stored);
    std::string name(root);
    if (!name.ends_with('/')) name += '/';
    return name.append(stored);
}

bool ReadIndexFile(const std::string& path, TIndexList& list, int* readError, std::string* identity,
                   std::string_view root)
{
    if (identity) identity->clear();
    IndexReader in(path);
    // The names take less than the whole file, and the root before each.
    NameBlock names(list.fileBytes_, in.left());
    // Relative names are read into `loaded`, after the root.
    const std::string prefix = LoadedIndexName("", root);
    std::string loaded = prefix;
    bool fullNames = false;  // a name below the root written whole
    const auto records = [&] {
        std::string_view text;
        std::int32_t count = 0;
        if (!in.bytes(text, kIndexFileHeader.size()) || text != kIndexFileHeader || !in.int32(count)) return false;
        // A record takes at least 13 bytes: a count the file cannot hold reserves no more.
        const std::uint64_t most = count > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(count), in.left() / 13) : 0;
        if (most > 0) list.Reserve(most);
        names.expect(most * prefix.size());
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t length = 0;
            std::string_view name;
            double date = 0;
            char separator = 0;
            if (!in.int32(length) || length < 0 || !in.bytes(name, static_cast<std::uint64_t>(length))) return false;
            const bool relative = !root.empty() && !name.starts_with('/');
            if (!relative && !root.empty() && name.starts_with(prefix)) fullNames = true;
            if (relative) {
                loaded.resize(prefix.size());
                loaded.append(name);
            }
            const std::string_view kept = names.keep(relative ? std::string_view(loaded) : name);
            if (!in.float64(date)) return false;
            list.AppendHeld(kept, date);
            if (!in.byte(separator) || separator != kIndexRecordEnd) return false;
        }
        return in.bytes(text, kIndexFileTrailer.size()) && text == kIndexFileTrailer;
    };
    const std::size_t first = list.items_.size();
    const bool whole = records();
    if (readError) *readError = whole ? 0 : in.error();
    if (!whole) return false;
    // As read, the list is what the file holds, unless its next save is to
    // name entries relative to the root.
    list.changed_ = fullNames;

    // The facts of the records just read, all or none; then the identity.
    std::string_view text;
    std::int32_t count = 0;
    const std::size_t read = list.items_.size() - first;
    const std::uint64_t factsBytes = static_cast<std::uint64_t>(read) * 24 + kIndexFactsTrailer.size();
    const auto rest = [&] {
        if (identity) *identity = identityAtEnd(in);
        return true;
    };
    if (in.left() < kIndexFactsHeader.size() + 4 + factsBytes || !in.peek(text, kIndexFactsHeader.size())
        || text != kIndexFactsHeader)
        return rest();
    if (!in.bytes(text, kIndexFactsHeader.size()) || !in.int32(count) || count < 0
        || static_cast<std::size_t>(count) != read)
        return true;
    // Read into the entries at once (no second copy of them all), and taken
    // back when the section does not end as it must.
    const auto forget = [&] {
        for (std::size_t i = 0; i < read; ++i) list.items_[first + i].Facts = {};
        return true;
    };
    for (std::size_t i = 0; i < read; ++i) {
        TIndexFacts& one = list.items_[first + i].Facts;
        if (!in.int64(one.SourceSize) || !in.int64(one.SourceTime) || !in.int64(one.StoredSize)) return forget();
    }
    if (!in.bytes(text, kIndexFactsTrailer.size()) || text != kIndexFactsTrailer) return forget();
    readStamps(in, list.items_, first, read);
    return rest();
}

namespace {

bool writeWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace

bool WriteIndexFile(const std::string& path, const TIndexList& list, std::string_view identity, std::string_view root)
{
    if (identity.size() > kLongestIndexIdentity) return false;
    if (list.Count() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    // Made in memory and written in one piece, not a stream call per field.
    std::string bytes;
    bytes.reserve(kIndexFileHeader.size() + 4 + kIndexFileTrailer.size() + list.Count() * 120 + 32);
    const auto put32 = [&bytes](std::int32_t value) {
        bytes.append(toLittleEndian<4>(static_cast<std::uint32_t>(value)).data(), 4);
    };
    bytes.append(kIndexFileHeader);
    put32(static_cast<std::int32_t>(list.Count()));
    for (const TIndexFileItem& item : list) {
        const std::string name = StoredIndexName(item.FileName, root);
        put32(static_cast<std::int32_t>(name.size()));
        bytes.append(name);
        bytes.append(toLittleEndian<8>(std::bit_cast<std::uint64_t>(item.FileDate)).data(), 8);
        bytes.push_back(kIndexRecordEnd);
    }
    bytes.append(kIndexFileTrailer);
    const auto put64 = [&bytes](std::int64_t value) {
        bytes.append(toLittleEndian<8>(static_cast<std::uint64_t>(value)).data(), 8);
    };
    // Entries with nothing but a date (set by older code paths and tests)
    // write no facts.
    if (std::any_of(list.begin(), list.end(), [](const TIndexFileItem& item) { return item.Facts != TIndexFacts{}; })) {
        bytes.append(kIndexFactsHeader);
        put32(static_cast<std::int32_t>(list.Count()));
        for (const TIndexFileItem& item : list) {
            put64(item.Facts.SourceSize);
            put64(item.Facts.SourceTime);
            put64(item.Facts.StoredSize);
        }
        bytes.append(kIndexFactsTrailer);
        if (std::any_of(list.begin(), list.end(), [](const TIndexFileItem& item) { return hasStamps(item.Facts); })) {
            bytes.append(kIndexStampsHeader);
            put32(static_cast<std::int32_t>(list.Count()));
            for (const TIndexFileItem& item : list) {
                put64(item.Facts.ChangeTime);
                put64(static_cast<std::int64_t>(item.Facts.Inode));
                put64(item.Facts.ReplacedSize);
                put64(item.Facts.ReplacedTime);
            }
            bytes.append(kIndexStampsTrailer);
        }
    }
    if (!identity.empty()) {
        bytes.append(kIndexIdentityHeader);
        put32(static_cast<std::int32_t>(identity.size()));
        bytes.append(identity);
        bytes.append(kIndexIdentityTrailer);
    }
    return writeWhole(path, bytes);
}
