// The format texts of the language files, filled the way the program's
// texts always were: "%" [index ":"] ["-"] [width] ["." precision] conversion.
// A translated text is outside input, so every placeholder is checked
// against the arguments before anything is read.

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/UtilsText.h"
#include "platform/core/TextEncoding.h"

namespace {

// Widths and precisions beyond this make a text unfit rather than huge.
constexpr int kMaxField = 4096;

// One parsed placeholder. The index has no field because the parser spends it at once on moving to
// that argument. An absent width or precision differs from 0: convert fills in its own default for
// an absent precision.
struct Placeholder {
    bool left = false;
    std::optional<int> width;
    std::optional<int> precision;
    // Held in lower case, since the switch in convert has lower-case labels alone.
    char conversion = 0;
};

std::optional<std::int64_t> readInteger(std::string_view text)
{
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12a", "12 " and a number beyond 64 bits all give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> readFloat(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also reads "inf" and "nan"; they are refused because the digit handling
    // further on expects finite numbers.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The bit pattern an unsigned conversion shows: a negative 32-bit value as
// its 32-bit two's complement, as the original 32-bit program did.
std::uint64_t asUnsigned(std::int64_t value)
{
    // -1 becomes 4294967295, while -2147483649 lies below the 32-bit range and shows its 64-bit
    // pattern, 18446744071562067967.
    if (value < 0 && value >= INT32_MIN) return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    return static_cast<std::uint64_t>(value);
}

std::string withLeadingZeros(std::string digits, const std::optional<int>& precision)
{
    // The precision is a minimum: "42" with 5 becomes "00042", and longer digits are not cut.
    if (precision && digits.size() < static_cast<std::size_t>(*precision))
        digits.insert(0, static_cast<std::size_t>(*precision) - digits.size(), '0');
    return digits;
}

std::string hexDigits(std::uint64_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
    return buffer;
}

std::string localDecimalPoint(std::string text)
{
    const std::string point = QLocale::system().decimalPoint().toStdString();
    // The local decimal point may take several bytes, so it replaces the dot as a string. Text
    // without a dot stays as it is.
    if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, point);
    return text;
}

// "-d.ddd" with the digits after the point, and the exponent with its sign
// and at least three digits ("1.50E+003").
std::string scientific(double value, int decimals, bool forceSign)
{
    char buffer[kMaxField + 64];
    std::snprintf(buffer, sizeof buffer, "%.*E", decimals, value);
    std::string text = buffer;
    const std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    // printf writes a sign and at least two digits after the "E", so the sign is at e + 1 and the
    // digits follow it: "1.50E+03" is padded to "003".
    const char sign = text[e + 1];
    std::string exponent = text.substr(e + 2);
    while (exponent.size() < 3) exponent.insert(0, 1, '0');
    // A minus is shown in either case, a plus on request alone: 'e' gives "1.50E+003", while
    // general leaves the plus out.
    return localDecimalPoint(mantissa) + "E" + (sign == '-' || forceSign ? std::string(1, sign) : "") + exponent;
}

std::string fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, and the callers here ask for at most 22
    // decimals, so the result fits.
    char buffer[kMaxField + 400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Shortest form with up to `precision` significant digits: fixed while the
// integer part fits and the value is not tiny, else scientific.
std::string general(double value, int precision)
{
    precision = std::clamp(precision, 1, 18);
    // The logarithm of zero is minus infinity, which cannot be converted to an int.
    if (value == 0) return "0";
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const auto trim = [](std::string digits) {
        // Without a point the trailing zeros belong to the integer: "1200" must not shrink to
        // "12".
        if (digits.find('.') == std::string::npos) return digits;
        while (digits.ends_with('0')) digits.pop_back();
        if (digits.ends_with('.')) digits.pop_back();
        return digits;
    };
    // 1234567 with precision 3 has exponent 6, so it becomes scientific with 2 decimals:
    // "1.23E006".
    if (exponent >= precision || std::fabs(value) < 0.00001) {
        std::string text = scientific(value, precision - 1, false);
        const std::size_t e = text.find('E');
        const std::string point = QLocale::system().decimalPoint().toStdString();
        std::string mantissa = text.substr(0, e);
        // scientific has already put in the local decimal point, but trim looks for a dot; the dot
        // is restored for trimming and localized again afterwards.
        if (const auto at = mantissa.find(point); at != std::string::npos) mantissa.replace(at, point.size(), ".");
        mantissa = localDecimalPoint(trim(mantissa));
        return mantissa + text.substr(e);
    }
    // The digits before the point use up part of the precision. 1234.5 with precision 15 has
    // exponent 3, so 11 decimals are written and then trimmed back to "1234.5".
    return localDecimalPoint(trim(fixed(value, std::max(0, precision - 1 - exponent))));
}

std::string grouped(double value, int decimals)
{
    // Formatted without its sign so that a minus is not counted as a digit when grouping.
    std::string text = fixed(std::fabs(value), decimals);
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    // The minus is dropped when rounding leaves nothing but zeros: -0.001 with 2 decimals gives
    // "0.00".
    std::string out = value < 0 && text.find_first_not_of("0.") != std::string::npos ? "-" : "";
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += separator;
        out += whole[i];
    }
    if (dot != std::string::npos) out += QLocale::system().decimalPoint().toStdString() + text.substr(dot + 1);
    return out;
}

// Turns one argument into text without padding it to the field width. An empty result means that
// the argument does not suit the conversion, and it makes the parser give up the whole text.
std::optional<std::string> convert(const Placeholder& placeholder, std::string_view argument)
{
    const auto& precision = placeholder.precision;
    switch (placeholder.conversion) {
    case 's': {
        std::optional<std::size_t> limit;
        if (precision) limit = static_cast<std::size_t>(*precision);
        // Width 0 because placeholder() pads the result later; just the limit on the characters
        // matters here.
        return platform::padToWidth(argument, 0, false, limit);
    }
    case 'd': {
        const auto value = readInteger(argument);
        if (!value) return std::nullopt;
        // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
        // signed type. The sign goes before the zeros, so -5 with precision 3 gives "-005".
        const std::uint64_t magnitude =
            *value < 0 ? 0 - static_cast<std::uint64_t>(*value) : static_cast<std::uint64_t>(*value);
        return (*value < 0 ? "-" : "") + withLeadingZeros(std::to_string(magnitude), precision);
    }
    case 'u': {
        const auto value = readInteger(argument);
        if (!value) return std::nullopt;
        return withLeadingZeros(std::to_string(asUnsigned(*value)), precision);
    }
    case 'x': {
        const auto value = readInteger(argument);
        if (!value) return std::nullopt;
        return withLeadingZeros(hexDigits(asUnsigned(*value)), precision);
    }
    case 'p': {
        const auto value = readInteger(argument);
        if (!value) return std::nullopt;
        const std::uint64_t bits = asUnsigned(*value);
        // The placeholder's own precision plays no part: the digits are filled to 8, or to 16 when
        // the value exceeds 32 bits. -1 gives "FFFFFFFF".
        return withLeadingZeros(hexDigits(bits), bits > UINT32_MAX ? 16 : 8);
    }
    case 'e': {
        const auto value = readFloat(argument);
        if (!value) return std::nullopt;
        // The precision counts significant digits, one of which stands before the point: 1.5 with
        // precision 3 gives "1.50E+000", and the default of 15 gives 14 decimals.
        return scientific(*value, std::clamp(precision.value_or(15), 1, 18) - 1, true);
    }
    case 'f': {
        const auto value = readFloat(argument);
        if (!value) return std::nullopt;
        return localDecimalPoint(fixed(*value, std::min(precision.value_or(2), 18)));
    }
    case 'g': {
        const auto value = readFloat(argument);
        if (!value) return std::nullopt;
        return general(*value, precision.value_or(15));
    }
    case 'n': {
        const auto value = readFloat(argument);
        if (!value) return std::nullopt;
        return grouped(*value, std::min(precision.value_or(2), 18));
    }
    case 'm': {
        const auto value = readFloat(argument);
        if (!value) return std::nullopt;
        const QLocale locale = QLocale::system();
        return locale.toCurrencyString(*value, locale.currencySymbol(), std::min(precision.value_or(2), 18))
            .toStdString();
    }
    default: return std::nullopt;
    }
}

// Fills the format in one pass from left to right. pos_ is the next character to read and next_
// the next argument to take; neither is reset, so a Parser serves a single run. It holds views, so
// the format and the arguments must outlive it.
class Parser {
public:
    Parser(std::string_view format, std::span<const std::string_view> args) : format_(format), args_(args) {}

    std::optional<std::string> run()
    {
        std::string out;
        std::size_t size = format_.size();
        for (const std::string_view argument : args_) size += argument.size();
        out.reserve(size);
        while (pos_ < format_.size()) {
            const std::size_t percent = format_.find('%', pos_);
            out.append(format_.substr(pos_, percent == std::string_view::npos ? percent : percent - pos_));
            if (percent == std::string_view::npos) break;
            pos_ = percent + 1;
            // "%%" is settled before a placeholder is parsed, so it uses up no argument.
            if (at('%')) {
                out += '%';
                ++pos_;
                continue;
            }
            // One placeholder that does not fit discards the text built so far; no partly filled
            // result is returned.
            if (!placeholder(out)) return std::nullopt;
        }
        return out;
    }

private:
    bool at(char c) const { return pos_ < format_.size() && format_[pos_] == c; }

    const std::string_view* nextArgument()
    {
        if (next_ >= args_.size()) return nullptr;
        return &args_[next_++];
    }

    // A number written in the text, or "*" for the next argument. Empty
    // optional for neither; false when it is there but not usable.
    bool number(std::optional<int>& out)
    {
        out.reset();
        if (at('*')) {
            ++pos_;
            const std::string_view* argument = nextArgument();
            const auto value = argument ? readInteger(*argument) : std::nullopt;
            // Checked as a 64-bit value before the cast, which could otherwise turn a huge
            // argument into an acceptable width.
            if (!value || *value < 0 || *value > kMaxField) return false;
            out = static_cast<int>(*value);
            return true;
        }
        int value = 0;
        const std::size_t start = pos_;
        while (pos_ < format_.size() && format_[pos_] >= '0' && format_[pos_] <= '9') {
            value = value * 10 + (format_[pos_++] - '0');
            // Checked after every digit, so the value reaches at most 40969 before the return and
            // cannot overflow, however many digits follow.
            if (value > kMaxField) return false;
        }
        // With no digits the optional stays empty and the call still succeeds; the caller decides
        // what a missing number means.
        if (pos_ > start) out = value;
        return true;
    }

    // Appends the converted field; false when the placeholder does not fit.
    bool placeholder(std::string& out)
    {
        Placeholder field;
        std::optional<int> first;
        // A leading number may be an index or a width, and only a following ":" tells which.
        // "%1:5d" takes argument 1 with width 5, while "%5d" takes the next argument with width 5.
        if (!number(first)) return false;
        if (first && at(':')) {
            ++pos_;
            if (static_cast<std::size_t>(*first) >= args_.size()) return false;
            // The move lasts beyond this placeholder: in "%1:s %s" the second one takes argument
            // 2.
            next_ = static_cast<std::size_t>(*first);
            first.reset();
        }
        // A number without ":" was already the width, so a "-" can no longer follow: in "%5-d" it
        // is read as the conversion and refused.
        if (!first) {
            if (at('-')) {
                field.left = true;
                ++pos_;
            }
            if (!number(first)) return false;
        }
        field.width = first;
        if (at('.')) {
            ++pos_;
            if (!number(field.precision)) return false;
            // A point without digits means 0, not the default: "%.f" shows no decimals.
            if (!field.precision) field.precision = 0;
        }
        // A format ending inside a placeholder, such as "50%", does not fit.
        if (pos_ >= format_.size()) return false;
        const char c = format_[pos_++];
        field.conversion = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

        // Taken after any "*", so "%*.*f" uses three arguments in the order width, precision,
        // value.
        const std::string_view* argument = nextArgument();
        if (!argument) return false;
        // A plain text field is the argument as it is.
        if (field.conversion == 's' && !field.width && !field.precision) {
            out += *argument;
            return true;
        }
        auto text = convert(field, *argument);
        if (!text) return false;
        out += field.width ? platform::padToWidth(*text, static_cast<std::size_t>(*field.width), field.left) : *text;
        return true;
    }

    std::string_view format_;
    std::span<const std::string_view> args_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

}  // namespace

std::optional<std::string> TryFormatText(std::string_view format, std::span<const std::string_view> args)
{
    return Parser(format, args).run();
}

std::vector<std::string_view> TextViews(const std::vector<std::string>& texts)
{
    // The views point into the given strings, which must stay alive and unchanged while the views
    // are used.
    return {texts.begin(), texts.end()};
}

std::optional<std::string> TryFormatText(std::string_view format, const std::vector<std::string>& args)
{
    // The temporary list of views lives until the call returns, and the result owns its
    // characters, so nothing refers to the list afterwards.
    return TryFormatText(format, std::span<const std::string_view>(TextViews(args)));
}

std::string FormatText(std::string_view format, const std::vector<std::string>& args)
{
    // A translated text with unsuitable placeholders is thus shown with the placeholders in it
    // instead of failing the caller.
    if (auto text = TryFormatText(format, args)) return std::move(*text);
    return std::string(format);
}
