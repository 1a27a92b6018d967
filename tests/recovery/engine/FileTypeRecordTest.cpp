/*
 * Pins the binary record of a file type byte by byte and checks which records FromRecord takes
 * back. Records come from two sources, little-endian pieces put together by hand and CFileType
 * with Serialize; the two are compared, or one is damaged at a known offset. The layout is a fixed
 * part of 1956 bytes, then signatures with a 20-byte header, each holding elements with a 32-byte
 * head followed by their data. The other tests cover the cost rule for signatures, text widths,
 * Init defaults, value names, and writing to registry and disk.
 */
#include <gtest/gtest.h>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace testbytes;
using EK = SignatureElementKind;

// Masked elements carry 1024 bytes of data, with the pattern at 0 and its mask at 512. A pattern
// longer than 512 bytes would be overwritten by the mask.
Bytes maskedData(const Bytes& pattern, const Bytes& mask)
{
    Bytes data(1024, 0);
    put(data, 0, pattern);
    put(data, 512, mask);
    return data;
}

// GoldenBytes spells out these same values by hand, so a change here needs the matching change
// there. The registry round trip also relies on the two ids and on TST being the first extension.
CFileType sampleType()
{
    CFileType type;
    type.Init(-144, 1001, 0, 0, std::nullopt, "Test Document", "Text Documents", "testdoc", "TST;TS2", std::nullopt);
    type.SetPassFilter(true);
    // Each returned reference is used only until the next signature is added, so nothing here
    // depends on an earlier one staying valid.
    auto& first = type.AddDwordSignature(0x46445025, 0);  // "%PDF"
    first.AddElement(EK::ByteRange, ascii("09"), 5);
    auto& second = type.AddSignature(EK::TextNoCase, ascii("hello"), 4, 5);
    // The last three arguments are offset 9, length 0 and repeat 2. The golden record holds length
    // 1 for this element, the size of its one data byte.
    second.AddElement(EK::ByteValue, Bytes{0x20}, 9, 0, 2);
    auto& third = type.AddSignature(EK::WordRange, Bytes{0x00, 0x01, 0x00, 0x02}, 10);
    third.AddElement(EK::MaskedBytes, maskedData(ascii("MZ"), {0xFF, 0xFF}), 16, 2);
    return type;
}

// Lays out an element head: kind at 0, total size at 4, offset at 8, repeat at 12, length at 14,
// then 16 zero bytes. The total counts the head as well, so an element with 4 data bytes has a
// total of 36.
Bytes head(std::int32_t kind, std::int32_t total, std::int32_t offset, std::uint16_t repeat, std::uint16_t length)
{
    return concat({le32(kind), le32(total), le32(offset), le16(repeat), le16(length), zeros(16)});
}

// The expected bytes are written by hand because a round trip alone would still pass if Serialize
// and FromRecord shared the same wrong offset.
TEST(FileTypeRecord, GoldenBytes)
{
    Bytes fixed = zeros(1956);
    put(fixed, 0, le32(1001));
    put(fixed, 4, le32(-144));
    put(fixed, 8, le32(1));     // keep finds
    put(fixed, 12, le32(1));    // pass filter
    put(fixed, 16, le32(1));    // listed
    // sampleType passes 0 for the size, which leaves the default of 1024 in place. The 100 and the
    // two 50s that follow are defaults too.
    put(fixed, 36, le32(1024));
    put(fixed, 40, le32(100));
    put(fixed, 44, le32(50));
    put(fixed, 48, le32(50));
    putUtf16(fixed, 352, "Test Document");
    putUtf16(fixed, 872, "TST;TS2");
    putUtf16(fixed, 1072, "testdoc");
    put(fixed, 1952, le32(3));

    // A signature's size covers its own header and all its elements, here 20 + 36 + 34 = 90. The
    // dword 0x46445025 is stored low byte first as 25 50 44 46, which reads "%PDF".
    const Bytes first = concat({le32(0), le32(20 + 36 + 34), zeros(8), le32(2),
                                head(4, 36, 0, 0, 4), ascii("%PDF"),
                                head(16, 34, 5, 0, 2), ascii("09")});
    const Bytes second = concat({le32(0), le32(20 + 37 + 33), zeros(8), le32(2),
                                 head(8192, 37, 4, 0, 5), ascii("hello"),
                                 head(1, 33, 9, 2, 1), {0x20}});
    Bytes pattern = zeros(1024);
    put(pattern, 0, ascii("MZ"));
    put(pattern, 512, {0xFF, 0xFF});
    // The masked element always stores its full 1024 bytes, so its total is 32 + 1024 = 1056 even
    // though its length field says that only 2 bytes are in use.
    const Bytes third = concat({le32(0), le32(20 + 36 + 1056), zeros(8), le32(2),
                                head(32, 36, 10, 0, 4), {0x00, 0x01, 0x00, 0x02},
                                head(65536, 1056, 16, 0, 2), pattern});

    const Bytes expected = concat({fixed, first, second, third});
    const CFileType type = sampleType();
    EXPECT_EQ(type.SerializedSize(), expected.size());
    EXPECT_EQ(type.Serialize(), expected);

    const auto back = CFileType::FromRecord(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, type);
    EXPECT_EQ(back->Serialize(), expected);
    EXPECT_EQ(back->FullName(), "Test Document");
    EXPECT_EQ(back->GetFirstExtension(), "TST");
    EXPECT_EQ(back->Signatures().size(), 3u);
    EXPECT_EQ(back->Signatures()[1].Elements()[1].RepeatCount(), 2);
}

TEST(FileTypeRecord, SizeOfTwoOneElementSignatures)
{
    CFileType type;
    type.AddDwordSignature(0x04034B50, 0);
    type.AddSignature(EK::ExactBytes, ascii("ustar"), 257, 5);
    // The sum is 1956 + 56 + 57 = 2069. The five bytes of "ustar" are not padded, so a later
    // signature may start at an odd offset.
    EXPECT_EQ(type.Serialize().size(), 1956u + (20 + 32 + 4) + (20 + 32 + 5));
    const auto back = CFileType::FromRecord(type.Serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, type);
}

// A record with one signature holding one 4-byte exact element: the
// signature header at 1956, the element head at 1976, its data at 2008.
Bytes smallRecord()
{
    // The sizes nest: the element takes 32 + 4 = 36 bytes, its signature 20 + 36 = 56 and the
    // record 1956 + 56 = 2012. The mutations in the next two tests are worked out from these
    // numbers, so this shape must not change without them.
    CFileType type;
    type.AddSignature(EK::ExactBytes, ascii("ABCD"), 0, 4);
    return type.Serialize();
}

TEST(FileTypeRecord, MalformedRecordsAreRefused)
{
    struct Mutation {
        const char* name;
        std::function<void(Bytes&)> apply;
    };
    // The offsets hit are the signature count at 1952, signature size at 1960, element count at
    // 1972, element kind at 1976, element size at 1980 and element length at 1990. Several values
    // miss the valid range by one: 19 is below the 20-byte header, 57 above the 56 bytes present,
    // 31 below the 32-byte head and 37 above the 36 bytes left in the signature.
    const std::vector<Mutation> mutations = {
        {"shorter than the fixed part", [](Bytes& r) { r.resize(1955); }},
        {"negative signature count", [](Bytes& r) { put(r, 1952, le32(-1)); }},
        {"more signatures than bytes", [](Bytes& r) { put(r, 1952, le32(2)); }},
        {"bytes after the last signature", [](Bytes& r) { put(r, 1952, le32(0)); }},
        {"trailing byte", [](Bytes& r) { r.push_back(0); }},
        {"signature smaller than its header", [](Bytes& r) { put(r, 1960, le32(19)); }},
        {"signature larger than the record", [](Bytes& r) { put(r, 1960, le32(57)); }},
        {"signature size negative", [](Bytes& r) { put(r, 1960, le32(-56)); }},
        {"negative element count", [](Bytes& r) { put(r, 1972, le32(-1)); }},
        {"more elements than bytes", [](Bytes& r) { put(r, 1972, le32(2)); }},
        {"elements do not fill the signature", [](Bytes& r) { put(r, 1972, le32(0)); }},
        {"element smaller than its head", [](Bytes& r) { put(r, 1980, le32(31)); }},
        {"element larger than its signature", [](Bytes& r) { put(r, 1980, le32(37)); }},
        {"exact length beyond its data", [](Bytes& r) { put(r, 1990, le16(5)); }},
        {"text length beyond its data", [](Bytes& r) { put(r, 1976, le32(4096)); put(r, 1990, le16(9)); }},
        {"qword value with four bytes", [](Bytes& r) { put(r, 1976, le32(8)); }},
        {"masked element without pattern and mask", [](Bytes& r) { put(r, 1976, le32(65536)); }},
        {"masked bits without pattern and mask", [](Bytes& r) { put(r, 1976, le32(131072)); }},
        {"over the size limit", [](Bytes& r) { r.resize(1024 * 1024 + 1); }},
    };
    // The undamaged record must load first; otherwise every refusal below could have a cause other
    // than its mutation.
    ASSERT_TRUE(CFileType::FromRecord(smallRecord()).has_value());
    for (const auto& m : mutations) {
        Bytes record = smallRecord();
        m.apply(record);
        EXPECT_FALSE(CFileType::FromRecord(record).has_value()) << m.name;
    }
}

TEST(FileTypeRecord, AcceptedVariants)
{
    struct Mutation {
        const char* name;
        std::function<void(Bytes&)> apply;
    };
    // These changes keep every size consistent, so the record still parses. The four data bytes
    // are enough for a word range or a dword value, whereas the test above shows a qword value
    // being refused with the same four.
    const std::vector<Mutation> mutations = {
        {"word range in four bytes", [](Bytes& r) { put(r, 1976, le32(32)); }},
        {"dword value in four bytes", [](Bytes& r) { put(r, 1976, le32(4)); }},
        {"element of an unknown kind", [](Bytes& r) { put(r, 1976, le32(3)); }},
        {"reserved bytes set", [](Bytes& r) { put(r, 1956, le32(7)); put(r, 1964, le32(9)); put(r, 1992, le32(5)); }},
        {"shorter length than data", [](Bytes& r) { put(r, 1990, le16(2)); }},
    };
    for (const auto& m : mutations) {
        Bytes record = smallRecord();
        m.apply(record);
        const auto type = CFileType::FromRecord(record);
        ASSERT_TRUE(type.has_value()) << m.name;
        // Writing the loaded type must return the changed bytes exactly, so reserved fields, the
        // unknown kind 3 and data past the stated length all survive a load and save.
        EXPECT_EQ(type->Serialize(), record) << m.name;
    }
}

TEST(FileTypeRecord, SizeLimitIsOneMebibyte)
{
    // One element of an unknown kind filling the record to the limit.
    const std::size_t elementSize = 1024 * 1024 - 1956 - 20;
    Bytes record = zeros(1956);
    put(record, 1952, le32(1));
    // Kind and size take the first 8 bytes of the element, so elementSize - 8 zeros supply the
    // rest of its head and all its data. The total is 1956 + 20 + 1046600 = 1048576, exactly the
    // limit.
    record = concat({record, le32(0), le32(static_cast<std::int64_t>(20 + elementSize)), zeros(8), le32(1),
                     le32(3), le32(static_cast<std::int64_t>(elementSize)), zeros(elementSize - 8)});
    ASSERT_EQ(record.size(), 1024u * 1024u);
    EXPECT_TRUE(CFileType::FromRecord(record).has_value());
}

// The search tests every sector: a record that would cost too much there, or
// match every sector, is refused as the file or registry value it came from.
TEST(FileTypeRecord, SignaturesThatCostTooMuchOrTestNothingAreRefused)
{
    // Each such element takes 33 bytes, so 31715 of them give 1976 + 1046595 = 1048571 bytes, and
    // one more would pass 1 MiB. The largest case therefore fits the size limit and is refused for
    // its cost.
    const auto repeatedBytes = [](int count) {
        return [count](CFileType& type) {
            CSignature signature;
            for (int i = 0; i < count; ++i) signature.AddElement(EK::ByteValue, Bytes{0}, 0, 0, 65535);
            type.AddSignature(std::move(signature));
        };
    };
    // The returned function runs after this call has ended, so it must hold copies of kind, data
    // and length; references to the parameters would dangle.
    const auto one = [](EK kind, Bytes data, std::uint16_t length) {
        return [=](CFileType& type) { type.AddSignature(kind, data, 0, length); };
    };
    // The pattern has a byte set but the half from 512 on, where the mask lies, stays zero, so no
    // bit is compared.
    Bytes noMaskBits(1024, 0);
    noMaskBits[0] = 'A';
    struct Case {
        const char* name;
        std::function<void(CFileType&)> add;
        bool accepted;
    };
    // Two rules are covered. The cost rule lets three fully repeated byte values through and stops
    // five. The other rule applies to each signature on its own: an empty element is fine beside
    // one that tests a byte, but one signature that tests nothing spoils the record even when
    // another signature is sound.
    const std::vector<Case> cases = {
        {"a 1 MiB record of byte values repeated 65,535 times", repeatedBytes(31715), false},
        {"five repeated byte values", repeatedBytes(5), false},
        {"three repeated byte values", repeatedBytes(3), true},
        {"an exact fragment of length 0", one(EK::ExactBytes, {}, 0), false},
        {"a text of length 0", one(EK::TextNoCase, {}, 0), false},
        {"a mask without a bit", one(EK::MaskedBits, noMaskBits, 16), false},
        {"a signature without elements", [](CFileType& t) { t.AddSignature(CSignature()); }, false},
        {"an empty fragment beside a tested byte",
         [](CFileType& t) { t.AddSignature(EK::ExactBytes, {}, 0, 0).AddElement(EK::ByteValue, Bytes{1}, 0); }, true},
        {"a tested signature and one that tests nothing",
         [](CFileType& t) {
             t.AddByteSignature(1, 0, 0);
             t.AddSignature(EK::TextCase, {}, 0, 0);
         },
         false},
    };
    for (const auto& c : cases) {
        CFileType type;
        c.add(type);
        const auto record = type.Serialize();
        // Keeps the size limit out of the result, since a record above it would be refused
        // whatever its signatures do.
        ASSERT_LE(record.size(), kMaxFileTypeRecordSize) << c.name;
        EXPECT_EQ(CFileType::FromRecord(record).has_value(), c.accepted) << c.name;
    }
}

TEST(FileType, BuiltInTypesStayFarBelowTheCostBound)
{
    fwtest::ScopedRegistry registry;
    CFileTypeDB db;
    db.CreateDefaultGroups();
    db.CreateDefaultFileTypes();
    for (const auto* type : db.Types()) {
        // The divisor keeps a wide margin, so a built-in signature that grows costly fails here
        // long before FromRecord would refuse the type.
        EXPECT_LE(type->MatchCost(), kMaxFileTypeMatchCost / 8) << type->TypeId();
        EXPECT_TRUE(CFileType::FromRecord(type->Serialize()).has_value()) << type->TypeId();
    }
}

TEST(FileTypeRecord, TextFieldsStayInsideTheirWidth)
{
    CFileType type;
    type.SetFullName("Full");
    // The field keeps 99 UTF-16 units, so 51 of the 150 characters are dropped without an error.
    type.SetShortName(std::string(150, 's'));
    EXPECT_EQ(type.ShortName(), std::string(99, 's'));
    EXPECT_EQ(type.FullName(), "Full");
    // A pair of surrogates is never cut in half.
    type.SetShortName(std::string(98, 'a') + "\U0001F600");
    // U+1F600 needs two UTF-16 units. After 98 letters it would end at unit 100, so the whole pair
    // is dropped; after 97 it ends at 99 and stays.
    EXPECT_EQ(type.ShortName(), std::string(98, 'a'));
    type.SetShortName(std::string(97, 'a') + "\U0001F600");
    EXPECT_EQ(type.ShortName(), std::string(97, 'a') + "\U0001F600");
}

TEST(FileType, InitKeepsWhatIsNotGiven)
{
    CFileType type;
    type.SetNamePrefix("keep");
    // An argument of std::nullopt leaves the member as it was, which is why the prefix set just
    // before survives. An empty string counts as given.
    type.Init(-48, 300, 10240, 0, std::nullopt, "PkZIP/WinZIP Archive File", "Archives", std::nullopt, "ZIP",
              std::nullopt);
    EXPECT_EQ(type.GroupId(), -48);
    EXPECT_EQ(type.TypeId(), 300);
    EXPECT_EQ(type.DefaultSizeKb(), 10240);
    EXPECT_EQ(type.NamePrefix(), "keep");
    EXPECT_EQ(type.GetDisplayName(), "PkZIP/WinZIP Archive File");
    EXPECT_TRUE(type.KeepFinds());
    EXPECT_TRUE(type.Listed());
    EXPECT_EQ(type.Coincidence(), 100);
    EXPECT_EQ(type.SearchOrder(), 50);

    CFileType system;
    system.Init(-16, 1, 0, 0, std::nullopt, "System Logical FAT12 Disk", "System", "system", "SYSTEM", std::nullopt);
    EXPECT_EQ(system.DefaultSizeKb(), 1024);  // a size of 0 keeps the default
}

TEST(FileType, FirstExtensionAndValueName)
{
    // The first ";" or "," ends the extension, whichever comes earlier. A separator in first
    // position does not, so ";PDF" comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"PDF", "PDF"}, {"DJVU;DJV", "DJVU"}, {"MID,MIDI,KAR", "MID"}, {";PDF", ";PDF"}, {"", ""}, {"A,B;C", "A"},
    };
    for (const auto& [extensions, first] : cases) {
        CFileType type;
        type.SetExtensions(extensions);
        EXPECT_EQ(type.GetFirstExtension(), first) << extensions;
    }

    CFileType pdf;
    pdf.Init(-144, 47, 2048, 0, "", "Portable Document Format (Adobe Acrobat)", "Text Documents", "adobe", "PDF",
             std::nullopt);
    // The name joins group id, type id, name prefix and first extension with dots. An empty part
    // keeps its dot, hence the two dots here and the trailing one for the group below.
    EXPECT_EQ(pdf.RegistryValueName(), "-144.47..PDF");
    FileTypeGroup documents;
    documents.Init(-144, 0, 2048, 50, "Documents", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt);
    documents.SetHasChildren(true);
    EXPECT_EQ(documents.RegistryValueName(), "-144.0.Documents.");
    EXPECT_EQ(documents.GetDisplayName(), "Documents");
}

TEST(FileType, RegistryValueRoundTrip)
{
    fwtest::ScopedRegistry registry;
    platform::registry::RegistryKey key;
    ASSERT_TRUE(key.openKey("Software\\Fern Wright\\Test\\File Types", true));
    const CFileType type = sampleType();
    ASSERT_TRUE(type.SaveToRegistry(key));
    // The value is looked up by its literal name, so a change in how names are built fails here
    // even if saving and loading still agree with each other.
    const auto value = key.readValue("-144.1001..TST");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, platform::registry::REG_BINARY);
    EXPECT_EQ(value->data, type.Serialize());
    const auto back = CFileType::FromRecord(value->data);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, type);
}

TEST(FileType, WritersRefuseRecordsOverTheLimit)
{
    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    CFileType huge;
    huge.SetExtensions("BIG");
    auto& signature = huge.AddSignature(CSignature());
    // Masked elements given no data must still count their full 1024 bytes: 1000 elements of 1056
    // bytes pass the limit, while heads alone would come to just 32000.
    for (int i = 0; i < 1000; ++i) signature.AddElement(EK::MaskedBytes, Bytes{}, i);
    ASSERT_GT(huge.SerializedSize(), 1024u * 1024u);

    platform::registry::RegistryKey key;
    ASSERT_TRUE(key.openKey("Software\\Test", true));
    // An oversized record has to be refused before anything is written, so neither an empty value
    // nor a partial file may be left behind.
    EXPECT_FALSE(huge.SaveToRegistry(key));
    EXPECT_FALSE(key.valueExists(huge.RegistryValueName()));
    EXPECT_FALSE(huge.WriteSignatureFile(dir / "huge.filesig"));
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.filesig"));
}

TEST(FileType, AssignRecordKeepsRunTimeMembers)
{
    CFileType loaded;
    loaded.SetImageIndex(4);
    loaded.SetRememberedSizeRule(SizeRule::Custom);
    loaded.AddByteSignature(1, 0);
    const CFileType other = sampleType();
    loaded.AssignRecord(other);
    // The byte signature added above must be gone, so signatures are replaced and not appended.
    // Equality compares what the record holds and ignores the image index and the remembered size
    // rule, which were set on one side only.
    EXPECT_EQ(loaded, other);
    EXPECT_EQ(loaded.ImageIndex(), 4);
    EXPECT_EQ(loaded.RememberedSizeRule(), SizeRule::Custom);
}

}  // namespace
}  // namespace recovery
