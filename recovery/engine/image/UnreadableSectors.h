#pragma once

// The stretches of a device proven unreadable: a read no larger than the
// device's failure unit failed there. Every reader of the device consults
// it, so a failed sector is never read again while the device stays open:
// each failed read of a dying disk costs time and may cost it more damage.
// Thread-safe: the analysis, the search and a recovery may read one device.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace recovery {

// Bytes [from, to) of a device, a volume or an object's data, as each user says.
struct ByteRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t Length() const { return to - from; }
    bool operator==(const ByteRange&) const = default;
};

// Appends [from, to) to sorted, disjoint ranges, joining it to the last
// one when they touch.
void AppendRange(std::vector<ByteRange>& ranges, std::uint64_t from, std::uint64_t to);

class UnreadableSectors {
public:
    void Add(std::uint64_t from, std::uint64_t to);
    // Forgets [from, to): the user asks for it to be read again.
    void Remove(std::uint64_t from, std::uint64_t to);
    // The known stretch holding `position`, if any.
    std::optional<ByteRange> At(std::uint64_t position) const;
    // The start of the first known stretch at or after `position`, else UINT64_MAX.
    std::uint64_t NextFrom(std::uint64_t position) const;
    bool Overlaps(std::uint64_t from, std::uint64_t to) const;
    std::vector<ByteRange> All() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::uint64_t> ranges_;  // from -> to, disjoint, not touching
};

}  // namespace recovery
