/*
 * Converts between UTF-8 strings and fixed-width UTF-16LE fields. Both field functions check the
 * bounds before touching the record.
 */
#include "recovery/engine/common/ByteRecord.h"

#include "platform/core/TextEncoding.h"

namespace recovery {

std::u16string utf16Truncated(std::string_view text, std::size_t maxUnits)
{
    std::u16string units = platform::utf8ToUtf16(text);
    if (units.size() > maxUnits) {
        units.resize(maxUnits);
        // A cut right after a high surrogate would leave half a pair, so that unit goes too; the
        // result may be one unit short of the limit.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }
    return units;
}

std::string readUtf16Field(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t units)
{
    checkFieldInRecord(bytes.size(), offset, 2 * units);
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(loadLe<std::uint16_t>(bytes.data() + offset + 2 * i));
        // A field without a zero unit is read to its full width.
        if (unit == 0) break;
        text.push_back(unit);
    }
    return platform::utf16ToUtf8(text);
}

void writeUtf16Field(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t units, std::string_view text)
{
    // With zero units, units - 1 would wrap to a huge limit.
    if (units == 0) throw std::out_of_range("a text field holds at least its terminator");
    checkFieldInRecord(bytes.size(), offset, 2 * units);
    // Four units given "abcdef" store a, b, c and a zero.
    const std::u16string value = utf16Truncated(text, units - 1);
    for (std::size_t i = 0; i < units; ++i)
        storeLe<std::uint16_t>(bytes.data() + offset + 2 * i, i < value.size() ? value[i] : 0);
}

}  // namespace recovery
