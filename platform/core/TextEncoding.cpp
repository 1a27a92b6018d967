/*
 * Converts text between UTF-8, UTF-16, Windows-1252 and two DOS code pages, and also checks,
 * escapes, changes the case of and pads UTF-8. Nearly everything that reads UTF-8 steps through it
 * with decodeOne, which reports a malformed sequence as length 0; each caller then decides what
 * becomes of that one byte and moves on by one. Decoders build their output through appendUtf8.
 * Only padToWidth counts characters without validating them. The sole shared state is a locale
 * handle, created at the first non-ASCII case mapping and kept from then on.
 */
#include "platform/core/TextEncoding.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <locale.h>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1
// controls of the same number, as Windows itself converts them.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code page 437 at 0x80..0xFF (the low half is ASCII).
constexpr std::array<char16_t, 128> kCp437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code page 850 at 0x80..0xFF: DOS's Western European page, the one FAT
// short names of DOS and mtools are written in.
constexpr std::array<char16_t, 128> kCp850High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Length of the well-formed sequence at text[i] and its code point, or 0.
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& cp)
{
    // The caller must pass i < text.size(), as the first byte is read unchecked. When the result
    // is 0, cp may be untouched or half built and must not be used.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char b = byte(0);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII. They end in
    // the final branch with stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps byte(k) below
    // from reading past the end.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char c = byte(k);
        if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC,
        // the euro sign.
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes UTF-16 units given by unit(k) for k < count.
template <typename UnitAt>
std::string decodeUtf16(std::size_t count, UnitAt unit)
{
    std::string out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const char32_t u = unit(k);
        if (!isSurrogate(u)) {
            appendUtf8(out, u);
        } else if (isHighSurrogate(u) && k + 1 < count && isLowSurrogate(unit(k + 1))) {
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra ++k skips the low half, which would otherwise be read again as
            // unpaired.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else {
            // Only the unpaired unit is consumed, so the unit after it is still decoded by itself:
            // D800 0041 gives U+FFFD and then "A".
            appendUtf8(out, kReplacement);
        }
    }
    return out;
}

locale_t unicodeLocale()
{
    // Created once, thread-safely, and never freed. Case mapping thus does not depend on the
    // process's own locale. If the system cannot provide this locale the handle is null, and upper
    // and lower then leave non-ASCII characters as they are.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

template <typename Map>
std::string mapCodePoints(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        if (len == 0) {
            // Malformed bytes are copied unchanged, so the result is valid UTF-8 only if the input
            // was.
            out += text[i++];
            continue;
        }
        // The mapped character may take a different number of bytes than the original, so the
        // output is built anew rather than changed in place.
        appendUtf8(out, map(cp));
        i += len;
    }
    return out;
}

char32_t upper(char32_t cp)
{
    // ASCII is mapped by arithmetic, without touching the locale, so it works even where the
    // locale could not be created.
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
    const locale_t loc = unicodeLocale();
    return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
}

char32_t lower(char32_t cp)
{
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    const locale_t loc = unicodeLocale();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
}

// A DOS code page: ASCII below 0x80, the table above.
std::string oemToUtf8(std::string_view bytes, const std::array<char16_t, 128>& high)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The cast to unsigned char above matters: with a signed char, bytes from 0x80 up would be
        // negative and miss the table. Every byte has an entry, so this conversion cannot fail.
        appendUtf8(out, b >= 0x80 ? char32_t{high[b - 0x80]} : char32_t{b});
    }
    return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp)
{
    // The thresholds pick the shortest form, as UTF-8 requires. U+00E9 takes the second branch:
    // 0xC0 | 3 and 0x80 | 0x29 give C3 A9. The value itself is not checked, so callers must keep
    // surrogates and anything beyond U+10FFFF out; decodeUtf16 does so by replacing lone
    // surrogates first.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

ByteOrderMark detectByteOrderMark(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) return ByteOrderMark::Utf8;
    if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark::Utf16Le;
    if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark::Utf16Be;
    return ByteOrderMark::None;
}

std::size_t byteOrderMarkSize(ByteOrderMark mark)
{
    switch (mark) {
    case ByteOrderMark::Utf8: return 3;
    case ByteOrderMark::Utf16Le:
    case ByteOrderMark::Utf16Be: return 2;
    case ByteOrderMark::None: break;
    }
    // Zero for no mark lets a caller skip this many bytes without asking whether there was one.
    return 0;
}

bool isValidUtf8(std::string_view text)
{
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decodeOne(text, i, cp);
        // Stops at the first malformed sequence. Empty text never enters the loop and counts as
        // valid.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        if (len == 0) {
            appendUtf8(out, kReplacement);
            // Moving on by one byte lets decoding resume at the next possible lead byte. A cut-off
            // E2 82 at the end therefore yields two replacement characters, not one.
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Works in two passes. The first writes the escapes that need whole characters, the second turns
// the remaining controls and malformed bytes into hex. The order matters: backslashes are doubled
// before escapeControlBytes adds its own, and that pass leaves the printable ASCII written here
// alone.
std::string escapeForOneLine(std::string_view text)
{
    // Beyond the controls: the backslash (so an escape and what it stands for
    // differ), the Unicode line and paragraph separators, and the marks that
    // turn the direction of what follows.
    const auto escapedAsUnicode = [](char32_t cp) {
        return cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
               cp == 0x200E || cp == 0x200F || cp == 0x061C;
    };
    std::string broken;
    broken.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        if (len == 0) {
            broken += text[i++];  // malformed: escapeControlBytes shows it
            continue;
        }
        if (cp == '\\') broken += "\\\\";
        else if (cp == '\r') broken += "\\r";
        else if (cp == '\n') broken += "\\n";
        else if (escapedAsUnicode(cp)) {
            static constexpr char kHex[] = "0123456789abcdef";
            broken += "\\u";
            // Four digits are enough because every character chosen above lies below U+10000. For
            // U+2028 the shifts 12, 8, 4 and 0 give 2, 0, 2, 8.
            for (int shift = 12; shift >= 0; shift -= 4) broken += kHex[(cp >> shift) & 0xF];
        }
        else broken.append(text.substr(i, len));
        i += len;
    }
    return escapeControlBytes(broken);
}

std::string escapeControlBytes(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        // The length is tested first because cp means nothing after a failed decode. A C1 control
        // is two bytes in UTF-8, so U+0085 comes out as "\xc2\x85".
        const bool control = len == 0 || (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp < 0xA0);
        if (control)
            escape(text.substr(i, std::max<std::size_t>(len, 1)));
        else
            out.append(text.substr(i, len));
        // A malformed byte has length 0; counting it as 1 keeps the loop moving.
        i += std::max<std::size_t>(len, 1);
    }
    return out;
}

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Outside this range Windows-1252 bytes equal their code points: 0xE9 is U+00E9, while
        // 0x80 goes through the table to U+20AC.
        if (b >= 0x80 && b <= 0x9F)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::string cp437ToUtf8(std::string_view bytes)
{
    return oemToUtf8(bytes, kCp437High);
}

std::string cp850ToUtf8(std::string_view bytes)
{
    return oemToUtf8(bytes, kCp850High);
}

std::string utf8ToCp1252(std::string_view text, char replacement)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        // The index advances before the branches, so none of them may use it to look at the
        // current character again.
        i += len == 0 ? 1 : len;
        if (len == 0) {
            out += replacement;
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
        } else {
            char mapped = replacement;
            // Searches the decoding table backwards, so both directions share one source. U+20AC
            // sits at index 0 and becomes 0x80. Without a match the replacement stays, one byte
            // for the whole character.
            for (std::size_t k = 0; k < kCp1252High.size(); ++k)
                if (kCp1252High[k] == cp) mapped = static_cast<char>(0x80 + k);
            out += mapped;
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view units)
{
    return decodeUtf16(units.size(), [&](std::size_t k) { return static_cast<char32_t>(units[k]); });
}

std::string utf16BytesToUtf8(std::string_view bytes, bool bigEndian)
{
    // The halved size drops an odd last byte and keeps 2 * k + 1 within the input. The
    // little-endian bytes AC 20 combine to 0x20AC.
    return decodeUtf16(bytes.size() / 2, [&](std::size_t k) {
        const auto first = static_cast<unsigned char>(bytes[2 * k]);
        const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    });
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, as four bytes give
    // two units and a malformed byte gives one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(text, i, cp);
        if (len == 0) {
            cp = kReplacement;
            ++i;
        } else {
            i += len;
        }
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // The reverse of the pairing in decodeUtf16. U+1F600 leaves 0xF600, whose upper ten
            // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

std::string toUpperText(std::string_view text)
{
    return mapCodePoints(text, upper);
}

std::string toLowerText(std::string_view text)
{
    return mapCodePoints(text, lower);
}

std::string padToWidth(std::string_view text, std::size_t width, bool leftJustify,
                       std::optional<std::size_t> maxCharacters)
{
    // With neither padding nor a limit there is nothing to count, and the text is returned whole.
    if (width == 0 && !maxCharacters) return std::string(text);
    // Code points by their lead bytes; a stray continuation byte counts as one.
    std::size_t end = 0;
    std::size_t count = 0;
    while (end < text.size() && (!maxCharacters || count < *maxCharacters)) {
        const auto lead = static_cast<unsigned char>(text[end]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The lead byte may promise more bytes than remain; the minimum keeps `end` within the
        // text, and the cut-off character still counts as one.
        end += std::min(length, text.size() - end);
        ++count;
    }
    std::string out(text.substr(0, end));
    // Width is only a minimum: longer text is not cut, that is left to maxCharacters. This return
    // also keeps the subtraction below from wrapping. Since characters are counted, not bytes, a
    // two-byte "é" in width 3 gets two blanks.
    if (count >= width) return out;
    const std::string fill(width - count, ' ');
    return leftJustify ? out + fill : fill + out;
}

}  // namespace platform
