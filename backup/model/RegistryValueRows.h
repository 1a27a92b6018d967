#pragma once

// Rows of a registry layout. A layout names each of its values once, with
// the stored form and what a load gives when the value is missing or cannot
// be read, and both its load and its save walk that one list:
//
//   layout.value("CompressLevel", IntValue{0}, task.CompressLevel);
//
// readRow and writeRow do one row through TSafeRegistry, so a load never
// fails and a failed write is skipped.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "backup/model/SafeRegistry.h"
#include "backup/model/SoundFileName.h"
#include "platform/core/DateTime.h"

// Boolean as a DWORD 0 or 1; any non-zero value reads as true.
struct FlagValue {
    bool loadDefault = false;
};

// Signed DWORD. Without a load default a missing value keeps the field.
struct IntValue {
    std::optional<std::int32_t> loadDefault;
};

// Text; a missing value reads as empty.
struct TextValue {};

// Text naming a sound file, read through SoundFileName.
struct SoundFileValue {};

// Date-time as 8 binary bytes (IEEE double, days since 1899-12-30). A
// missing value, or one that is no date of the years 1 to 9999, reads as 0.
struct DateValue {};

template <class E>
struct EnumAlias {
    std::string_view text;
    E value;
};

// An enumeration stored as the text of its member name, compared with
// letter case. `names` are the written texts in value order; `aliases` are
// further texts a load accepts. A text that matches neither gives
// `fallback`, or keeps the field when there is none.
template <class E>
struct EnumValue {
    std::span<const std::string_view> names;
    std::span<const EnumAlias<E>> aliases;
    std::optional<E> fallback;
};

// A binary value of exactly the field's size, little-endian. A missing
// value, or one above `maxValue`, keeps the field; a shorter one replaces
// only the leading bytes.
template <class T>
struct BytesValue {
    T maxValue;
};

// The first and last moment a date-time value may hold.
inline constexpr platform::TDateTime kFirstStoredDate = -693593.0;  // 0001-01-01
inline constexpr platform::TDateTime kEndOfStoredDates = 2958466.0;  // 10000-01-01

inline bool IsStoredDate(platform::TDateTime value)
{
    return std::isfinite(value) && value >= kFirstStoredDate && value < kEndOfStoredDates;
}

// The unsigned integer that holds a binary row's bytes.
template <class T>
using RowBits = std::make_unsigned_t<
    typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type>;

// ---- Reading ----

inline void readRow(const TSafeRegistry& reg, std::string_view name, FlagValue kind, bool& field)
{
    field = reg.ReadBoolDef(name, kind.loadDefault);
}

inline void readRow(const TSafeRegistry& reg, std::string_view name, IntValue kind, std::int32_t& field)
{
    field = reg.ReadIntegerDef(name, kind.loadDefault.value_or(field));
}

inline void readRow(const TSafeRegistry& reg, std::string_view name, TextValue, std::string& field)
{
    reg.ReadStringDef(name, field, "");
}

inline void readRow(const TSafeRegistry& reg, std::string_view name, SoundFileValue, std::string& field)
{
    field = SoundFileName(reg.ReadStringDef(name, ""));
}

inline void readRow(const TSafeRegistry& reg, std::string_view name, DateValue, platform::TDateTime& field)
{
    const platform::TDateTime value = reg.ReadDateTimeDef(name, 0);
    field = IsStoredDate(value) ? value : 0;
}

template <class E>
void readRow(const TSafeRegistry& reg, std::string_view name, const EnumValue<E>& kind, E& field)
{
    const std::optional<std::string> text = reg.readString(name);
    if (text) {
        for (std::size_t i = 0; i < kind.names.size(); ++i)
            if (*text == kind.names[i]) {
                field = static_cast<E>(i);
                return;
            }
        for (const EnumAlias<E>& alias : kind.aliases)
            if (*text == alias.text) {
                field = alias.value;
                return;
            }
    }
    if (kind.fallback) field = *kind.fallback;
}

template <class T>
void readRow(const TSafeRegistry& reg, std::string_view name, const BytesValue<T>& kind, T& field)
{
    using U = RowBits<T>;
    std::array<std::uint8_t, sizeof(T)> bytes{};
    U value = static_cast<U>(field);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    if (reg.ReadBinaryDataSafe(name, bytes.data(), bytes.size()) == 0) return;
    value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<U>(value | (U(bytes[i]) << (8 * i)));
    if (value <= static_cast<U>(kind.maxValue)) field = static_cast<T>(value);
}

// ---- Writing ----

inline void writeRow(TSafeRegistry& reg, std::string_view name, FlagValue, bool field)
{
    reg.WriteBoolSafe(name, field);
}

inline void writeRow(TSafeRegistry& reg, std::string_view name, IntValue, std::int32_t field)
{
    reg.WriteIntegerSafe(name, field);
}

inline void writeRow(TSafeRegistry& reg, std::string_view name, TextValue, const std::string& field)
{
    reg.WriteStringSafe(name, field);
}

inline void writeRow(TSafeRegistry& reg, std::string_view name, SoundFileValue, const std::string& field)
{
    reg.WriteStringSafe(name, field);
}

inline void writeRow(TSafeRegistry& reg, std::string_view name, DateValue, platform::TDateTime field)
{
    reg.WriteDateTimeSafe(name, field);
}

template <class E>
void writeRow(TSafeRegistry& reg, std::string_view name, const EnumValue<E>& kind, E field)
{
    const auto index = static_cast<std::size_t>(field);
    if (index < kind.names.size()) reg.WriteStringSafe(name, kind.names[index]);
}

template <class T>
void writeRow(TSafeRegistry& reg, std::string_view name, const BytesValue<T>&, T field)
{
    using U = RowBits<T>;
    std::array<std::uint8_t, sizeof(T)> bytes{};
    const U value = static_cast<U>(field);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    reg.WriteBinaryDataSafe(name, bytes.data(), bytes.size());
}
