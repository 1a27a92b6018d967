/*
 * Pins down how a signature element, a signature and a file type decide whether raw bytes match. A
 * probe buffer and a stored pattern are built by small helpers, an element is constructed from
 * them, and the answer of Match is compared with a fixed expectation. The tests climb the levels:
 * single elements by kind, their edges and stored form, then signatures that join elements by AND,
 * then file types that join signatures by OR. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;
using EK = SignatureElementKind;

// A plain literal ends at its first NUL here, so patterns that contain a zero byte are written as
// brace lists or as a string_view with an explicit length.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// 600 bytes of filler with `text` placed at `at`.
Bytes sector(std::string_view text = {}, std::size_t at = 0, std::size_t size = 600)
{
    // With 0xEE as filler, a pattern of ordinary text can match only where the text was placed.
    Bytes data(size, 0xEE);
    // There is no bounds check: `at` plus the text's length must stay within `size`. "EN" at 298
    // of 300 just fits.
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return data;
}

// Builds the stored form of the masked kinds: the pattern in bytes 0-511, the mask in bytes
// 512-1023. Neither may be longer than 512 bytes. Unset mask bytes stay 0, which leaves their
// positions out of the comparison.
Bytes masked(const Bytes& pattern, const Bytes& mask)
{
    Bytes data(1024, 0);
    std::copy(pattern.begin(), pattern.end(), data.begin());
    std::copy(mask.begin(), mask.end(), data.begin() + 512);
    return data;
}

// One row of the table below: the element to construct, the bytes it is tried on and the answer
// expected.
struct Case {
    const char* name;
    EK kind;
    Bytes data;
    // Counted from the tested position, which is the start of the data in this table.
    std::int32_t offset;
    // Rows of fixed-width kinds leave this 0, and the width then follows from the kind.
    std::uint16_t length;
    // Further places to test after the first, each one byte on, whatever the element's width. A
    // repeat of 2 on a byte tests offsets 0, 1 and 2; a repeat of 1 on a dword tests bytes 0-3 and
    // 1-4, so "AAAAA" passes and "AAAAB" fails.
    std::uint16_t repeat;
    Bytes tested;
    bool expected;
};

TEST(SignatureElement, EachKindMatchesAndFails)
{
    // Words are little-endian: the range 00 01 00 02 runs from 0x0100 to 0x0200, so 50 01 (0x0150)
    // is inside and 01 02 (0x0201) above. Reversed bounds are not swapped. Text must end by byte
    // 510 of the window that starts at the offset: "END" at 508 is found, at 509 not. Ignoring
    // case means ignoring bit 0x20, so 0x3C also equals 0x1C. With pattern 0x0A and mask 0x0F,
    // masked bytes compare the whole byte and reject 0x1A, while masked bits accept it, as 0x1A &
    // 0x0F is 0x0A.
    const std::vector<Case> cases = {
        {"byte equal", EK::ByteValue, {0x41}, 0, 0, 0, sector("A"), true},
        {"byte differs", EK::ByteValue, {0x41}, 0, 0, 0, sector("B"), false},
        {"byte at offset", EK::ByteValue, {0x61}, 5, 0, 0, sector("GIF89a"), true},
        {"byte repeated", EK::ByteValue, {0x41}, 0, 0, 2, sector("AAA"), true},
        {"byte repeat breaks", EK::ByteValue, {0x41}, 0, 0, 2, sector("AAB"), false},
        {"word little-endian", EK::WordValue, {0x42, 0x4D}, 0, 0, 0, sector("BM"), true},
        {"word swapped", EK::WordValue, {0x42, 0x4D}, 0, 0, 0, sector("MB"), false},
        {"dword", EK::DwordValue, bytesOf("%PDF"), 0, 0, 0, sector("%PDF-1.4"), true},
        {"dword repeat 1 needs offset+1", EK::DwordValue, bytesOf("AAAA"), 0, 0, 1, sector("AAAAA"), true},
        {"dword repeat 1 fails", EK::DwordValue, bytesOf("AAAA"), 0, 0, 1, sector("AAAAB"), false},
        {"qword", EK::QwordValue, bytesOf("\x89PNG\r\n\x1a\n"), 0, 0, 0, sector("\x89PNG\r\n\x1a\n"), true},
        {"qword high half differs", EK::QwordValue, bytesOf("\x89PNG\r\n\x1a\n"), 0, 0, 0,
         sector("\x89PNG\r\n\x1a\x0b"), false},
        {"byte range inside", EK::ByteRange, {'0', '9'}, 2, 0, 0, sector("ab5"), true},
        {"byte range lower bound", EK::ByteRange, {'0', '9'}, 2, 0, 0, sector("ab0"), true},
        {"byte range upper bound", EK::ByteRange, {'0', '9'}, 2, 0, 0, sector("ab9"), true},
        {"byte range outside", EK::ByteRange, {'0', '9'}, 2, 0, 0, sector("ab:"), false},
        {"byte range repeated", EK::ByteRange, {'0', '9'}, 0, 0, 2, sector("12x"), false},
        {"word range inside", EK::WordRange, {0x00, 0x01, 0x00, 0x02}, 0, 0, 0, sector("\x50\x01"), true},
        {"word range above", EK::WordRange, {0x00, 0x01, 0x00, 0x02}, 0, 0, 0, sector("\x01\x02"), false},
        {"word range upside down", EK::WordRange, {0x49, 0x49, 0x2A, 0x00}, 0, 0, 0,
         sector(std::string_view("\x30\x00", 2)), false},
        {"exact", EK::ExactBytes, bytesOf("%PDF-1."), 0, 7, 0, sector("%PDF-1.7"), true},
        {"exact one byte off", EK::ExactBytes, bytesOf("%PDF-1."), 0, 7, 0, sector("%PDF_1.7"), false},
        {"exact at offset", EK::ExactBytes, bytesOf("ustar"), 257, 5, 0, sector("ustar", 257), true},
        {"text found in window", EK::TextCase, bytesOf("JFIF"), 0, 4, 0, sector("JFIF", 100), true},
        {"text case differs", EK::TextCase, bytesOf("JFIF"), 0, 4, 0, sector("jfif", 100), false},
        {"text window from offset", EK::TextCase, bytesOf("JFIF"), 50, 4, 0, sector("JFIF", 40), false},
        {"text ignoring case", EK::TextNoCase, bytesOf("<html"), 0, 5, 0, sector("<HTML>"), true},
        {"text ignoring case, 0x40 and 0x60", EK::TextNoCase, bytesOf("@"), 0, 1, 0, sector("`"), true},
        {"text ending at window byte 510", EK::TextCase, bytesOf("END"), 0, 3, 0, sector("END", 508), true},
        {"text ending at window byte 511", EK::TextCase, bytesOf("END"), 0, 3, 0, sector("END", 509), false},
        {"empty text", EK::TextCase, {}, 0, 0, 0, sector(), true},
        {"text cut by the data's end", EK::TextCase, bytesOf("END"), 0, 3, 0, sector("EN", 298, 300), false},
        {"text last in the data", EK::TextCase, bytesOf("END"), 0, 3, 0, sector("END", 297, 300), true},
        {"text ignoring case folds its first byte too", EK::TextNoCase, bytesOf("<h"), 0, 2, 0,
         sector("\x1CH", 200), true},
        {"text found after a near miss", EK::TextCase, bytesOf("ABC"), 0, 3, 0, sector("ABABC", 30), true},
        {"masked bytes", EK::MaskedBytes, masked(bytesOf("AxC"), {1, 0, 1}), 0, 3, 0, sector("AzC"), true},
        {"masked bytes differ", EK::MaskedBytes, masked(bytesOf("AxC"), {1, 0, 1}), 0, 3, 0, sector("AzD"), false},
        {"masked bytes compare whole bytes", EK::MaskedBytes, masked({0x0A}, {0x0F}), 0, 1, 0, sector("\x1a"), false},
        {"masked bits compare the mask's bits", EK::MaskedBits, masked({0x0A}, {0x0F}), 0, 1, 0, sector("\x1a"), true},
        {"masked bits differ", EK::MaskedBits, masked({0x0A}, {0x0F}), 0, 1, 0, sector("\x1b"), false},
        {"masked beyond length ignored", EK::MaskedBytes, masked(bytesOf("AB"), {1, 1}), 0, 1, 0, sector("AX"), true},
        {"masked length over 512 compares 512", EK::MaskedBytes, masked(Bytes(512, 0xEE), Bytes(512, 1)), 0, 1024, 0,
         sector(), true},
    };
    for (const auto& c : cases) {
        const CSignatureElement element(c.kind, c.data, c.offset, c.length, c.repeat);
        // EXPECT with the row's name lets the remaining rows run after a failure and tells which
        // one broke.
        EXPECT_EQ(element.Match(c.tested), c.expected) << c.name;
    }
}

// An element that needs a byte outside the data must answer false rather than read it. Each probe
// uses five equal bytes, so a failure comes from the bounds and not from a differing value, except
// for the text search, which simply finds no "B" in a window shorter than usual.
TEST(SignatureElement, ReadingPastTheDataFails)
{
    const Bytes five = bytesOf("AAAAA");
    EXPECT_FALSE(CSignatureElement(EK::ByteValue, Bytes{0x41}, 5, 0, 0).Match(five));
    EXPECT_TRUE(CSignatureElement(EK::ByteValue, Bytes{0x41}, 4, 0, 0).Match(five));
    // The first test at offset 4 succeeds, but the repeat needs byte 5, one past the end.
    EXPECT_FALSE(CSignatureElement(EK::ByteValue, Bytes{0x41}, 4, 0, 1).Match(five));
    // A dword at offset 2 needs bytes 2-5, and the data ends at 4.
    EXPECT_FALSE(CSignatureElement(EK::DwordValue, bytesOf("AAAA"), 2, 0, 0).Match(five));
    EXPECT_FALSE(CSignatureElement(EK::ExactBytes, bytesOf("AAAAAA"), 0, 6, 0).Match(five));
    EXPECT_FALSE(CSignatureElement(EK::ByteValue, Bytes{0x41}, -1, 0, 0).Match(five));
    EXPECT_FALSE(CSignatureElement(EK::TextCase, bytesOf("B"), 0, 1, 0).Match(five));
    EXPECT_FALSE(CSignatureElement(EK::MaskedBytes, masked(bytesOf("AAAAAA"), Bytes(6, 1)), 0, 6, 0).Match(five));
    // Bytes that the mask leaves out are not read at all.
    EXPECT_TRUE(CSignatureElement(EK::MaskedBytes, masked(bytesOf("AAAAA"), Bytes(5, 1)), 0, 9, 0).Match(five));
}

// A worker hands over the bytes around its block: an element may look back
// from the tested position, and fails only where those bytes are absent.
TEST(SignatureElement, NegativeOffsetsReadBeforeThePosition)
{
    // Indexes: x 0, y 1, A 2, B 3, C 4, D 5. An element reads from position + offset, so position
    // 2 with offset -1 reads "y".
    const Bytes data = bytesOf("xyABCD");
    struct Probe {
        const char* name;
        CSignatureElement element;
        std::size_t position;
        bool expected;
    };
    // The repeat row starts at 4 - 2 = 2 and tests indexes 2-5, "ABCD", all within A-Z. A text
    // window that would start at 2 - 3 = -1 fails as a whole instead of being clipped to the data,
    // although "y" lies further on in it.
    const Probe probes[] = {
        {"byte before", CSignatureElement(EK::ByteValue, bytesOf("y"), -1, 0, 0), 2, true},
        {"byte before differs", CSignatureElement(EK::ByteValue, bytesOf("y"), -1, 0, 0), 3, false},
        {"byte before the data", CSignatureElement(EK::ByteValue, bytesOf("y"), -1, 0, 0), 0, false},
        {"repeat runs into the position", CSignatureElement(EK::ByteRange, bytesOf("AZ"), -2, 0, 3), 4, true},
        {"exact bytes across the position", CSignatureElement(EK::ExactBytes, bytesOf("yAB"), -1, 3, 0), 2, true},
        {"exact bytes starting before the data", CSignatureElement(EK::ExactBytes, bytesOf("xyA"), -3, 3, 0), 2,
         false},
        {"text window from before", CSignatureElement(EK::TextNoCase, bytesOf("Y"), -2, 1, 0), 2, true},
        {"text window starting before the data", CSignatureElement(EK::TextNoCase, bytesOf("Y"), -3, 1, 0), 2,
         false},
        {"masked bytes before", CSignatureElement(EK::MaskedBytes, masked(bytesOf("x?A"), {1, 0, 1}), -2, 3, 0), 2,
         true},
    };
    for (const auto& p : probes) EXPECT_EQ(p.element.Match(data, p.position), p.expected) << p.name;

    CFileType type;
    // The two elements belong to one signature: "AB" at the position and "xy" just before it must
    // both be there.
    type.AddSignature(EK::ExactBytes, bytesOf("AB"), 0, 2).AddElement(EK::WordValue, bytesOf("xy"), -2);
    EXPECT_TRUE(type.Match(data, 2));
    EXPECT_FALSE(type.Match(std::span(data).subspan(2)));  // the same bytes without the two before
}

TEST(SignatureElement, MaskedElementOfLengthZeroAlwaysMatches)
{
    // A new element without a length takes 1024; a stored one may say 0.
    const CSignatureElement created(EK::MaskedBytes, masked(bytesOf("A"), {1}), 0);
    EXPECT_EQ(created.Length(), 1024);
    Bytes stored(created.Stored().begin(), created.Stored().end());
    // Bytes 14 and 15 of the stored form hold the length. Clearing both makes the zero independent
    // of byte order.
    stored[14] = stored[15] = 0;
    const auto element = CSignatureElement::FromStored(stored);
    ASSERT_TRUE(element.has_value());
    // The pattern says "A" and its mask selects that byte, so only the length of 0 can make "B"
    // match.
    EXPECT_TRUE(element->Match(sector("B")));
    EXPECT_TRUE(element->Match({}));
}

TEST(SignatureElement, UnknownKindIsKeptButNeverMatches)
{
    // A 32-byte header followed by five data bytes, which is the 37 written as total size.
    Bytes stored(37, 0);
    stored[0] = 3;   // kind 3 is not a kind of ours
    stored[4] = 37;  // total size
    // The first data byte is "A", so treating the unknown kind as a byte value would wrongly match
    // the sector of "AAAA" below.
    stored[32] = 0x41;
    const auto element = CSignatureElement::FromStored(stored);
    ASSERT_TRUE(element.has_value());
    EXPECT_FALSE(element->Match(sector("AAAA")));
    // The bytes must come back unchanged, so that saving a loaded element does not lose what a
    // kind unknown here carries.
    EXPECT_EQ(Bytes(element->Stored().begin(), element->Stored().end()), stored);
}

// Total size is the 32-byte header plus the data: 33 for a byte, 36 for a dword. The masked kinds
// carry the full 1024 bytes of pattern and mask whatever their length says, so a length of 16
// still gives 1056.
TEST(SignatureElement, DefaultLengthsAndStoredSizes)
{
    struct Expect {
        EK kind;
        std::uint16_t length;
        std::uint16_t expectedLength;
        std::int32_t expectedTotal;
    };
    const Expect cases[] = {
        {EK::ByteValue, 0, 1, 33},     {EK::WordValue, 0, 2, 34},    {EK::DwordValue, 0, 4, 36},
        {EK::QwordValue, 0, 8, 40},    {EK::ByteRange, 2, 2, 34},    {EK::WordRange, 4, 4, 36},
        {EK::ExactBytes, 5, 5, 37},    {EK::TextCase, 3, 3, 35},     {EK::TextNoCase, 0, 0, 32},
        {EK::MaskedBytes, 0, 1024, 1056}, {EK::MaskedBits, 16, 16, 1056},
    };
    for (const auto& c : cases) {
        // No data is passed, so the sizes must come from kind and length alone.
        const CSignatureElement e(c.kind, {}, 0, c.length, 0);
        EXPECT_EQ(e.Length(), c.expectedLength) << static_cast<int>(c.kind);
        EXPECT_EQ(e.TotalSize(), c.expectedTotal) << static_cast<int>(c.kind);
        EXPECT_EQ(e.Stored().size(), static_cast<std::size_t>(c.expectedTotal));
    }
}

TEST(Signature, AllElementsMustMatch)
{
    // With no element to fail, an empty signature matches everything, even empty data.
    CSignature empty;
    EXPECT_TRUE(empty.Match(sector()));
    EXPECT_TRUE(empty.Match({}));

    CSignature sevenZip;
    sevenZip.AddElement(EK::WordValue, bytesOf("7z"), 0);
    sevenZip.AddElement(EK::DwordValue, Bytes{0xBC, 0xAF, 0x27, 0x1C}, 2);
    EXPECT_EQ(sevenZip.ElementCount(), 2);
    // A signature's own header takes 20 bytes, before elements of 32 + 2 and 32 + 4: 90 in all.
    EXPECT_EQ(sevenZip.TotalSize(), 20 + 34 + 36);
    EXPECT_TRUE(sevenZip.Match(sector("7z\xbc\xaf\x27\x1c")));
    // Each of these two breaks one element and leaves the other intact, so neither element may
    // decide alone.
    EXPECT_FALSE(sevenZip.Match(sector("7z\xbc\xaf\x27\x1d")));
    EXPECT_FALSE(sevenZip.Match(sector("8z\xbc\xaf\x27\x1c")));
}

TEST(FileType, AnySignatureDecides)
{
    // Without signatures nothing can match, the opposite of a signature without elements.
    CFileType none;
    EXPECT_FALSE(none.Match(sector()));

    CFileType rar;
    // Stored little-endian, the number is the bytes 52 61 72 21.
    rar.AddDwordSignature(0x21726152, 0);  // "Rar!"
    rar.AddSignature(EK::ExactBytes, Bytes{0x1A, 0x07, 0x00}, 4, 3);
    EXPECT_EQ(rar.SignatureCount(), 2);
    EXPECT_TRUE(rar.Match(sector("Rar!")));
    // The explicit length of 7 keeps the closing zero byte. Without it the filler 0xEE would stand
    // at offset 6 and the second signature would fail.
    EXPECT_TRUE(rar.Match(sector(std::string_view("xxxx\x1a\x07\x00", 7))));
    EXPECT_FALSE(rar.Match(sector("Rax!")));

    CFileType withEmptySignature;
    // The empty signature matches any data, and one matching signature is enough for the type.
    withEmptySignature.AddSignature(CSignature());
    EXPECT_TRUE(withEmptySignature.Match(sector()));
}

}  // namespace
}  // namespace recovery
