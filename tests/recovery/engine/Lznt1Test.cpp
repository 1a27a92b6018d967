/*
 * Checks LZNT1 decompression on a compressed text, on chunks that fill only part of their place,
 * and on damaged input. Inputs are written out byte by byte, and `DecompressLznt1` fills a unit
 * given by the caller. Units are mostly prefilled with 0xCC, so a zero found afterwards must have
 * been written by the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/engine/ntfs/Lznt1.h"

namespace recovery {
namespace {

// Taking ints lets hex values and character literals stand in one list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The flag byte 0x88 marks items 3 and 7 as references. After "F# " the bytes 00 20 mean 3 back, 3
// long, giving "F# F# "; after "G A" the bytes 00 10 mean 2 back, 3 long, so the last byte copied
// is one the reference has just made.
TEST(Lznt1, DecompressesTheFormatsWorkedExample)
{
    // One compressed chunk whose references reach back over bytes they make.
    const auto input = bytes({0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47,
                              0x01, 0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20,
                              0x05, 0x24, 0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09,
                              0x16, 0x01, 0x48, 0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00});
    const std::string text = "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G "
                             "F# D E F# G F# E D E A F# F# G A A G F# E D D E F# E D D";
    std::vector<std::uint8_t> unit(2 * kLznt1ChunkBytes, 0xCC);
    const auto produced = DecompressLznt1(input, unit);
    ASSERT_TRUE(produced);
    // The extra byte is a zero that ends the text within the compressed data.
    EXPECT_EQ(*produced, text.size() + 1);
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(text.size())), text);
    // The rest of the unit reads as zeros.
    EXPECT_TRUE(std::all_of(unit.begin() + static_cast<std::ptrdiff_t>(text.size()), unit.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(Lznt1, StoredChunksAndShortChunksKeepTheirPlaces)
{
    // Chunk 1: stored, "abc"; chunk 2: compressed, "xyxyxy" (a literal pair and one reference).
    const auto input = bytes({0x02, 0x30, 'a', 'b', 'c', 0x04, 0xB0, 0x04, 'x', 'y', 0x01, 0x10, 0x00, 0x00});
    std::vector<std::uint8_t> unit(3 * kLznt1ChunkBytes, 0xCC);
    const auto produced = DecompressLznt1(input, unit);
    ASSERT_TRUE(produced);
    // Counts the bytes the chunks hold, not the span they cover: the second chunk's 6 start a
    // whole chunk into the unit.
    EXPECT_EQ(*produced, 3u + 6u);
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + 3), "abc");
    EXPECT_EQ(unit[3], 0);
    const auto second = unit.begin() + kLznt1ChunkBytes;
    // The reference 01 10 reads as 0x1001: 2 back and 1 + 3 = 4 long, which turns "xy" into
    // "xyxyxy".
    EXPECT_EQ(std::string(second, second + 6), "xyxyxy");
    EXPECT_EQ(unit[kLznt1ChunkBytes + 6], 0);
    EXPECT_EQ(unit.back(), 0);
}

// A header's low 12 bits hold the data length less one, so 0x3010 announces 17 bytes where one
// follows. In the third case the reference comes first, with nothing before it to copy.
TEST(Lznt1, DamagedInputIsRefused)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
    } cases[] = {
        {"header without the signature", bytes({0x02, 0x00, 'a', 'b', 'c'})},
        {"chunk longer than the input", bytes({0x10, 0x30, 'a'})},
        {"reference before the chunk's start", bytes({0x02, 0xB0, 0x01, 0x00, 0x00})},
        {"reference reaching too far back", bytes({0x04, 0xB0, 0x02, 'a', 0x00, 0x10})},
        {"reference cut in half", bytes({0x02, 0xB0, 0x02, 'a', 0x00})},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> unit(kLznt1ChunkBytes);
        EXPECT_FALSE(DecompressLznt1(c.input, unit)) << c.what;
    }
    // An end marker, or no input at all, is a unit of zeros.
    std::vector<std::uint8_t> unit(kLznt1ChunkBytes, 0xCC);
    // Zero bytes produced is a success and differs from the empty result of a refusal. The 'a'
    // after the end marker is not read as data.
    EXPECT_EQ(DecompressLznt1(bytes({0x00, 0x00, 'a'}), unit), 0u);
    EXPECT_EQ(unit[0], 0);
    EXPECT_EQ(DecompressLznt1({}, unit), 0u);
}

}  // namespace
}  // namespace recovery
