/*
 * Pins down exact results for converting text between UTF-8, UTF-16 and the single-byte code pages
 * 1252, 850 and 437, and for checking, repairing, escaping and case-mapping it. Most tests walk a
 * table of inputs and expected outputs and print the failing row. They share no state, so they can
 * run alone and in any order. The expected values are plain literals, so this source has to be
 * compiled as UTF-8.
 */
#include "platform/core/TextEncoding.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(TextEncoding, Cp1252ToUtf8CoversTheWholeHighHalf)
{
    struct Case {
        std::string_view bytes;
        std::string_view utf8;
    };
    // Each row is checked in both directions, so only text that round trips belongs here. The row
    // with a NUL gives its length, because a string_view made from a bare literal stops at the
    // first zero byte and would compare just "a".
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xE4\xF6\xFC\xDF", "äöüß"},
        {"\x80", "€"},
        {"\x9F", "Ÿ"},
        {"\x93quoted\x94", "“quoted”"},
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},  // unassigned bytes stay reversible
        {"\xA0\xFF", "\u00A0ÿ"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1252ToUtf8(c.bytes), c.utf8) << c.utf8;
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.bytes) << c.utf8;
    }
}

TEST(TextEncoding, Utf8ToCp1252ReplacesWhatItCannotHold)
{
    // Ж takes two bytes in UTF-8 but is one character, so it gives one question mark.
    EXPECT_EQ(utf8ToCp1252("Ж€"), "?\x80");
    // 0xC3 opens a two-byte sequence that the text ends before; the unfinished rest counts as one
    // replacement, here with the caller's own character.
    EXPECT_EQ(utf8ToCp1252("x\xC3", '_'), "x_");
}

TEST(TextEncoding, Utf8Validation)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The surrogate row would decode to U+D800. In the last row 0xE4 announces three bytes but a
    // blank follows.
    const Case cases[] = {
        {"", true},
        {"äöü €", true},
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xC3", false},                      // cut short
        {"\xC0\xAF", false},                  // overlong "/"
        {"\xE0\x80\xAF", false},              // overlong
        {"\xED\xA0\x80", false},              // surrogate
        {"\xF4\x90\x80\x80", false},          // beyond U+10FFFF
        {"\x80", false},                      // stray continuation
        {"\xE4 cp1252 umlaut", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    // Only the broken byte is replaced, so the z after 0xC3 survives. ED A0 80 gives three marks,
    // one for each byte, because A0 may not follow ED.
    EXPECT_EQ(sanitizeUtf8("a\xC3z\xED\xA0\x80"), "a\uFFFDz\uFFFD\uFFFD\uFFFD");
}

TEST(TextEncoding, ControlBytesAreEscapedForTerminals)
{
    // Tab and newline pass through, while a carriage return does not. The literal before "2J" is
    // split because a hex escape takes in every hex digit that follows it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain \xC3\xA4 text\twith tab\n", "plain \xC3\xA4 text\twith tab\n"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
        {"c1 \xC2\x9B" "2J", "c1 \\xc2\\x9b2J"},  // U+009B, the one-byte CSI
        {"stray \x9B", "stray \\x9b"},
        {std::string_view("nul\0", 4), "nul\\x00"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(escapeControlBytes(text), shown) << testing::PrintToString(text);
}

TEST(TextEncoding, OneLineTextShowsBreaksSeparatorsDirectionMarksAndBackslashesEscaped)
{
    // Stricter than the terminal escaping: a newline is written out too, and a backslash is
    // doubled so that the result stays unambiguous. A tab still passes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"two\nlines\r", "two\\nlines\\r"},
        {"written out \\n", "written out \\\\n"},  // differs from a real line break
        {"line\u2028para\u2029end", "line\\u2028para\\u2029end"},
        {"evil\u202Etxt.exe", "evil\\u202etxt.exe"},
        {"\u2066isolate\u2069 \u200Fmark", "\\u2066isolate\\u2069 \\u200fmark"},
        {"bell\x07 \xC3\xA4 tab\t", "bell\\x07 \xC3\xA4 tab\t"},
        {"bad \xFF byte", "bad \\xff byte"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(escapeForOneLine(text), shown) << testing::PrintToString(text);
}

TEST(TextEncoding, Utf16BothWaysAndBothByteOrders)
{
    const std::string text = "aä€\U0001F600";
    const std::u16string units = u"aä€\U0001F600";
    EXPECT_EQ(utf8ToUtf16(text), units);
    EXPECT_EQ(utf16ToUtf8(units), text);

    // Both strings contain zero bytes, so the length is given: five units of two bytes. U+1F600
    // takes two of them, D83D and DE00; the byte order swaps the bytes inside a unit, never the
    // two units.
    const std::string le("a\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE", 10);
    const std::string be("\0a\0\xE4\x20\xAC\xD8\x3D\xDE\x00", 10);
    EXPECT_EQ(utf16BytesToUtf8(le, false), text);
    EXPECT_EQ(utf16BytesToUtf8(be, true), text);
    EXPECT_EQ(utf16BytesToUtf8(le + "x", false), text);  // odd last byte dropped

    EXPECT_EQ(utf16ToUtf8(u"\xD800x"), "\uFFFDx");   // lone high surrogate
    EXPECT_EQ(utf16ToUtf8(u"x\xDC00"), "x\uFFFD");   // lone low surrogate
}

TEST(TextEncoding, ByteOrderMarks)
{
    EXPECT_EQ(detectByteOrderMark("\xEF\xBB\xBFx"), ByteOrderMark::Utf8);
    EXPECT_EQ(detectByteOrderMark("\xFF\xFEx"), ByteOrderMark::Utf16Le);
    EXPECT_EQ(detectByteOrderMark("\xFE\xFFx"), ByteOrderMark::Utf16Be);
    // Two of the three UTF-8 mark bytes are not a mark.
    EXPECT_EQ(detectByteOrderMark("\xEF\xBB"), ByteOrderMark::None);
    EXPECT_EQ(detectByteOrderMark(""), ByteOrderMark::None);
    EXPECT_EQ(byteOrderMarkSize(ByteOrderMark::Utf8), 3u);
    EXPECT_EQ(byteOrderMarkSize(ByteOrderMark::Utf16Be), 2u);
}

TEST(TextEncoding, CaseMappingBeyondAscii)
{
    EXPECT_EQ(toLowerText("DEUTSCH ÄÖÜ Русский"), "deutsch äöü русский");
    EXPECT_EQ(toUpperText("français ß"), "FRANÇAIS ß");  // simple mapping keeps ß
    EXPECT_EQ(toUpperText("a\xFFz"), "A\xFFZ");          // stray bytes kept
}

TEST(TextEncoding, Cp850ToUtf8)
{
    // Where 850 differs from 437 and from Windows-1252 at the same bytes.
    EXPECT_EQ(cp850ToUtf8("\x90.TXT"), "É.TXT");
    // Split before the D, which is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(cp850ToUtf8("SM\x9D" "RBR\x9D" "D"), "SMØRBRØD");
    EXPECT_EQ(cp850ToUtf8("\x80\x9B\xB5\xD5\xE5\xFF"), "ÇøÁıÕ\u00A0");
    // The counter is an int because an unsigned char would wrap after 0xFF and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string one = cp850ToUtf8(std::string(1, static_cast<char>(b)));
        EXPECT_TRUE(isValidUtf8(one));
        // Characters above U+007F need at least two bytes in UTF-8, so one byte would mean a high
        // byte had turned into ASCII.
        EXPECT_GE(one.size(), 2u) << b;
    }
}

TEST(TextEncoding, Cp437ToUtf8)
{
    EXPECT_EQ(cp437ToUtf8("caf\x82.txt"), "café.txt");
    EXPECT_EQ(cp437ToUtf8("\x80\x9E\xE1\xFF"), "Ç₧ß\u00A0");
    EXPECT_EQ(cp437ToUtf8("plain/ascii\\name"), "plain/ascii\\name");
    // Every high byte decodes to exactly one character.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string one = cp437ToUtf8(std::string(1, static_cast<char>(b)));
        EXPECT_TRUE(isValidUtf8(one));
        EXPECT_GE(one.size(), 2u) << b;
    }
}
