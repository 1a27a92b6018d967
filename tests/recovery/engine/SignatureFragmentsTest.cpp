// The signature editor's fragment list over a type's signatures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "recovery/engine/filetypes/SignatureFragments.h"
#include "tests/recovery/engine/RecordBytes.h"

namespace recovery {
namespace {

using testbytes::ascii;
using EK = SignatureElementKind;

std::array<std::uint8_t, 1024> patternAndMask(std::uint8_t pattern, std::uint8_t mask)
{
    std::array<std::uint8_t, 1024> bytes{};
    std::fill(bytes.begin(), bytes.begin() + 512, pattern);
    std::fill(bytes.begin() + 512, bytes.end(), mask);
    return bytes;
}

const CSignatureElement& only(const CSignature& signature)
{
    return signature.Elements().front();
}

// A type as an import may bring it: exact bytes, then a masked fragment, a
// masked element beside another element (not a fragment), another fragment.
CFileType importedType()
{
    CFileType type;
    type.SetTypeId(1000);
    type.AddSignature(EK::ExactBytes, ascii("EXACT"), 0, 5);
    type.AddSignature(EK::MaskedBits, patternAndMask(0x11, 0xF0), 0, 16);
    type.AddSignature(EK::MaskedBytes, patternAndMask(0x22, 0xFF), 8, 4).AddElement(EK::ByteValue, ascii("Z"), 0);
    type.AddSignature(EK::MaskedBytes, patternAndMask(0x33, 0xFF), 0, 700);
    return CFileType::FromRecord(type.Serialize()).value();
}

TEST(SignatureFragments, StepsOverOtherSignaturesAndLeavesThemAsTheyAre)
{
    CFileType type = importedType();
    const CFileType before = type;
    CSignatureFragmentList list(type);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Current(), 0);
    EXPECT_EQ(list.Shown(), (FragmentFields{16, true}));
    EXPECT_EQ(list.Pattern()[0], 0x11);
    EXPECT_EQ(list.Mask()[511], 0xF0);

    ASSERT_TRUE(list.Next(list.Shown()));
    EXPECT_EQ(list.Shown(), (FragmentFields{512, false}));  // a stored 700 compares 512
    EXPECT_EQ(list.Pattern()[0], 0x33);
    EXPECT_FALSE(list.Next(list.Shown()));  // not beyond the end
    EXPECT_EQ(list.Current(), 1);
    ASSERT_TRUE(list.Previous(list.Shown()));
    EXPECT_FALSE(list.Previous(list.Shown()));
    EXPECT_EQ(list.Current(), 0);

    // Edit both fragments, add and drop one: the other signatures stay byte for byte.
    list.Pattern()[1] = 0xAB;
    list.Add({20, false});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Current(), 2);
    EXPECT_TRUE(list.Remove());
    EXPECT_EQ(list.Current(), 1);
    ASSERT_EQ(type.Signatures().size(), 4u);
    EXPECT_EQ(type.Signatures()[0], before.Signatures()[0]);
    EXPECT_EQ(type.Signatures()[2], before.Signatures()[2]);
    EXPECT_EQ(only(type.Signatures()[1]).Kind(), static_cast<std::int32_t>(EK::MaskedBytes));
    EXPECT_EQ(only(type.Signatures()[1]).Length(), 20);
    EXPECT_EQ(only(type.Signatures()[1]).Data()[1], 0xAB);
    // The record still reads back whole.
    EXPECT_TRUE(CFileType::FromRecord(type.Serialize()).has_value());
}

TEST(SignatureFragments, AddRemoveAndMoves)
{
    CFileType type;
    type.AddSignature(MakeFragment(patternAndMask(0x41, 0xFF), {4, false}));
    CSignatureFragmentList list(type);

    EXPECT_FALSE(list.Remove());  // the first fragment stays
    EXPECT_EQ(list.Count(), 1);

    list.Add({8, true});
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Current(), 1);
    EXPECT_EQ(list.Shown(), (FragmentFields{0, false}));
    EXPECT_TRUE(std::ranges::all_of(list.Pattern(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::ranges::all_of(list.Mask(), [](auto b) { return b == 0xFF; }));
    list.Add({3, false});
    list.Pattern()[0] = 0x99;  // dropped with its fragment, never kept

    // "-" goes to the previous fragment and drops the shown one, kept or not.
    ASSERT_TRUE(list.Remove());
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Current(), 1);
    EXPECT_EQ(list.Shown(), (FragmentFields{3, false}));
    ASSERT_TRUE(list.Previous(list.Shown()));
    EXPECT_EQ(list.Shown(), (FragmentFields{8, true}));  // the first was kept by the first "+"
    EXPECT_EQ(type.SignatureCount(), 2);
}

TEST(SignatureFragments, KeepWritesTheWorkingBytesLengthAndKind)
{
    struct Case {
        FragmentFields fields;
        EK kind;
        std::uint16_t length;
    };
    const Case cases[] = {
        {{16, true}, EK::MaskedBits, 16},
        {{16, false}, EK::MaskedBytes, 16},
        {{600, false}, EK::MaskedBytes, 512},
        {{0, true}, EK::MaskedBits, 0},
    };
    for (const Case& c : cases) {
        CFileType type;
        type.AddSignature(MakeFragment(patternAndMask(0, 0xFF), {1, false}));
        CSignatureFragmentList list(type);
        list.Pattern()[0] = 0x5A;
        list.Mask()[0] = 0xFE;
        // Not kept yet: the record is unchanged.
        EXPECT_EQ(only(type.Signatures()[0]).Data()[0], 0);
        list.Keep(c.fields);
        const CSignatureElement& kept = only(type.Signatures()[0]);
        EXPECT_EQ(kept.Kind(), static_cast<std::int32_t>(c.kind)) << c.fields.length;
        EXPECT_EQ(kept.Length(), c.length);
        EXPECT_EQ(kept.Data()[0], 0x5A);
        EXPECT_EQ(kept.Data()[512], 0xFE);
        EXPECT_EQ(kept.TotalSize(), 32 + 1024);
    }
}

TEST(SignatureFragments, KeptByBitsMatchesEverySampleOfTheLearnedMask)
{
    // Two samples that differ in byte 0's lowest bit leave mask 0xFE there.
    auto learned = patternAndMask(0, 0xFF);
    learned[0] = 0x40;
    learned[512] = 0xFE;
    const std::array<std::uint8_t, 2> samples[] = {{0x40, 0}, {0x41, 0}};
    for (bool byBits : {true, false}) {
        CFileType type;
        type.AddSignature(MakeFragment(learned, {2, byBits}));
        EXPECT_TRUE(type.Match(samples[0]));
        EXPECT_EQ(type.Match(samples[1]), byBits);
    }
    EXPECT_TRUE(MaskNeedsBits(std::array<std::uint8_t, 3>{0, 0xFE, 0xFF}));
    EXPECT_FALSE(MaskNeedsBits(std::array<std::uint8_t, 3>{0, 0xFF, 0}));
}

TEST(SignatureFragments, FirstFragmentComparingNothing)
{
    struct Case {
        const char* what;
        std::uint16_t length;
        std::size_t maskedByteAt;  // the one non-zero mask byte
        std::optional<int> empty;
    };
    const Case cases[] = {
        {"length 0", 0, 0, 1},
        {"mask byte inside the length", 4, 3, std::nullopt},
        {"mask byte past the length", 4, 4, 1},
        {"mask byte at the last compared place", 512, 511, std::nullopt},
    };
    for (const Case& c : cases) {
        CFileType type;
        type.AddSignature(EK::ExactBytes, ascii("X"), 0, 1);  // not a fragment, never reported
        type.AddSignature(MakeFragment(patternAndMask(0, 0xFF), {2, false}));
        auto bytes = patternAndMask(0, 0);
        bytes[512 + c.maskedByteAt] = 0x80;
        type.AddSignature(MakeFragment(bytes, {c.length, false}));
        EXPECT_EQ(CSignatureFragmentList(type).FirstComparingNothing(), c.empty) << c.what;
    }
}

TEST(SignatureFragments, ANewResultGoesIntoTheFirstFragmentKeepingItsLength)
{
    CFileType type;
    CSignatureFragmentList list(type);
    EXPECT_EQ(list.Current(), -1);
    EXPECT_TRUE(list.Pattern().empty());
    list.Keep({5, false});  // nothing shown: nothing happens
    list.Next({5, false});
    EXPECT_EQ(type.SignatureCount(), 0);

    list.PutIntoFirst(patternAndMask(0x10, 0xFF), false);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Shown(), (FragmentFields{0, false}));
    list.Keep({16, false});
    list.Add({16, false});

    list.PutIntoFirst(patternAndMask(0x20, 0xF0), true);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Current(), 1);   // the shown fragment stays shown
    EXPECT_EQ(list.Pattern()[0], 0);
    ASSERT_TRUE(list.Previous(list.Shown()));
    EXPECT_EQ(list.Shown(), (FragmentFields{16, true}));
    EXPECT_EQ(list.Pattern()[0], 0x20);
    list.PutIntoFirst(patternAndMask(0x30, 0xFF), false);
    EXPECT_EQ(list.Pattern()[0], 0x30);  // shown: the working bytes follow
}

}  // namespace
}  // namespace recovery
