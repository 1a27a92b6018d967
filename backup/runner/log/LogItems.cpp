/*
 * Keeps log texts compactly by storing, for each entry, how much it shares with the text before
 * and only the bytes that differ. Add measures against last_ and has Keep copy the rest into a
 * block; Follow reverses that for one entry. Indexed reads replay from the nearest whole entry,
 * while the iterator replays one step per increment. Entries therefore depend on their
 * predecessors and are dropped only all together.
 */
#include "backup/runner/log/LogItems.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// How many bytes the two texts share at their start, compared a word at a
// time: a line per file of a run goes through here.
std::size_t sharedLength(std::string_view a, std::string_view b)
{
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= most; at += sizeof(std::uint64_t)) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        if (x != y) {
            // The lowest differing bit lies in the first differing byte: 19 trailing zero bits
            // mean 19 / 8 = 2 equal bytes. Big-endian words hold their first byte at the top, so
            // there the count runs from that end.
            if constexpr (std::endian::native == std::endian::little)
                return at + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            else
                return at + static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
        }
    }
    while (at < most && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

TLogItems& TLogItems::operator=(TLogItems&& other) noexcept
{
    if (this != &other) {
        entries_ = std::move(other.entries_);
        blocks_ = std::move(other.blocks_);
        // The blocks now belong to this object, so a free_ left in other would let it write into
        // them.
        free_ = std::exchange(other.free_, nullptr);
        room_ = std::exchange(other.room_, 0);
        last_ = std::move(other.last_);
        other.clear();
    }
    return *this;
}

void TLogItems::Add(TLogType type, platform::TDateTime when, std::string_view text)
{
    // Entry holds both lengths in 32 bits; a longer text is cut, not wrapped.
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    const std::size_t shared =
        entries_.size() % kWholeEvery == 0 ? 0 : std::min(sharedLength(last_, text), kMost);
    const std::string_view rest = text.substr(shared, std::min(text.size() - shared, kMost));
    entries_.push_back(
        {when, Keep(rest), static_cast<std::uint32_t>(rest.size()), static_cast<std::uint32_t>(shared), type});
    // Holds the text as stored, even if cut, because Follow rebuilds exactly that and the next
    // shared length must fit it. After "/home/a.txt", "/home/b.txt" shares 6 bytes and keeps
    // "b.txt".
    last_.assign(text.substr(0, shared + rest.size()));
}

const char* TLogItems::Keep(std::string_view rest)
{
    if (rest.empty()) return nullptr;
    // What is left of the old block stays unused, so a rest is never split.
    if (rest.size() > room_) {
        const std::size_t size = std::max(kBlockSize, rest.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        room_ = size;
    }
    char* at = free_;
    std::memcpy(at, rest.data(), rest.size());
    free_ += rest.size();
    room_ -= rest.size();
    return at;
}

void TLogItems::Follow(std::size_t index, std::string& text) const
{
    const Entry& entry = entries_[index];
    text.resize(std::min<std::size_t>(entry.shared, text.size()));
    if (entry.restLength > 0) text.append(entry.rest, entry.restLength);
}

TLogItem TLogItems::operator[](std::size_t index) const
{
    std::string text;
    // Index 37 starts at 37 - 5 = 32 and takes six steps; 16 is the most.
    for (std::size_t at = index - index % kWholeEvery; at <= index; ++at) Follow(at, text);
    const Entry& entry = entries_[index];
    return {entry.type, entry.when, std::move(text)};
}

void TLogItems::clear()
{
    entries_.clear();
    blocks_.clear();
    free_ = nullptr;
    room_ = 0;
    last_.clear();
}

TLogItems::const_iterator::const_iterator(const TLogItems* items, std::size_t at) : items_(items), at_(at)
{
    // The end iterator has no entry to read, so its text stays empty.
    if (at_ < items_->size()) text_ = (*items_)[at_].Text;
}

TLogItem TLogItems::const_iterator::operator*() const
{
    const Entry& entry = items_->entries_[at_];
    return {entry.type, entry.when, text_};
}

TLogItems::const_iterator& TLogItems::const_iterator::operator++()
{
    if (++at_ < items_->size()) items_->Follow(at_, text_);
    return *this;
}
