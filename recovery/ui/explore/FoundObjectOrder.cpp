/*
 * Orders found objects for the list by folded name, size or date, with folders ahead of files in
 * either direction. A full sort gives each row a compact key, sorts the keys in shares on several
 * threads, merges the shares and then rearranges the pointers. A batch of new objects is sorted
 * the same way and merged into rows that are already in order. The keys and the full comparison
 * must agree on the order, since the sort uses the first and the merge the second. Both can report
 * where each row went, so that a caller can carry row numbers over.
 */
#include "recovery/ui/explore/FoundObjectOrder.h"

#include <QString>

#include <algorithm>
#include <compare>
#include <cstring>
#include <thread>
#include <vector>

namespace recovery::ui {
namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

int sign(std::strong_ordering order)
{
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The code point at `at` (moved past it); a byte that starts no valid
// sequence stands for itself.
char32_t nextCodePoint(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte tells the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A continuation
    // byte (0x80 to 0xBF) gives 1 and is returned as it is, as is a lead whose sequence would run
    // past the end. The caller must keep `at` below the size.
    const std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead < 0x80 || length == 1 || at + length > text.size()) return byte(at++);
    // The mask drops the length bits of the lead. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
    // gives 0xE9.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // Only the lead is consumed here, so the bytes after it are decoded again on their own.
        if ((byte(at + i) & 0xC0) != 0x80) return byte(at++);
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return code;
}

char32_t foldCodePoint(char32_t c)
{
    if (c < 0x80) return static_cast<char32_t>(lowerAscii(static_cast<char>(c)));
    return QChar::toCaseFolded(c);
}

template <class Out>
void appendUtf8(char32_t c, Out& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Folds code point by code point until `limit` bytes are written.
std::string foldPrefix(std::string_view name, std::size_t limit)
{
    std::string folded;
    for (std::size_t at = 0; at < name.size() && folded.size() < limit;) appendUtf8(foldCodePoint(nextCodePoint(name, at)), folded);
    return folded;
}

// Decodes both names in step and stops at the first difference, without building folded strings.
// When one runs out, the shorter sorts first: "ab" before "abc".
int compareFoldedNames(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // UTF-8 keeps code point order, so this is the folded texts' byte order.
        const char32_t x = foldCodePoint(nextCodePoint(a, i));
        const char32_t y = foldCodePoint(nextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

std::uint64_t bigEndian(const char* bytes)
{
    // The first byte becomes the most significant, so comparing two values as integers compares
    // the eight bytes in text order. "ab" padded with zeros gives 0x6162000000000000, below the
    // value for "abc".
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Signed numbers as unsigned keys in the same order.
std::uint64_t orderedBits(std::int64_t value)
{
    // Flipping the sign bit moves negatives below zero: -1 becomes 0x7FFFFFFFFFFFFFFF and 0
    // becomes 0x8000000000000000.
    return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
}

// What one row needs for most comparisons, kept by value so that sorting seldom has to follow
// object pointers. k0 and k1 hold the first 16 folded name bytes, or k0 alone a number; row is the
// index before the sort.
struct SortKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::uint32_t row = 0;
    bool file = false;
};

SortKey keyOf(const FoundObject& object, std::uint32_t row, ListOrder order)
{
    SortKey key;
    key.row = row;
    key.file = !object.IsFolder();
    switch (order.column) {
    case kColumnSize:
        key.k0 = orderedBits(object.size);
        break;
    case kColumnDate:
        key.k0 = orderedBits(static_cast<std::int64_t>(object.modified));
        break;
    default: {
        char prefix[16] = {};
        const std::string_view head = std::string_view(object.name).substr(0, sizeof prefix);
        // Each ASCII byte folds to one byte, so the first 16 bytes of the name are also the first
        // 16 of its folded form. Otherwise folding can change the byte length, and the name is
        // folded until the prefix is full.
        if (isAscii(head)) {
            for (std::size_t i = 0; i < head.size(); ++i) prefix[i] = lowerAscii(head[i]);
        } else {
            // Folded into a fixed buffer: no allocation per row.
            struct Buffer {
                // The loop may begin a character with 15 bytes written, and that character may
                // take four, so up to 19 bytes land here.
                char bytes[sizeof prefix + 4] = {};
                std::size_t size = 0;
                Buffer& operator+=(char c)
                {
                    bytes[size++] = c;
                    return *this;
                }
            } folded;
            const std::string_view name = object.name;
            for (std::size_t at = 0; at < name.size() && folded.size < sizeof prefix;)
                appendUtf8(foldCodePoint(nextCodePoint(name, at)), folded);
            // The cut may fall inside a character. That does no harm, as the prefix is only
            // compared bytewise and equal prefixes are settled on the full names.
            std::memcpy(prefix, folded.bytes, std::min(folded.size, sizeof prefix));
        }
        key.k0 = bigEndian(prefix);
        key.k1 = bigEndian(prefix + 8);
        // Names sort from A to Z in direction 0; numbers largest first.
        if (order.direction == 1) key.k0 = ~key.k0, key.k1 = ~key.k1;
        return key;
    }
    }
    // Inverting the bits reverses the order, so direction 0 puts the largest number first. The
    // file flag is left out of this, which keeps folders on top.
    if (order.direction == 0) key.k0 = ~key.k0;
    return key;
}

}  // namespace

int CompareFoldedNames(std::string_view a, std::string_view b)
{
    return compareFoldedNames(a, b);
}

int SortColumnOf(int clickedColumn)
{
    return clickedColumn == kColumnSize || clickedColumn == kColumnDate ? clickedColumn : kColumnName;
}

std::string FoldName(std::string_view name)
{
    return foldPrefix(name, std::string::npos);
}

char32_t NextCodePoint(std::string_view text, std::size_t& at)
{
    return nextCodePoint(text, at);
}

char32_t FoldCodePoint(char32_t c)
{
    return foldCodePoint(c);
}

char32_t FirstCodePoint(std::string_view text)
{
    std::size_t at = 0;
    return text.empty() ? 0 : nextCodePoint(text, at);
}

int CompareObjects(const FoundObject& a, const FoundObject& b, ListOrder order)
{
    // Decided before the direction is applied, so reversing the list never moves files above
    // folders.
    if (a.IsFolder() != b.IsFolder()) return a.IsFolder() ? -1 : 1;
    int result = 0;
    switch (order.column) {
    case kColumnSize:
        // Negated so that direction 0 lists the largest first: sizes 10 and 5 compare as 1, which
        // becomes -1. Equal sizes or dates give 0, with no fallback to the name, and the callers
        // then keep the existing row order.
        result = -sign(a.size <=> b.size);
        break;
    case kColumnDate:
        result = -sign(static_cast<std::int64_t>(a.modified) <=> static_cast<std::int64_t>(b.modified));
        break;
    default:
        result = compareFoldedNames(a.name, b.name);
        // Names that differ only in case are ordered by their raw bytes, "A" before "a", so only
        // identical names tie.
        if (result == 0) result = sign(a.name.compare(b.name) <=> 0);
        break;
    }
    return order.direction == 1 ? -result : result;
}

namespace {

// A sort of many rows spends most on reading rows and objects far apart in
// memory: that work is shared out to up to four threads, a share being at
// least this long.
constexpr std::size_t kRowsPerShare = 1 << 16;

// The shares of [0, count): bounds[s] to bounds[s + 1].
std::vector<std::size_t> shareBounds(std::size_t count)
{
    // 200000 rows make three shares with bounds 0, 66666, 133333 and 200000. Fewer than 131072
    // rows, or none, make a single share, so there are always at least two bounds.
    const std::size_t shares = std::clamp<std::size_t>(count / kRowsPerShare, 1, 4);
    std::vector<std::size_t> bounds;
    for (std::size_t s = 0; s <= shares; ++s) bounds.push_back(s * count / shares);
    return bounds;
}

// Runs `work(from, to)` on every share, the last on this thread.
template <class Work>
void inShares(const std::vector<std::size_t>& bounds, const Work& work)
{
    // The jthreads join when this vector is destroyed, so all shares are done on return and the
    // references to `work` and `bounds` stay valid until then.
    std::vector<std::jthread> helpers;
    for (std::size_t s = 0; s + 2 < bounds.size(); ++s)
        helpers.emplace_back([&work, &bounds, s] { work(bounds[s], bounds[s + 1]); });
    work(bounds[bounds.size() - 2], bounds.back());
}

}  // namespace

void SortObjects(std::vector<FoundObject*>& rows, ListOrder order, std::vector<int>* newRowOfOld)
{
    // The caller's lock keeps writers away from the objects the shares read.
    const std::vector<std::size_t> bounds = shareBounds(rows.size());
    const std::size_t shares = bounds.size() - 1;
    std::vector<SortKey> keys(rows.size());
    inShares(bounds, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) keys[i] = keyOf(*rows[i], static_cast<std::uint32_t>(i), order);
    });
    const bool byName = order.column != kColumnSize && order.column != kColumnDate;
    const auto before = [&](const SortKey& a, const SortKey& b) {
        // When the flags differ, the folder goes first, which is `a` exactly when `b` is the file.
        if (a.file != b.file) return b.file;
        if (a.k0 != b.k0) return a.k0 < b.k0;
        if (a.k1 != b.k1) return a.k1 < b.k1;
        // Equal name keys prove only that the first 16 folded bytes match, so the objects
        // themselves are read. Number keys hold the whole value and need no second look.
        if (byName) {
            if (const int c = CompareObjects(*rows[a.row], *rows[b.row], order); c != 0) return c < 0;
        }
        return a.row < b.row;
    };
    // Shares sorted side by side, then merged pairwise; the order is total
    // (the row breaks every tie), so the result is what one sort gives.
    inShares(bounds, [&](std::size_t from, std::size_t to) { std::sort(keys.begin() + from, keys.begin() + to, before); });
    // With three shares, the first round merges shares 0 and 1 and leaves 2 alone; the second
    // merges that pair with share 2.
    for (std::size_t width = 1; width < shares; width *= 2) {
        // Declared inside the loop so that a round's threads are joined before the next round
        // merges the ranges they wrote.
        std::vector<std::jthread> mergers;
        for (std::size_t s = 0; s + width < shares; s += 2 * width) {
            const auto first = keys.begin() + bounds[s];
            const auto middle = keys.begin() + bounds[s + width];
            const auto last = keys.begin() + bounds[std::min(s + 2 * width, shares)];
            mergers.emplace_back([first, middle, last, &before] { std::inplace_merge(first, middle, last, before); });
        }
    }

    // A second vector is needed because `rows` is still read through the old indices while the new
    // order is written. If C, A, B sort to A, B, C, newRowOfOld becomes 2, 0, 1.
    std::vector<FoundObject*> sorted(rows.size());
    if (newRowOfOld) newRowOfOld->assign(rows.size(), 0);
    inShares(bounds, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            sorted[i] = rows[keys[i].row];
            if (newRowOfOld) (*newRowOfOld)[keys[i].row] = static_cast<int>(i);
        }
    });
    rows = std::move(sorted);
}

void MergeObjects(std::vector<FoundObject*>& rows, std::vector<FoundObject*> added, ListOrder order,
                  std::vector<int>* newRowOf)
{
    rows = MergedObjects(rows, std::move(added), order, newRowOf);
}

// `rows` must already be sorted in the same order; only `added` is sorted here. newRowOf lists the
// old rows first, then the added ones in the order they were passed in.
std::vector<FoundObject*> MergedObjects(const std::vector<FoundObject*>& rows, std::vector<FoundObject*> added,
                                        ListOrder order, std::vector<int>* newRowOf)
{
    std::vector<int> sortedAt;
    SortObjects(added, order, &sortedAt);
    std::vector<FoundObject*> merged;
    merged.reserve(rows.size() + added.size());
    std::vector<int> addedAt(added.size(), 0);
    if (newRowOf) newRowOf->assign(rows.size() + added.size(), 0);
    auto from = rows.begin();
    // Copies the old rows up to `at` and notes their new places. `from` only moves forward, which
    // works because the added objects come in sorted order.
    const auto keep = [&](auto at) {
        for (; from != at; ++from) {
            if (newRowOf) (*newRowOf)[static_cast<std::size_t>(from - rows.begin())] = static_cast<int>(merged.size());
            merged.push_back(*from);
        }
    };
    const auto before = [order](const FoundObject* a, const FoundObject* b) { return CompareObjects(*a, *b, order) < 0; };
    // The first row after `object` from `from` on: galloping, then a binary
    // search, so a small batch costs little against many rows and a large
    // one about a linear merge.
    const auto after = [&](const FoundObject* object) {
        // Every row before `low` sorts before the object or ties with it. The probes lie 0, 2, 6
        // and 14 rows past `from`; the first one that sorts after the object ends the gallop, and
        // upper_bound searches the gap before it, returning the probe itself if nothing earlier
        // fits.
        auto low = from;
        for (std::ptrdiff_t step = 1;; step *= 2) {
            const std::ptrdiff_t left = rows.end() - low;
            if (left == 0) return low;
            const auto probe = low + std::min(step, left) - 1;
            if (before(object, *probe)) return std::upper_bound(low, probe, object, before);
            low = probe + 1;
        }
    };
    for (std::size_t j = 0; j < added.size(); ++j) {
        // Each added row goes after the rows it ties with.
        keep(after(added[j]));
        addedAt[j] = static_cast<int>(merged.size());
        merged.push_back(added[j]);
    }
    keep(rows.end());
    // Two steps lead from an added object to its row: sortedAt gives its place in the sorted
    // batch, addedAt that place's row. Merging E, A into B, D gives sortedAt 1, 0 and addedAt 0,
    // 3, so newRowOf is 1, 2, 3, 0.
    if (newRowOf)
        for (std::size_t i = 0; i < sortedAt.size(); ++i)
            (*newRowOf)[rows.size() + i] = addedAt[static_cast<std::size_t>(sortedAt[i])];
    return merged;
}

}  // namespace recovery::ui
