/*
 * Formats message texts printf-style from typed arguments and gives nothing when text and
 * arguments disagree. TryFormat copies the literal text, lets parsePlaceholder read each
 * placeholder and formatOne check it against the next argument. Numbers then go through snprintf
 * with a rebuilt placeholder, characters and texts through padded. One misfit drops the whole
 * result, so a caller never gets half a message. FormatStringId relies on this to try the
 * translation first and the English text second.
 */
#include "recovery/engine/common/MessageFormat.h"

#include <cstdio>
#include <vector>

#include "platform/core/TextEncoding.h"

namespace recovery {
namespace {

// An absent precision differs from 0: "%.f" is kept as precision 0, while "%f" leaves the number
// of digits to snprintf.
struct Placeholder {
    std::string flags;
    std::optional<int> width;
    std::optional<int> precision;
    bool wideSize = false;  // ll or I64
    char conversion = 0;
};

// Bounds width and precision alike; cFormat sizes its stack buffer from it.
constexpr int kMaxFieldWidth = 4096;

// Without a digit, out becomes 0 and i stays put. Past the limit, i stays on the digit that went
// over: "%5000d" stops at the last 0, which parsePlaceholder takes as the conversion and formatOne
// then refuses.
bool parseNumber(std::string_view format, std::size_t& i, int& out)
{
    std::size_t start = i;
    int value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = value * 10 + (format[i] - '0');
        if (value > kMaxFieldWidth) return false;
        ++i;
    }
    out = value;
    return i > start;
}

// Parses the placeholder after '%' at i; leaves i after the conversion.
std::optional<Placeholder> parsePlaceholder(std::string_view format, std::size_t& i)
{
    Placeholder placeholder;
    // A leading 0 is a flag, so "%05d" gives flag 0 and width 5.
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
        placeholder.flags.push_back(format[i++]);
    int number = 0;
    if (parseNumber(format, i, number)) placeholder.width = number;
    if (i < format.size() && format[i] == '$') return std::nullopt;  // positional
    if (i < format.size() && format[i] == '.') {
        ++i;
        parseNumber(format, i, number);
        placeholder.precision = number;
    }
    // The two-letter sizes are tested before the single letters, or the second l of "%lld" would
    // become the conversion. Only I64 and ll set wideSize, so an 8-byte long needs one of them and
    // does not fit "%ld".
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("I64")) {
        placeholder.wideSize = true;
        i += 3;
    } else if (rest.starts_with("I32")) {
        i += 3;
    } else if (rest.starts_with("ll")) {
        placeholder.wideSize = true;
        i += 2;
    } else if (rest.starts_with("hh")) {
        i += 2;
    } else if (!rest.empty() && (rest[0] == 'h' || rest[0] == 'l' || rest[0] == 'w')) {
        i += 1;
    }
    // The text ended inside the placeholder, as in "50%".
    if (i >= format.size()) return std::nullopt;
    placeholder.conversion = format[i++];
    return placeholder;
}

// The caller names the size to match the type it casts the value to, so "%-8I64d" becomes
// "%-8lld".
std::string printfPlaceholder(const Placeholder& placeholder, std::string_view size, char conversion)
{
    std::string out = "%";
    out += placeholder.flags;
    if (placeholder.width) out += std::to_string(*placeholder.width);
    if (placeholder.precision) {
        out += '.';
        out += std::to_string(*placeholder.precision);
    }
    out += size;
    out.push_back(conversion);
    return out;
}

template <typename T>
std::string cFormat(const std::string& placeholder, T value)
{
    char buffer[kMaxFieldWidth + 64];
    const int n = std::snprintf(buffer, sizeof buffer, placeholder.c_str(), value);
    if (n < 0) return {};
    // snprintf returns the full length even when it cut the text: the largest double with
    // precision 4096 needs 4406 characters, of which the buffer holds 4159.
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Of the flags only '-' matters for texts and characters.
std::string padded(std::string_view text, const Placeholder& placeholder)
{
    const std::size_t width = placeholder.width ? static_cast<std::size_t>(*placeholder.width) : 0;
    std::optional<std::size_t> precision;
    if (placeholder.precision) precision = static_cast<std::size_t>(*placeholder.precision);
    return platform::padToWidth(text, width, placeholder.flags.find('-') != std::string::npos, precision);
}

std::string utf8Of(char32_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c > 0x10FFFF) c = 0xFFFD;
    std::u16string units;
    // Above U+FFFF a surrogate pair is needed: U+1F600 gives D83D and DE00.
    if (c >= 0x10000) {
        units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(c));
    }
    return platform::utf16ToUtf8(units);
}

std::optional<std::string> formatOne(const Placeholder& placeholder, const FormatArg& arg)
{
    switch (placeholder.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        const bool integer = arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned;
        // Signedness may differ but width may not: a 32-bit -1 fits "%u" and prints 4294967295,
        // while a 64-bit value does not fit "%d".
        if (!integer || arg.wide() != placeholder.wideSize) return std::nullopt;
        const bool isSigned = placeholder.conversion == 'd' || placeholder.conversion == 'i';
        if (placeholder.wideSize) {
            return isSigned ? cFormat(printfPlaceholder(placeholder, "ll", placeholder.conversion), static_cast<long long>(arg.asSigned()))
                            : cFormat(printfPlaceholder(placeholder, "ll", placeholder.conversion),
                                      static_cast<unsigned long long>(arg.asUnsigned()));
        }
        // A 32-bit placeholder reads 32 bits, as the original calls did.
        return isSigned ? cFormat(printfPlaceholder(placeholder, "", placeholder.conversion), static_cast<std::int32_t>(arg.asSigned()))
                        : cFormat(printfPlaceholder(placeholder, "", placeholder.conversion),
                                  static_cast<std::uint32_t>(arg.asUnsigned()));
    }
    case 'c':
    case 'C': {
        char32_t c = 0;
        if (arg.kind() == FormatArg::Kind::Character) c = arg.character();
        else if ((arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned) && !arg.wide())
            c = static_cast<char32_t>(static_cast<std::uint32_t>(arg.asUnsigned()));
        else return std::nullopt;
        // The precision is dropped so that it plays no part in padding a single character.
        Placeholder plain = placeholder;
        plain.precision.reset();
        return padded(utf8Of(c), plain);
    }
    case 's':
    case 'S':
        if (arg.kind() != FormatArg::Kind::Text) return std::nullopt;
        return padded(arg.text(), placeholder);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        if (arg.kind() != FormatArg::Kind::Floating || placeholder.wideSize) return std::nullopt;
        return cFormat(printfPlaceholder(placeholder, "", placeholder.conversion), arg.floating());
    default:
        return std::nullopt;
    }
}

}  // namespace

// Converts at once, so UTF-16 and UTF-8 texts look the same to formatOne.
FormatArg::FormatArg(std::u16string_view text) : kind_(Kind::Text), text_(platform::utf16ToUtf8(text)) {}

std::optional<std::string> TryFormat(std::string_view format, std::span<const FormatArg> args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        i = percent + 1;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        const auto placeholder = parsePlaceholder(format, i);
        // Running out of arguments is caught before args is indexed.
        if (!placeholder || next >= args.size()) return std::nullopt;
        auto piece = formatOne(*placeholder, args[next++]);
        if (!piece) return std::nullopt;
        out += *piece;
    }
    // Arguments left over make the text unfit too, so a translation that lost a placeholder is
    // refused.
    if (next != args.size()) return std::nullopt;
    return out;
}

// The last resort is the English text with its placeholders still in it, so the caller gets a text
// even when neither version fits.
std::string FormatStringId(int id, std::span<const FormatArg> args)
{
    if (auto text = TryFormat(GetTranslatedString(id), args)) return std::move(*text);
    const std::string_view english = EnglishString(id);
    if (auto text = TryFormat(english, args)) return std::move(*text);
    return std::string(english);
}

}  // namespace recovery
