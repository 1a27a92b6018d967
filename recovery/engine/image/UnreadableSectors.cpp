#include "recovery/engine/image/UnreadableSectors.h"

#include <iterator>

namespace recovery {

void AppendRange(std::vector<ByteRange>& ranges, std::uint64_t from, std::uint64_t to)
{
    if (from >= to) return;
    if (!ranges.empty() && ranges.back().to >= from) {
        if (to > ranges.back().to) ranges.back().to = to;
        return;
    }
    ranges.push_back({from, to});
}

void UnreadableSectors::Add(std::uint64_t from, std::uint64_t to)
{
    if (from >= to) return;
    std::lock_guard lock(mutex_);
    auto it = ranges_.upper_bound(from);
    if (it != ranges_.begin() && std::prev(it)->second >= from) {
        --it;
        from = it->first;
    }
    while (it != ranges_.end() && it->first <= to) {
        if (it->second > to) to = it->second;
        it = ranges_.erase(it);
    }
    ranges_.emplace(from, to);
}

void UnreadableSectors::Remove(std::uint64_t from, std::uint64_t to)
{
    if (from >= to) return;
    std::lock_guard lock(mutex_);
    auto it = ranges_.upper_bound(from);
    if (it != ranges_.begin() && std::prev(it)->second > from) --it;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    while (it != ranges_.end() && it->first < to) {
        if (it->first < from) kept.emplace_back(it->first, from);
        if (it->second > to) kept.emplace_back(to, it->second);
        it = ranges_.erase(it);
    }
    for (const auto& [keptFrom, keptTo] : kept) ranges_.emplace(keptFrom, keptTo);
}

std::optional<ByteRange> UnreadableSectors::At(std::uint64_t position) const
{
    std::lock_guard lock(mutex_);
    auto it = ranges_.upper_bound(position);
    if (it == ranges_.begin()) return std::nullopt;
    --it;
    if (position >= it->second) return std::nullopt;
    return ByteRange{it->first, it->second};
}

std::uint64_t UnreadableSectors::NextFrom(std::uint64_t position) const
{
    std::lock_guard lock(mutex_);
    auto it = ranges_.upper_bound(position);
    if (it != ranges_.begin() && std::prev(it)->second > position) return position;
    return it == ranges_.end() ? UINT64_MAX : it->first;
}

bool UnreadableSectors::Overlaps(std::uint64_t from, std::uint64_t to) const
{
    return from < to && NextFrom(from) < to;
}

std::vector<ByteRange> UnreadableSectors::All() const
{
    std::lock_guard lock(mutex_);
    std::vector<ByteRange> all;
    for (const auto& [from, to] : ranges_) all.push_back({from, to});
    return all;
}

}  // namespace recovery
