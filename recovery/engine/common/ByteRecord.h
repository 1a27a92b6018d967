#pragma once

// Access to records that are stored byte for byte: integers little-endian
// whatever the host, text fields as zero-terminated UTF-16LE inside a fixed
// number of code units. Callers keep the offsets of their layouts as
// constants with static_asserts beside them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace recovery {

template <typename T>
    requires std::is_integral_v<T>
T loadLe(const std::uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(value);
}

template <typename T>
    requires std::is_integral_v<T>
void storeLe(std::uint8_t* p, T value)
{
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Throws when a field would reach outside its record: offsets come from the
// layouts, so this is a programming error, never a reason to read outside.
inline void checkFieldInRecord(std::size_t recordSize, std::size_t offset, std::size_t width)
{
    if (offset > recordSize || recordSize - offset < width) throw std::out_of_range("record field outside its record");
}

// A UTF-16LE text field of `units` code units at `offset`: read up to the
// first zero unit; written truncated to units - 1 (never splitting a
// surrogate pair), zero-terminated and zero-filled to the end of the field.
std::string readUtf16Field(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t units);
void writeUtf16Field(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t units, std::string_view text);

// UTF-16 code units of a text cut to at most `maxUnits`, keeping pairs whole.
std::u16string utf16Truncated(std::string_view text, std::size_t maxUnits);

}  // namespace recovery
