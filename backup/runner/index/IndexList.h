#pragma once

// The per-task index: what a run stored and the date of the file it came
// from, one entry per stored file, in the order of its file.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/DateTime.h"

// Forward: destination paths, kept in the destination root. Backward:
// source paths of a synchronise run, kept in the first source folder.
enum class TIndexSide : bool { Backward = false, Forward = true };

inline TIndexSide OppositeSide(TIndexSide side)
{
    return side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward;
}

// What the store-or-skip decision needs beyond the date: the file's size and
// its time to the nanosecond, and the size of what was stored for it (an
// encrypted or archived copy has a size of its own). Index files written
// before these were kept hold none of them.
struct TIndexFacts {
    std::int64_t SourceSize = -1;  // -1: not recorded
    std::int64_t SourceTime = 0;   // nanoseconds since 1970; 0: not recorded
    std::int64_t StoredSize = -1;  // -1: not recorded
    // Synchronise: the file on the entry's own side as the run placed or
    // met it, which shows whether anything touched it since (0: not
    // recorded); and the size and time of what the last carry to this side
    // replaced (-1 and 0: none), which a stale copy put back still has.
    std::int64_t ChangeTime = 0;
    std::uint64_t Inode = 0;
    std::int64_t ReplacedSize = -1;
    std::int64_t ReplacedTime = 0;

    bool operator==(const TIndexFacts&) const = default;
};

// What the index says of a stored copy when the decision reads it: the date
// and facts of its entry; date 0 and no facts for a copy it has no entry of.
struct TIndexRecord {
    platform::TDateTime FileDate = 0;
    TIndexFacts Facts;
};

struct TIndexFileItem {
    std::string_view FileName;         // the stored file's full path on that side; held by its list
    platform::TDateTime FileDate = 0;  // last-write time of the file it came from
    TIndexFacts Facts;
    bool Seen = false;                 // met by this run; never stored

private:
    friend class TIndexList;
    bool removed_ = false;
};

// One side's entries in file order. Lookups find the first entry of a name
// in list order, which stays right when entries are removed and when a
// name appears more than once.
//
// A loaded index of many entries takes few fresh pages: the names lie end
// to end in one block, the entries in blocks, and the look-up is one open
// table of entry numbers. Removed entries are only marked, so addresses of
// entries stay valid until Clear.
class TIndexList {
public:
    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TIndexFileItem;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const TIndexFileItem*, TIndexFileItem*>;
        using reference = std::conditional_t<Const, const TIndexFileItem&, TIndexFileItem&>;
        using List = std::conditional_t<Const, const TIndexList, TIndexList>;

        Iterator() = default;
        Iterator(List* list, std::size_t at) : list_(list), at_(list->liveFrom(at)) {}
        operator Iterator<true>() const requires(!Const) { return {list_, at_}; }

        reference operator*() const { return list_->items_[at_]; }
        pointer operator->() const { return &list_->items_[at_]; }
        Iterator& operator++()
        {
            at_ = list_->liveFrom(at_ + 1);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class TIndexList;
        List* list_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    TIndexList() = default;
    TIndexList(const TIndexList&) = delete;
    TIndexList& operator=(const TIndexList&) = delete;

    TIndexFileItem& Append(std::string_view fileName, platform::TDateTime fileDate);
    void SetDate(TIndexFileItem& item, platform::TDateTime fileDate)
    {
        if (item.FileDate != fileDate) changed_ = true;
        item.FileDate = fileDate;
    }
    void SetFacts(TIndexFileItem& item, const TIndexFacts& facts)
    {
        if (item.Facts != facts) changed_ = true;
        item.Facts = facts;
    }
    // Whether an entry came, went or got another date since MarkUnchanged;
    // whether an entry was met does not count.
    bool Changed() const { return changed_; }
    void MarkUnchanged() { changed_ = false; }
    // Room for this many names without growing the look-up again.
    void Reserve(std::size_t count);
    TIndexFileItem* Find(std::string_view fileName);
    // Removes the entry and returns the one after it.
    iterator Remove(iterator item);
    void Remove(const TIndexFileItem& item);
    void Clear();

    std::size_t Count() const { return live_; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, items_.size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, items_.size()}; }

private:
    friend bool ReadIndexFile(const std::string& path, TIndexList& list, int* readError, std::string* identity,
                              std::string_view root);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Names of a read file stay in a block of their own, kept with the list.
    TIndexFileItem& AppendHeld(std::string_view fileName, platform::TDateTime fileDate);
    std::size_t liveFrom(std::size_t at) const;
    std::size_t indexOf(const TIndexFileItem& item) const;
    void growTable(std::size_t count);
    // Slot of `index` in the table: the hash's upper half tags it, so a probe
    // compares names only where the tag matches.
    static std::uint64_t slotOf(std::size_t hash, std::size_t index)
    {
        return (static_cast<std::uint64_t>(hash >> 32) << 32) | (static_cast<std::uint64_t>(index) + 1);
    }

    std::deque<TIndexFileItem> items_;  // removed ones marked, never moved
    std::vector<std::uint64_t> slots_;  // open addressing, linear probes; 0 is empty
    std::vector<std::unique_ptr<char[]>> fileBytes_;
    std::pmr::monotonic_buffer_resource addedNames_;
    std::size_t live_ = 0;
    std::size_t cursor_ = kNone;  // the entry found last
    std::size_t repeated_ = 0;    // entries appended while an earlier one held their name
    bool changed_ = false;
};

// ---- Index file ----

inline constexpr std::string_view kIndexFileHeader{"IndexFileStart\x1B", 15};
inline constexpr std::string_view kIndexFileTrailer = "IndexFileEnd";
inline constexpr char kIndexRecordEnd = 0x63;
// After the trailer, the entries' facts in list order: a block that readers
// of the records alone never reach, so older programs still read the file.
inline constexpr std::string_view kIndexFactsHeader{"IndexFileFacts\x1B", 15};
inline constexpr std::string_view kIndexFactsTrailer = "IndexFactsEnd";
// After the facts, where any entry has them: each entry's change time,
// inode and what its last carry replaced (TIndexFacts), in list order.
inline constexpr std::string_view kIndexStampsHeader{"IndexFileStamps\x1B", 16};
inline constexpr std::string_view kIndexStampsTrailer = "IndexStampsEnd";
// Last, the identity the file was given when it was saved, which a copy of
// the file keeps: what a journal beside it names as its index.
inline constexpr std::string_view kIndexIdentityHeader{"IndexFileId\x1B", 12};
inline constexpr std::string_view kIndexIdentityTrailer = "IndexIdEnd";
inline constexpr std::size_t kLongestIndexIdentity = 64;

// The names in an index file, and in its journal, are relative to `root`,
// the folder the file lies in: the pair keeps its history wherever both
// folders are moved, copied or mounted. A name outside the root is kept
// whole, as every name of a file written before was; an empty root keeps
// every name as it is.
std::string StoredIndexName(std::string_view name, std::string_view root);
// The full path a name read from an index file or journal stands for.
std::string LoadedIndexName(std::string_view stored, std::string_view root);

// Reads an index file into the list. False when the file fails a check or
// cannot be read; the entries read before the fault stay in the list. Read
// whole, the list counts as unchanged, unless it holds names below `root`
// written whole (a file saved before names were relative). A
// file without the facts block (or with one that does not fit its records)
// reads with no facts.
// `readError` tells the two apart: the system's error (EIO for a file cut
// short while read) when the file could not be opened or read to its end,
// so what it holds is unknown rather than bad; 0 otherwise.
// `identity`: the file's own, empty for a file saved without one.
bool ReadIndexFile(const std::string& path, TIndexList& list, int* readError = nullptr,
                   std::string* identity = nullptr, std::string_view root = {});
// Writes every entry in list order, replacing the file; with an identity,
// the file carries it.
bool WriteIndexFile(const std::string& path, const TIndexList& list, std::string_view identity = {},
                    std::string_view root = {});
