/*
 * Pins down how CBitArray rounds its size, fills and lends buffers, treats indexes outside its
 * range and searches for the next bit of a given value. Each test builds small arrays and checks
 * them through GetBit, FindNext or the raw bytes.
 */
#include <gtest/gtest.h>

#include <array>

#include "recovery/engine/common/BitArray.h"

namespace recovery {
namespace {

TEST(BitArray, CountRoundsUpToWholeBytes)
{
    // Ten bits need 2 bytes, and the count then becomes the full 16.
    CBitArray bits(10, false);
    EXPECT_EQ(bits.GetByteLength(), 2u);
    EXPECT_EQ(bits.GetBitCount(), 16u);
    bits.SetBit(9, true);
    EXPECT_TRUE(bits.GetBit(9));
    // Bit 9 lies in byte 9 / 8 = 1 at position 9 % 8 = 1, which gives the mask 0x02.
    EXPECT_EQ(bits.GetData()[1], 0x02);  // least significant bit first
    EXPECT_EQ(bits.FindNext(0, true), 9);
    EXPECT_EQ(bits.FindNext(20, false), CBitArray::kNotFound);
    bits.SetBit(9, false);
    EXPECT_EQ(bits.FindNext(0, true), CBitArray::kNotFound);
}

TEST(BitArray, LentBufferIsFilledAndNotOwned)
{
    std::array<std::uint8_t, 4> buffer{1, 2, 3, 4};
    CBitArray bits(buffer, 32, true);
    EXPECT_FALSE(bits.OwnsBuffer());
    EXPECT_EQ(bits.GetData(), buffer.data());
    for (auto b : buffer) EXPECT_EQ(b, 0xFF);
    bits.SetBit(3, false);
    // Clearing bit 3 takes 0x08 from 0xFF, and the change shows in the caller's own array.
    EXPECT_EQ(buffer[0], 0xF7);

    // A lent buffer too small for the count is refused rather than overrun.
    std::array<std::uint8_t, 2> small{};
    CBitArray tooSmall;
    // 17 bits need 3 bytes and the buffer has 2. The array stays empty after the refusal.
    EXPECT_FALSE(tooSmall.Init(small, 17, false));
    EXPECT_EQ(tooSmall.GetBitCount(), 0u);
    EXPECT_FALSE(tooSmall.GetBit(0));
}

TEST(BitArray, EmptyArrayAndOutOfRangeIndexes)
{
    CBitArray empty;
    EXPECT_FALSE(empty.GetBit(0));
    empty.SetBit(0, true);
    EXPECT_EQ(empty.FindNext(0, false), CBitArray::kNotFound);
    EXPECT_FALSE(empty.Resize(0, true));

    // Indexes past 2^32 must not wrap onto small ones.
    CBitArray bits(16, false);
    // Cut to 32 bits, this index would become 3, which the next check would notice.
    bits.SetBit((std::uint64_t{1} << 32) + 3, true);
    EXPECT_FALSE(bits.GetBit(3));
    EXPECT_FALSE(bits.GetBit((std::uint64_t{1} << 32) + 3));
    EXPECT_EQ(bits.FindNext(std::uint64_t{1} << 32, false), CBitArray::kNotFound);
}

TEST(BitArray, FindNextAcrossWordsAndTails)
{
    struct Case {
        std::uint64_t count;
        bool fill;
        std::vector<std::uint64_t> flipped;
        std::uint64_t from;
        bool value;
        std::int64_t expected;
    };
    // 1000 bits are 15 words of 64 and a tail of 40, so bit 999 tests the tail. In 72 bits, bit 64
    // is the first one after a whole word.
    const std::vector<Case> cases = {
        {1000, false, {777}, 0, true, 777},
        {1000, false, {777}, 777, true, 777},
        {1000, false, {777}, 778, true, CBitArray::kNotFound},
        {1000, true, {130}, 3, false, 130},
        {1000, true, {}, 0, false, CBitArray::kNotFound},
        {1000, false, {0, 999}, 1, true, 999},
        {64, false, {63}, 0, true, 63},
        {72, false, {64}, 1, true, 64},
        {1000, true, {5}, 6, true, 6},
    };
    for (const auto& c : cases) {
        CBitArray bits(c.count, c.fill);
        // Flipped bits get the opposite of the fill, so {130} in a set array leaves one clear bit
        // to find.
        for (auto n : c.flipped) bits.SetBit(n, !c.fill);
        EXPECT_EQ(bits.FindNext(c.from, c.value), c.expected) << "count " << c.count << " from " << c.from;
    }
}

TEST(BitArray, ResizeReplacesTheBuffer)
{
    CBitArray bits(8, false);
    bits.SetBit(1, true);
    ASSERT_TRUE(bits.Resize(100, true));
    EXPECT_TRUE(bits.OwnsBuffer());
    // 100 bits round up to 13 bytes, or 104 bits, and the rounding bits take the fill value as
    // well.
    EXPECT_EQ(bits.GetBitCount(), 104u);
    EXPECT_TRUE(bits.GetBit(103));

    CBitArray moved(std::move(bits));
    EXPECT_EQ(moved.GetBitCount(), 104u);
    // A moved-from array is empty and can still be asked.
    EXPECT_EQ(bits.GetBitCount(), 0u);
    EXPECT_FALSE(bits.GetBit(0));
}

}  // namespace
}  // namespace recovery
