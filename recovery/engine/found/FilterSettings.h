#pragma once

// The object filter of the views: which found objects are hidden. A flat
// 728-byte record, also the format of its registry value (the unnamed value
// of "\Filter" under the program key). Every field is read and written
// under the record's lock, since a search thread filters while the user edits
// it; a reader that checks many objects takes a copy, which is consistent.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace recovery {

class CFileTypeDB;
struct FoundObject;

namespace filter_layout {
inline constexpr std::size_t kUiOption8 = 8;
inline constexpr std::size_t kDeletedOnly = 20;
inline constexpr std::size_t kUiOption48 = 48;
inline constexpr std::size_t kMaskOn = 52;
inline constexpr std::size_t kDateCheckOn = 56;
inline constexpr std::size_t kTimeCheckOn = 60;
inline constexpr std::size_t kFileSizeOn = 64;  // kept for the user interface; the filter ignores it
inline constexpr std::size_t kTypeChoice = 80;
inline constexpr std::size_t kMask = 120;
inline constexpr std::size_t kMaskUnits = 256;
inline constexpr std::size_t kRangeStart = 632;
inline constexpr std::size_t kRangeEnd = 640;
inline constexpr std::size_t kUnreadBound656 = 656;
inline constexpr std::size_t kUnreadBound672 = 672;
inline constexpr std::size_t kSize = 728;

static_assert(kDeletedOnly == kUiOption8 + 12 && kMaskOn == kUiOption48 + 4 && kDateCheckOn == kMaskOn + 4);
static_assert(kTimeCheckOn == kDateCheckOn + 4 && kFileSizeOn == kTimeCheckOn + 4);
static_assert(kMask + 2 * kMaskUnits == kRangeStart && kRangeEnd == kRangeStart + 8);
static_assert(kUnreadBound672 + 8 <= kSize);
}  // namespace filter_layout

enum class FilterTypeChoice : std::int32_t { All = 0, KnownTypes = 1, TickedTypes = 2 };

class FilterSettings {
public:
    explicit FilterSettings(std::string programKeyPath);
    FilterSettings();  // under the program's own key
    // Copies take the source's lock.
    FilterSettings(const FilterSettings& other);
    FilterSettings& operator=(const FilterSettings& other);

    // Writes the record as the unnamed value of "\Filter".
    bool Save() const;
    // Reads the stored record (a binary value of exactly 728 bytes; the last
    // such value of the key wins); a missing key gets the defaults saved.
    void Load();

    // Whether the views hide the object; types are looked up in `types`.
    bool IsFilteredOut(const FoundObject& object, const CFileTypeDB* types) const;

    bool DeletedOnly() const;
    void SetDeletedOnly(bool on);
    bool MaskOn() const;
    void SetMaskOn(bool on);
    std::string Mask() const;
    void SetMask(std::string_view mask);
    bool DateCheckOn() const;
    void SetDateCheckOn(bool on);
    bool TimeCheckOn() const;
    void SetTimeCheckOn(bool on);
    // The "File size:" check box as stored; nothing filters by it.
    std::int32_t FileSizeCheck() const;
    void SetFileSizeCheck(std::int32_t value);
    FilterTypeChoice TypeChoice() const;
    void SetTypeChoice(FilterTypeChoice choice);
    std::uint64_t RangeStart() const;  // FILETIMEs of the creation time
    void SetRangeStart(std::uint64_t fileTime);
    std::uint64_t RangeEnd() const;
    void SetRangeEnd(std::uint64_t fileTime);

    std::array<std::uint8_t, filter_layout::kSize> Record() const;

private:
    std::int32_t i32(std::size_t offset) const;
    void setI32(std::size_t offset, std::int32_t value);
    std::uint64_t u64(std::size_t offset) const;
    void setU64(std::size_t offset, std::uint64_t value);
    std::string keyPath() const;

    std::string programKeyPath_;
    mutable std::mutex mutex_;
    std::array<std::uint8_t, filter_layout::kSize> record_{};
};

// '*' any run of characters, '?' one character of the UTF-8 name, anything
// else itself with its case; the whole name must match. Time bounded by
// name length x mask length.
bool WildcardMatch(std::string_view mask, std::string_view name);

}  // namespace recovery
