#pragma once

// printf-style formatting of message texts with the argument types checked
// against the placeholders, so that a translated text with placeholders of
// the wrong kind or number never reads an argument that is not there.
//
// Placeholders: %% and %[flags][width][.precision][size]conversion with
// flags "-+ #0", size h, hh, l, ll, w, I32 or I64, and conversions
//   d i u o x X   integers; 32 bits without a size, 64 bits with ll or I64,
//                 and the argument's own width must agree
//   c C           a character (or a 32-bit integer code)
//   s S           a text
//   f F e E g G   a floating-point number
// Anything else ("*", "%n", "%p", positional arguments) makes the text unfit.

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "recovery/engine/common/StringTable.h"

namespace recovery {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Character, Text, Floating };

    template <std::integral T>
        requires(!std::same_as<T, char> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                 !std::same_as<T, char32_t> && !std::same_as<T, wchar_t> && !std::same_as<T, bool>)
    FormatArg(T value)
        : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), wide_(sizeof(T) > 4),
          signed_(static_cast<std::int64_t>(value)), unsigned_(static_cast<std::uint64_t>(value))
    {
    }
    FormatArg(bool value) : FormatArg(static_cast<std::int32_t>(value)) {}
    FormatArg(char c) : kind_(Kind::Character), character_(static_cast<unsigned char>(c)) {}
    FormatArg(char16_t c) : kind_(Kind::Character), character_(c) {}
    FormatArg(char32_t c) : kind_(Kind::Character), character_(c) {}
    FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const char* text) : kind_(Kind::Text), text_(text ? text : "(null)") {}
    FormatArg(std::u16string_view text);
    FormatArg(const std::u16string& text) : FormatArg(std::u16string_view(text)) {}
    FormatArg(const std::filesystem::path& path) : kind_(Kind::Text), text_(path.string()) {}
    FormatArg(double value) : kind_(Kind::Floating), floating_(value) {}

    Kind kind() const { return kind_; }
    bool wide() const { return wide_; }
    std::int64_t asSigned() const { return signed_; }
    std::uint64_t asUnsigned() const { return unsigned_; }
    char32_t character() const { return character_; }
    const std::string& text() const { return text_; }
    double floating() const { return floating_; }

private:
    Kind kind_;
    bool wide_ = false;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    char32_t character_ = 0;
    std::string text_;
    double floating_ = 0;
};

// The formatted text, or nothing when the placeholders do not fit the
// arguments (unknown placeholder, wrong kind or width, too few or too many
// arguments).
std::optional<std::string> TryFormat(std::string_view format, std::span<const FormatArg> args);

// Formats one of the program's own texts; a text that does not fit its
// arguments is a programming error and comes back unformatted.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    if (auto text = TryFormat(format, list)) return std::move(*text);
    return std::string(format);
}

// Formats the string-table text in the current language; when the
// translation's placeholders do not fit, the English text is used instead.
std::string FormatStringId(int id, std::span<const FormatArg> args);

template <typename... Args>
std::string FormatTranslated(int id, const Args&... args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatStringId(id, list);
}

}  // namespace recovery
