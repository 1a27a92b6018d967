/*
 * Decides which found objects are hidden, from settings held as one flat byte record. The numeric
 * getters and setters go through four offset helpers that take the mutex for one field at a time,
 * so IsFilteredOut, which asks field by field, sees a consistent set only on a copy nobody edits.
 * The mutex is not recursive: code that holds it must not call a getter, a setter or Record. Load
 * and Save move the whole record from and to the registry and hold the lock just while bytes are
 * copied.
 */
#include "recovery/engine/found/FilterSettings.h"

#include <optional>

#include "platform/core/DateTime.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"

namespace recovery {
namespace {
// No creation time exceeds it, so the date check has no upper limit; timeOfDay rejects it as above
// INT64_MAX, so the time check has none either.
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes, and with
        // 0xA9 after it the loop yields (0x03 << 6) | 0x29 = 0xE9. A lone continuation byte such
        // as 0xA9 fits no case and gets 0.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Tested before the loop, so a sequence cut off by the end of the text reads nothing past
        // it.
        bool valid = length > 0 && i + length <= text.size();
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            out.push_back(0x110000 + lead);  // outside Unicode: equal only to the same byte
            // One byte is consumed, and those after it are decoded afresh: in E2 41 the 'A' is
            // still found.
            ++i;
        } else {
            out.push_back(cp);
            i += length;
        }
    }
    return out;
}

// The local time of day of a FILETIME in milliseconds, or nothing when it is
// no valid time.
std::optional<std::int64_t> timeOfDay(std::uint64_t fileTime)
{
    if (fileTime == 0 || fileTime > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const platform::DateParts parts = platform::decodeDateTime(platform::fileTimeToDateTime(fileTime));
    // 13:05:09 gives ((13 * 60 + 5) * 60 + 9) * 1000 = 47109000. Only whole seconds enter, so a
    // time anywhere within the second of a bound still passes.
    return ((parts.hour * 60 + parts.minute) * 60 + parts.second) * std::int64_t{1000};
}

}  // namespace

// Fields not set here stay zero: every check is off, the type choice is All and the range starts
// at 0, so a new filter hides nothing. The "*" lets every ordinary name through once the mask is
// switched on.
FilterSettings::FilterSettings(std::string programKeyPath) : programKeyPath_(std::move(programKeyPath))
{
    setI32(filter_layout::kUiOption8, 1);
    setI32(filter_layout::kUiOption48, 1);
    SetMask("*");
    setU64(filter_layout::kRangeEnd, kNoEnd);
    setU64(filter_layout::kUnreadBound656, kNoEnd);
    setU64(filter_layout::kUnreadBound672, kNoEnd);
}

FilterSettings::FilterSettings() : FilterSettings(std::string(kProgramRegistryKey)) {}

FilterSettings::FilterSettings(const FilterSettings& other)
{
    std::lock_guard lock(other.mutex_);
    programKeyPath_ = other.programKeyPath_;
    record_ = other.record_;
}

FilterSettings& FilterSettings::operator=(const FilterSettings& other)
{
    if (this != &other) {
        // Takes both locks without a fixed order, so a = b and b = a on two threads cannot block
        // each other. Self-assignment is kept out above, since it would lock one mutex twice.
        std::scoped_lock lock(mutex_, other.mutex_);
        programKeyPath_ = other.programKeyPath_;
        record_ = other.record_;
    }
    return *this;
}

std::array<std::uint8_t, filter_layout::kSize> FilterSettings::Record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

std::string FilterSettings::keyPath() const
{
    return "\\" + programKeyPath_ + "\\Filter";
}

bool FilterSettings::Save() const
{
    // Works on a copy, so a filtering thread does not wait for the registry.
    const auto record = Record();
    platform::registry::RegistryKey key;
    return key.openKey(keyPath(), true) && key.writeBinary("", record.data(), record.size());
}

void FilterSettings::Load()
{
    platform::registry::RegistryKey key;
    // The lock must not be held here, because Save takes it through Record.
    if (!key.openKey(keyPath(), false)) {
        Save();
        return;
    }
    for (const auto& name : key.getValueNames()) {
        if (key.getDataType(name) != platform::registry::REG_BINARY) continue;
        const auto data = key.readBinary(name);
        // A value of another size is passed over; if none fits, the record keeps what it had. The
        // bytes are taken unchecked, so readers must cope with odd contents, as Mask does.
        if (data && data->size() == filter_layout::kSize) {
            std::lock_guard lock(mutex_);
            std::copy(data->begin(), data->end(), record_.begin());
        }
    }
}

// The offset is not checked; offset plus field size must stay within kSize, here and in the three
// helpers below.
std::int32_t FilterSettings::i32(std::size_t offset) const
{
    std::lock_guard lock(mutex_);
    return loadLe<std::int32_t>(record_.data() + offset);
}
void FilterSettings::setI32(std::size_t offset, std::int32_t value)
{
    std::lock_guard lock(mutex_);
    storeLe(record_.data() + offset, value);
}
std::uint64_t FilterSettings::u64(std::size_t offset) const
{
    std::lock_guard lock(mutex_);
    return loadLe<std::uint64_t>(record_.data() + offset);
}
void FilterSettings::setU64(std::size_t offset, std::uint64_t value)
{
    std::lock_guard lock(mutex_);
    storeLe(record_.data() + offset, value);
}

bool FilterSettings::DeletedOnly() const { return i32(filter_layout::kDeletedOnly) != 0; }
void FilterSettings::SetDeletedOnly(bool on) { setI32(filter_layout::kDeletedOnly, on); }
bool FilterSettings::MaskOn() const { return i32(filter_layout::kMaskOn) != 0; }
void FilterSettings::SetMaskOn(bool on) { setI32(filter_layout::kMaskOn, on); }
bool FilterSettings::DateCheckOn() const { return i32(filter_layout::kDateCheckOn) != 0; }
void FilterSettings::SetDateCheckOn(bool on) { setI32(filter_layout::kDateCheckOn, on); }
bool FilterSettings::TimeCheckOn() const { return i32(filter_layout::kTimeCheckOn) != 0; }
void FilterSettings::SetTimeCheckOn(bool on) { setI32(filter_layout::kTimeCheckOn, on); }
std::int32_t FilterSettings::FileSizeCheck() const { return i32(filter_layout::kFileSizeOn); }
void FilterSettings::SetFileSizeCheck(std::int32_t value) { setI32(filter_layout::kFileSizeOn, value); }
// The stored number is not checked against the enum. One outside 0 to 2 makes IsFilteredOut look
// up the type but hides nothing by it.
FilterTypeChoice FilterSettings::TypeChoice() const { return static_cast<FilterTypeChoice>(i32(filter_layout::kTypeChoice)); }
void FilterSettings::SetTypeChoice(FilterTypeChoice choice)
{
    setI32(filter_layout::kTypeChoice, static_cast<std::int32_t>(choice));
}
std::uint64_t FilterSettings::RangeStart() const { return u64(filter_layout::kRangeStart); }
void FilterSettings::SetRangeStart(std::uint64_t fileTime) { setU64(filter_layout::kRangeStart, fileTime); }
std::uint64_t FilterSettings::RangeEnd() const { return u64(filter_layout::kRangeEnd); }
void FilterSettings::SetRangeEnd(std::uint64_t fileTime) { setU64(filter_layout::kRangeEnd, fileTime); }

std::string FilterSettings::Mask() const
{
    // A mask without its terminator is cut at 255 units.
    std::lock_guard lock(mutex_);
    for (std::size_t unit = 0; unit < filter_layout::kMaskUnits; ++unit)
        if (loadLe<std::uint16_t>(record_.data() + filter_layout::kMask + 2 * unit) == 0)
            return readUtf16Field(record_, filter_layout::kMask, filter_layout::kMaskUnits);
    return readUtf16Field(record_, filter_layout::kMask, filter_layout::kMaskUnits - 1);
}

void FilterSettings::SetMask(std::string_view mask)
{
    std::lock_guard lock(mutex_);
    writeUtf16Field(record_, filter_layout::kMask, filter_layout::kMaskUnits, mask);
}

bool FilterSettings::IsFilteredOut(const FoundObject& object, const CFileTypeDB* types) const
{
    if (object.id < 0) return false;
    // What leads to a deleted object stays visible, otherwise the deleted objects below it could
    // not be reached.
    if (DeletedOnly() && !object.Is(found_flags::kDeleted) && !object.Is(found_flags::kLeadsToDeleted)) return true;

    bool passes = true;
    // Folders and nameless objects are exempt from the mask, but not from the date and time checks
    // below.
    if (MaskOn() && !object.name.empty() && !object.IsFolder()) passes = WildcardMatch(Mask(), object.name);

    const std::uint64_t created = object.created;
    // An object without a creation time passes both checks.
    if (created != 0) {
        if (TimeCheckOn()) {
            // Times of day compared with times of day; a bound that is no
            // valid time does not limit.
            const auto time = timeOfDay(created);
            const auto from = timeOfDay(RangeStart());
            const auto to = timeOfDay(RangeEnd());
            if (time && ((from && *time < *from) || (to && *time > *to))) passes = false;
        } else if (DateCheckOn()) {
            if (created < RangeStart() || created > RangeEnd()) passes = false;
        }
    }

    if (passes && !object.IsFolder() && TypeChoice() != FilterTypeChoice::All) {
        // Without a type database each file counts as having no type, so KnownTypes and
        // TickedTypes both hide it.
        const CFileType* type = types ? types->TypeOf(object) : nullptr;
        if (TypeChoice() == FilterTypeChoice::KnownTypes && !type) return true;
        if (TypeChoice() == FilterTypeChoice::TickedTypes && (!type || !type->PassFilter())) return true;
    }
    return !passes;
}

bool WildcardMatch(std::string_view maskText, std::string_view nameText)
{
    // Comparing code points makes '?' take a whole character rather than one byte of it.
    const std::u32string mask = codePoints(maskText);
    const std::u32string name = codePoints(nameText);
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::u32string::npos, starName = 0;
    // Greedy with one back-up point: the last '*' seen takes one more
    // character each time the rest fails, so each name position is retried
    // at most once per mask position.
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == U'*') {
            // The run starts out empty. For "a*bc" and "abbc", starName is 1 and the 'b' there is
            // tried against the mask's 'b' first.
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string::npos) {
            // In that example 'c' then fails against the second 'b'; starName grows to 2, the mask
            // goes back to its 'b', and the rest matches.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    // Trailing '*' were skipped, as they match an empty rest: "abc*" fits "abc", while "abc?" does
    // not.
    return m == mask.size();
}

}  // namespace recovery
