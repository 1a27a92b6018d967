#pragma once

// Conversions between UTF-8 (the program's text form) and the encodings met
// at the edges: Windows-1252 for old ANSI files, the DOS code pages of
// old ZIP entries and FAT short names, UTF-16 for stored records
// and files written with a byte-order mark. Every decoder gives valid UTF-8;
// what cannot be decoded becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ByteOrderMark { None, Utf8, Utf16Le, Utf16Be };

// The mark at the start of the bytes and its length in bytes.
ByteOrderMark detectByteOrderMark(std::string_view bytes);
std::size_t byteOrderMarkSize(ByteOrderMark mark);

bool isValidUtf8(std::string_view text);
// Keeps valid sequences and replaces each malformed byte with U+FFFD.
std::string sanitizeUtf8(std::string_view text);
// Text safe to show on a terminal: control characters (C0 but tab and line
// feed, DEL, C1) and malformed bytes become "\x1b"-style escapes, byte by byte.
std::string escapeControlBytes(std::string_view text);
// Text that keeps to one line, in its own order, wherever it is shown (a log
// line, a list row, a label): a backslash as "\\", line breaks as "\r" and
// "\n", line and paragraph separators and direction marks as "\u2028",
// the rest as escapeControlBytes.
std::string escapeForOneLine(std::string_view text);

std::string cp1252ToUtf8(std::string_view bytes);
// IBM PC code page 437, the code page of old ZIP entry names (host 0).
std::string cp437ToUtf8(std::string_view bytes);
// DOS code page 850, in which FAT short names are stored.
std::string cp850ToUtf8(std::string_view bytes);
// Characters outside Windows-1252 become the replacement byte.
std::string utf8ToCp1252(std::string_view text, char replacement = '?');

// UTF-16 as code units, and as raw bytes in either order (an odd last byte
// is dropped). Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);
std::string utf16BytesToUtf8(std::string_view bytes, bool bigEndian);
std::u16string utf8ToUtf16(std::string_view text);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Unicode simple case mapping, code point by code point; stray bytes are kept.
std::string toUpperText(std::string_view text);
std::string toLowerText(std::string_view text);

// A field of a formatted text: at most `maxCharacters` code points of the
// text (all when empty), padded with blanks to `width` code points, on the
// left unless `leftJustify`.
std::string padToWidth(std::string_view text, std::size_t width, bool leftJustify,
                       std::optional<std::size_t> maxCharacters = std::nullopt);

}  // namespace platform
