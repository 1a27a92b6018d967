// The record layer: golden bytes of every record at the value boundaries,
// read back; names both ways; the date clamp; the sorted entry lists.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/zip/ZipErrors.h"
#include "backup/zip/kpZipObj.h"

using namespace ziprec;

namespace {

// The separator goes in before each byte once the output is no longer empty, so there is no space
// at either end: {0x50, 0x4B} gives "50 4B". The limit is tested as i - from < count and not as i
// < from + count, because the default count is npos and the sum would wrap around. A start at or
// past the end gives an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from = 0, std::size_t count = std::string::npos)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = from; i < bytes.size() && i - from < count; ++i) {
        if (!out.empty()) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The directory is passed with its closing slash, as in "docs/" and "a.txt" for the stored name
// "docs/a.txt". The entry leaves the default oemNever for oemAlways, the mode under which a name
// outside ASCII is marked with host 11.
std::shared_ptr<TZipHeaderInfo> Entry(const std::string& dir, const std::string& name)
{
    auto e = std::make_shared<TZipHeaderInfo>();
    e->OEMConvert = TOEMConvert::oemAlways;
    e->SetDirectory(dir);
    e->SetFileName(name);
    return e;
}

}  // namespace

// Other tests set just the fields they care about, so these defaults end up in their expected
// bytes: version 20 is the 14 00 of the golden records and attribute 0x20 is the 20 00 00 00 of
// the central one. Changing a default means changing those strings too.
TEST(ZipRecords, DefaultsOfAnEntry)
{
    TZipHeaderInfo e;
    EXPECT_EQ(e.VersionMadeBy, 45);
    EXPECT_EQ(e.VersionNeeded, 20);
    EXPECT_EQ(e.CompressionMethod, 8);
    EXPECT_EQ(e.Crc32, 0xFFFFFFFFu);
    EXPECT_EQ(e.InternalAttributes, 1);
    EXPECT_EQ(e.ExternalAttributes, 0x20u);
    EXPECT_EQ(e.OEMConvert, TOEMConvert::oemNever);
    EXPECT_FALSE(e.Zip64Info());
}

TEST(ZipRecords, GoldenLocalAndCentralRecordOfASmallEntry)
{
    auto e = Entry("docs/", "a.txt");
    // Stored little-endian, so the time word 0x6C3D comes out before the date word 0x5A2B: 3D 6C
    // 2B 5A. It is a valid date, 2025-01-11 13:33:58, and passes the clamp unchanged.
    e->FileDateTime = 0x5A2B6C3D;
    e->Crc32 = 0x352441C2;
    // The two sizes differ so that a swap of the fields would show: the record has the compressed
    // 5 first and then the uncompressed 3.
    e->SetCompressedSize(5);
    e->SetUncompressedSize(3);
    e->GeneralFlags = 0;
    // The default is 1, which would put 01 00 in front of the external attributes in the central
    // record.
    e->InternalAttributes = 0;
    TZipMemoryStream out;
    e->WriteLocal(out);
    EXPECT_EQ(Hex(out.Bytes()),
              "50 4B 03 04 14 00 00 00 08 00 3D 6C 2B 5A C2 41 24 35 05 00 00 00 03 00 00 00 0A 00 00 00 "
              "64 6F 63 73 2F 61 2E 74 78 74");
    TZipMemoryStream central;
    e->WriteCentral(central);
    EXPECT_EQ(Hex(central.Bytes()),
              "50 4B 01 02 2D 00 14 00 00 00 08 00 3D 6C 2B 5A C2 41 24 35 05 00 00 00 03 00 00 00 0A 00 00 00 "
              "00 00 00 00 00 00 20 00 00 00 00 00 00 00 64 6F 63 73 2F 61 2E 74 78 74");
    // Reading starts at the stream's position, which the write has left behind the record.
    central.Seek(0);
    TZipHeaderInfo back;
    ASSERT_TRUE(back.ReadCentral(central));
    EXPECT_EQ(back.FullName(), "docs/a.txt");
    EXPECT_EQ(back.Directory(), "docs/");
    EXPECT_EQ(back.FileName(), "a.txt");
    EXPECT_EQ(back.Crc32, 0x352441C2u);
    EXPECT_EQ(back.CompressedSize(), 5u);
    // 46 fixed bytes and the 10 of "docs/a.txt"; there is no extra field and no comment.
    EXPECT_EQ(back.CentralRecordSize(), 56);
}

// Each wide value at its boundary: the field, the ZIP64 block, the version
// needed, the extra length, read back through both records.
TEST(ZipRecords, WideValuesAtTheirBoundaries)
{
    // The two block sizes count the data alone. The 4 bytes of block id and length are added in
    // the checks below wherever a block exists.
    struct Row {
        std::uint64_t size, compressed, offset;
        std::uint32_t disk;
        std::uint16_t centralBlock, localBlock;  // ZIP64 data sizes
    };
    // A 64-bit value takes 8 bytes in the block and a disk number 4, so the last row needs 8 + 8 +
    // 8 + 4 = 28. The first row holds the largest values that fit their fields; one more equals
    // the marker and has to move to the block even though it would fit in the bits. The second row
    // shows where the records differ: a wide uncompressed size takes the compressed size along in
    // the local header, 16 bytes, but not in the central record, 8 bytes.
    const std::vector<Row> rows{
        {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, 0, 0},
        {0xFFFFFFFF, 10, 0, 0, 8, 16},
        {0x100000000, 0x100000000, 0, 0, 16, 16},
        {10, 0xFFFFFFFF, 0, 0, 8, 8},
        {10, 10, 0xFFFFFFFF, 0, 8, 8},
        {10, 10, 0x100000000, 0xFFFF, 12, 12},
        {0x100000000, 0x100000001, 0x100000002, 0x10000, 28, 28},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        SCOPED_TRACE(row.offset);
        auto e = Entry("", "big.bin");
        e->SetUncompressedSize(row.size);
        e->SetCompressedSize(row.compressed);
        e->SetRelativeOffset(row.offset);
        e->SetDiskNumberStart(row.disk);
        // The argument chooses the record: false asks for the central block, true for the local
        // one.
        EXPECT_EQ(e->Zip64ExtraSize(false), row.centralBlock);
        EXPECT_EQ(e->Zip64ExtraSize(true), row.localBlock);

        TZipMemoryStream central;
        e->WriteCentral(central);
        const auto& c = central.Bytes();
        // 46 fixed bytes, 7 for "big.bin", and the block with its header if there is one: 53 bytes
        // for the first row, 46 + 7 + 32 = 85 for the last.
        ASSERT_EQ(c.size(), 46u + 7 + (row.centralBlock ? row.centralBlock + 4u : 0u));
        // A record with a ZIP64 block asks for version 4.5 to extract; without one the default 2.0
        // stays.
        EXPECT_EQ(Get16(c.data() + 6), row.centralBlock ? 45 : 20);
        // From 0xFFFFFFFF on, the 32-bit field holds the marker and the real value is in the
        // block. The marker itself is thus not a size that can be stored in the field.
        EXPECT_EQ(Get32(c.data() + 24), row.size >= 0xFFFFFFFF ? 0xFFFFFFFF : row.size);
        EXPECT_EQ(Get32(c.data() + 20), row.compressed >= 0xFFFFFFFF ? 0xFFFFFFFF : row.compressed);
        // The disk field is 16 bits wide, so its marker is 0xFFFF, and disk 0xFFFF needs the block
        // just as 0x10000 does.
        EXPECT_EQ(Get16(c.data() + 34), row.disk > 0xFFFE ? 0xFFFF : row.disk);
        EXPECT_EQ(Get16(c.data() + 30), row.centralBlock ? row.centralBlock + 4 : 0);
        central.Seek(0);
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadCentral(central));
        EXPECT_EQ(back.UncompressedSize(), row.size);
        EXPECT_EQ(back.CompressedSize(), row.compressed);
        EXPECT_EQ(back.RelativeOffset(), row.offset);
        EXPECT_EQ(back.DiskNumberStart(), row.disk);
        // Unlike Zip64ExtraSize, this counts the block's 4-byte header as well: 12 for a block
        // with 8 bytes of data. It is 0 when the record had no block.
        EXPECT_EQ(back.Zip64BlockSize, row.centralBlock ? row.centralBlock + 4 : 0);

        // The local header: written at the entry's own offset.
        TZipMemoryStream local;
        local.Seek(0);
        // The offset counts towards the local block too, as the rows with a wide offset show, so
        // it is reset first and the size is then asked for again instead of taken from the row.
        e->SetRelativeOffset(0);
        const std::uint16_t localBlock = e->Zip64ExtraSize(true);
        e->WriteLocal(local);
        const auto& l = local.Bytes();
        ASSERT_EQ(l.size(), 30u + 7 + (localBlock ? localBlock + 4u : 0u));
        EXPECT_EQ(Get16(l.data() + 4), localBlock ? 45 : 20);
        if (row.size >= 0xFFFFFFFF) {
            // Both size fields carry the marker and the block carries both sizes.
            EXPECT_EQ(Get32(l.data() + 18), 0xFFFFFFFFu);
            EXPECT_EQ(Get32(l.data() + 22), 0xFFFFFFFFu);
            // The block starts at 30 + 7 = 37 and its data 4 bytes later, at 41: first the
            // uncompressed size, then at 49 the compressed one. For the second row that second
            // value is just 10, though it would have fitted its field.
            EXPECT_EQ(Get64(l.data() + 41), row.size);
            EXPECT_EQ(Get64(l.data() + 49), row.compressed);
        }
        local.Seek(0);
        TZipHeaderInfo fromLocal;
        ASSERT_TRUE(fromLocal.ReadLocal(local));
        EXPECT_EQ(fromLocal.UncompressedSize(), row.size);
        EXPECT_EQ(fromLocal.CompressedSize(), row.compressed);
    }
}

// A local header is written before the data and again over itself once sizes and CRC are known.
// Were the second one longer, it would run into the data behind it, so room for the ZIP64 block
// has to be settled at the first write.
TEST(ZipRecords, BothWritesOfALocalHeaderHaveOneLength)
{
    for (const bool reserve : {false, true}) {
        auto e = Entry("", "x");
        // With the flag set, the block is written even while the sizes are still small. Without
        // it, a size that turned out wide would add 4 + 16 = 20 bytes at the second write.
        e->ReserveLocalZip64 = reserve;
        TZipMemoryStream out;
        e->WriteLocal(out);
        const auto first = out.Bytes().size();
        // With the reserve the uncompressed size is past 32 bits, while the compressed one,
        // 0xFFFFFFF0, still fits; without it both stay far below the marker.
        e->SetUncompressedSize(reserve ? 0x123456789 : 1000);
        e->SetCompressedSize(reserve ? 0xFFFFFFF0 : 900);
        e->Crc32 = 7;
        // Back to the start, so that the second header replaces the first instead of following it.
        out.Seek(0);
        e->WriteLocal(out);
        EXPECT_EQ(out.Bytes().size(), first) << reserve;
        out.Seek(0);
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadLocal(out));
        EXPECT_EQ(back.UncompressedSize(), e->UncompressedSize());
        EXPECT_EQ(back.CompressedSize(), e->CompressedSize());
    }
}

TEST(ZipRecords, ACopiedEntryKeepsItsOtherExtraBlocksInOrder)
{
    // A central record whose extra field holds UT, an old ZIP64 block and ux.
    auto original = Entry("", "f");
    // This value equals the marker, so the record gets a ZIP64 block of 4 + 8 = 12 bytes that can
    // be moved between the other two.
    original->SetUncompressedSize(0xFFFFFFFF);
    TZipMemoryStream archive;
    original->WriteCentral(archive);
    std::vector<std::uint8_t> bytes = archive.Bytes();
    // Each block is a 2-byte id, a 2-byte length and the data, little-endian: "UT" with 5 bytes
    // here, "ux" with 3 below.
    const std::vector<std::uint8_t> ut{0x55, 0x54, 0x05, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
    const std::vector<std::uint8_t> ux{0x75, 0x78, 0x03, 0x00, 0x01, 0xAA, 0xBB};
    // 46 fixed bytes and the one-byte name put the extra field at 47. With no comment behind it,
    // it runs to the end of the record.
    std::vector<std::uint8_t> zip64(bytes.begin() + 47, bytes.end());
    bytes.resize(47);
    bytes.insert(bytes.end(), ut.begin(), ut.end());
    bytes.insert(bytes.end(), zip64.begin(), zip64.end());
    bytes.insert(bytes.end(), ux.begin(), ux.end());
    // The length at offset 30 still describes the ZIP64 block alone. It becomes 9 + 12 + 7 = 28,
    // or the reader would stop before the blocks put in by hand.
    Put16(bytes.data() + 30, static_cast<std::uint16_t>(bytes.size() - 47));
    TZipMemoryStream source(bytes);
    TZipHeaderInfo read;
    ASSERT_TRUE(read.ReadCentral(source));
    EXPECT_EQ(read.UncompressedSize(), 0xFFFFFFFFu);
    EXPECT_EQ(read.Zip64BlockSize, 12);

    // At 100 the ZIP64 block has to disappear; at 0x100000000 a fresh one is written with the new
    // size. In both cases the old block, which holds 0xFFFFFFFF, must not be copied along.
    for (const std::uint64_t size : {std::uint64_t{100}, std::uint64_t{0x100000000}}) {
        TZipHeaderInfo copy(read);
        copy.SetUncompressedSize(size);
        TZipMemoryStream out;
        // The second argument is the stream the entry was read from, which holds the UT and ux
        // blocks.
        copy.WriteCentral(out, &source);
        const auto& o = out.Bytes();
        std::vector<std::uint8_t> extra(o.begin() + 47, o.end());
        std::vector<std::uint8_t> expected = ut;
        expected.insert(expected.end(), ux.begin(), ux.end());
        if (size > 0xFFFFFFFF) {
            // Id 1, length 8, then 0x100000000 with its low byte first. The new block goes behind
            // the copied ones, not back to its old place between them.
            const std::vector<std::uint8_t> block{1, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0};
            expected.insert(expected.end(), block.begin(), block.end());
        }
        EXPECT_EQ(Hex(extra), Hex(expected));
        // 9 + 7 = 16 without the ZIP64 block, 28 with it.
        EXPECT_EQ(Get16(o.data() + 30), expected.size());
    }
}

TEST(ZipRecords, DirectoryEntryAndComment)
{
    // A directory is an entry whose file name is empty, so its stored name ends with the slash. It
    // has no data: method 0 and a CRC of 0 replace the defaults of 8 and 0xFFFFFFFF.
    auto d = Entry("photos/2024/", "");
    d->CompressionMethod = 0;
    d->Crc32 = 0;
    d->InternalAttributes = 0;
    d->SetFileComment(std::string("a note"));
    TZipMemoryStream out;
    d->WriteCentral(out);
    out.Seek(0);
    TZipHeaderInfo back;
    ASSERT_TRUE(back.ReadCentral(out));
    EXPECT_EQ(back.StoredName(), "photos/2024/");
    EXPECT_EQ(back.FileName(), "");
    EXPECT_EQ(back.CompressionMethod, 0);
    EXPECT_EQ(back.FileCommentLength, 6);
    // The comment lies at the very end, behind the name: 46 + 12 + 6 = 64 bytes.
    EXPECT_EQ(out.Bytes().size(), 46u + 12 + 6);
}

// Names are stored whole: ASCII as it is under host 0; anything else as
// UTF-8 with bit 11 and host 11 (the mark of an unconverted name), and so is
// a name holding a backslash, which readers split under host 0.
TEST(ZipRecords, NamesBothWays)
{
    struct Row {
        std::string name;
        TOEMConvert mode;
        bool utf8Flag;
        // The high byte is the host, the low byte the version: 0x0B2D is host 11 with version 45,
        // 0x002D is host 0 with the same version.
        std::uint16_t madeBy;
    };
    // The flag and the host are decided separately. A backslash in an ASCII name brings host 11
    // without bit 11, in either mode; "café" under oemNever gets bit 11 but stays at host 0.
    const std::vector<Row> rows{
        {"plain.txt", TOEMConvert::oemAlways, false, 0x002D},
        {"café", TOEMConvert::oemAlways, true, 0x0B2D},
        {"€uro", TOEMConvert::oemFlexible, true, 0x0B2D},
        {"日本", TOEMConvert::oemAlways, true, 0x0B2D},
        {"a\\b", TOEMConvert::oemAlways, false, 0x0B2D},
        {"a\\b", TOEMConvert::oemNever, false, 0x0B2D},
        {"café", TOEMConvert::oemNever, true, 0x002D},
        {"plain", TOEMConvert::oemNever, false, 0x002D},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TZipHeaderInfo e;
        e.OEMConvert = row.mode;
        e.SetFileName(row.name);
        // The length counts bytes, not characters: 5 for "café" and 6 for "日本".
        EXPECT_EQ(e.FileNameLength, row.name.size());
        TZipMemoryStream out;
        e.WriteCentral(out);
        EXPECT_EQ(Get16(out.Bytes().data() + 4), row.madeBy);
        EXPECT_EQ((Get16(out.Bytes().data() + 8) & kFlagUtf8) != 0, row.utf8Flag);
        out.Seek(0);
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadCentral(out));
        EXPECT_EQ(back.FileName(), row.name);  // "\" is an ordinary character
        EXPECT_EQ(back.StoredName(), row.name);
    }
}

TEST(ZipRecords, NamesReadUnderEachHost)
{
    struct Row {
        std::string bytes;
        std::uint16_t flags;
        std::uint8_t host;
        std::string text;
    };
    // Bit 11 is looked at first and settles the matter under any host listed here. Without it,
    // host 0 means code page 437, where 0x82 is "é"; hosts 3 and 11 are tried as UTF-8 and fall
    // back to Windows-1252, where 0xE9 is "é" and 0x80 is "€". In new rows mind that a \x escape
    // swallows every hex digit after it: "\x80uro" works because "u" is not one.
    const std::vector<Row> rows{
        {"caf\x82", 0, 0, "café"},                 // host 0: code page 437
        {"caf\xC3\xA9", kFlagUtf8, 0, "café"},     // bit 11 wins
        {"caf\xC3\xA9", 0, 3, "café"},             // Unix host, valid UTF-8
        {"caf\xE9", 0, 3, "café"},                 // Unix host, not UTF-8: Windows-1252
        {"\xE6\x97\xA5\xE6\x9C\xAC", 0, 11, "日本"},  // host 11 without bit 11
        {"\xE2\x82\xAC", kFlagUtf8, 11, "€"},
        {"\x80uro", 0, 11, "€uro"},                // host 11, not UTF-8
        {"a\\b", 0, 0, "a\\b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ReadEntryName(row.bytes, row.flags, row.host), row.text);
        // Through a whole record: the text, and the bytes kept for writing back.
        TZipHeaderInfo e;
        e.OEMConvert = TOEMConvert::oemNever;
        e.FileDateTime = 0x58210000;  // a valid date, which the reader keeps
        e.SetFileName("x");
        TZipMemoryStream out;
        e.WriteCentral(out);
        std::vector<std::uint8_t> bytes = out.Bytes();
        // Cuts off the placeholder name "x", so that the raw bytes of the row can take its place
        // directly behind the fixed part.
        bytes.resize(46);
        bytes.insert(bytes.end(), row.bytes.begin(), row.bytes.end());
        // The patched fields must agree with the new name: its length at 28, host and version at
        // 4, the flags at 8. Host 3, for example, gives 0x032D.
        Put16(bytes.data() + 28, static_cast<std::uint16_t>(row.bytes.size()));
        Put16(bytes.data() + 4, static_cast<std::uint16_t>((row.host << 8) | 45));
        Put16(bytes.data() + 8, row.flags);
        TZipMemoryStream in(bytes);
        TZipHeaderInfo back;
        ASSERT_TRUE(back.ReadCentral(in));
        EXPECT_EQ(back.FullName(), row.text);
        EXPECT_EQ(back.StoredName(), row.bytes);
        TZipMemoryStream again;
        back.WriteCentral(again);
        // The record has to come out byte for byte, which the decoded text could not give:
        // "caf\x82" is 4 bytes, while its text "café" is 5 in UTF-8.
        EXPECT_EQ(again.Bytes(), bytes);
    }
}

TEST(ZipRecords, DateClamp)
{
    // Packs a DOS date and time as the records store them: the date in the upper 16 bits, years
    // counted from 1980 and seconds in steps of two. pack(44, 1, 1, 0, 0, 0) is 0x58210000, the
    // first of January 2024.
    const auto pack = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
        return (std::uint32_t((y << 9) | (mo << 5) | d) << 16) | ((h << 11) | (mi << 5) | s2);
    };
    EXPECT_EQ(ClampDosDateTime(pack(44, 5, 17, 10, 30, 12)), pack(44, 5, 17, 10, 30, 12));
    // Each part is clamped by itself and nothing carries over: month 13 becomes 12 without
    // touching the year, and day 0 becomes 1. In the next line hour 24, minute 60 and second step
    // 30 stop at 23, 59 and 29.
    EXPECT_EQ(ClampDosDateTime(pack(44, 13, 0, 10, 30, 12)), pack(44, 12, 1, 10, 30, 12));
    EXPECT_EQ(ClampDosDateTime(pack(44, 0, 5, 24, 60, 30)), pack(44, 1, 5, 23, 59, 29));
    // The year is capped as well: 125, the year 2105, becomes 119, the year 2099, with month, day
    // and time kept.
    EXPECT_EQ(ClampDosDateTime(pack(125, 6, 6, 1, 1, 1)), pack(119, 6, 6, 1, 1, 1));
    // A record read back clamps.
    TZipHeaderInfo e;
    e.SetFileName("d");
    e.FileDateTime = pack(44, 13, 0, 0, 0, 0);
    TZipMemoryStream out;
    e.WriteCentral(out);
    out.Seek(0);
    TZipHeaderInfo back;
    ASSERT_TRUE(back.ReadCentral(out));
    EXPECT_EQ(back.FileDateTime, pack(44, 12, 1, 0, 0, 0));
}

TEST(ZipRecords, MalformedRecordsReadAsNoneAndLeaveTheStream)
{
    auto e = Entry("", "name.txt");
    TZipMemoryStream out;
    e->WriteCentral(out);
    std::vector<std::uint8_t> cut = out.Bytes();
    // The whole record is 46 + 8 = 54 bytes, so 4 of the 8 name bytes are left.
    cut.resize(50);  // name cut short
    for (auto bytes : {cut, std::vector<std::uint8_t>(10, 0x50), std::vector<std::uint8_t>{}}) {
        TZipMemoryStream in(bytes);
        in.Seek(0);
        TZipHeaderInfo r;
        EXPECT_FALSE(r.ReadCentral(in));
        // A failed read puts the position back, so a caller can try another kind of record at the
        // same place, as the ReadLocal call below does.
        EXPECT_EQ(in.Position(), 0);
        EXPECT_FALSE(r.ReadLocal(in));
        EXPECT_EQ(in.Position(), 0);
    }
    // A ZIP64 block shorter than its markers ask for: only values inside it are taken.
    std::vector<std::uint8_t> bytes = out.Bytes();
    // Both size fields, compressed at 20 and uncompressed at 24, now carry the marker and so ask
    // for 16 bytes from the block.
    Put32(bytes.data() + 20, 0xFFFFFFFF);
    Put32(bytes.data() + 24, 0xFFFFFFFF);
    // The block declares 8 bytes of data: 9 plus 1 shifted by 32, which is 0x100000009. The 0xEE
    // bytes are inside the extra field but outside the block, and must not be taken for the
    // compressed size.
    const std::vector<std::uint8_t> block{1, 0, 8, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    bytes.insert(bytes.end(), block.begin(), block.end());
    Put16(bytes.data() + 30, static_cast<std::uint16_t>(block.size()));
    TZipMemoryStream in(bytes);
    TZipHeaderInfo r;
    ASSERT_TRUE(r.ReadCentral(in));
    // The uncompressed size comes first in the block, so it gets the one value that is there.
    EXPECT_EQ(r.UncompressedSize(), 0x100000009u);
    EXPECT_EQ(r.CompressedSize(), 0xFFFFFFFFu);  // not in the block: the field as it is
}

TEST(ZipRecords, EndRecordGoldenAndWideForms)
{
    TEndCentral end;
    end.SetTotalEntries(2);
    end.SetEntriesThisDisk(2);
    end.SetCentralDirSize(0x5C);
    end.SetCentralDirOffset(0x1234);
    end.SetComment(std::string("hi"));
    TZipMemoryStream out;
    end.Write(out);
    // 22 fixed bytes and the comment. The last numbers are the directory size 0x5C, the offset
    // 0x1234 as 34 12 00 00, and the comment length 2 before "hi".
    EXPECT_EQ(Hex(out.Bytes()), "50 4B 05 06 00 00 00 00 02 00 02 00 5C 00 00 00 34 12 00 00 02 00 68 69");

    struct Row {
        std::uint64_t entries, offset;
        std::uint32_t disk;
        bool zip64;
    };
    // The first row holds the largest values that still fit. In each of the next four, one field
    // alone reaches its marker or goes beyond it, and that is enough to bring in the ZIP64
    // records.
    const std::vector<Row> rows{
        {0xFFFE, 0xFFFFFFFE, 0xFFFE, false},
        {0xFFFF, 100, 0, true},
        {3, 0xFFFFFFFF, 0, true},
        {3, 0x100000000, 0, true},
        {3, 100, 0xFFFF, true},
        {70000, 0x100000000, 0x10000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entries);
        TEndCentral e;
        e.SetTotalEntries(row.entries);
        e.SetEntriesThisDisk(row.entries);
        e.SetCentralDirOffset(row.offset);
        e.SetCentralDirSize(46);
        e.SetThisDisk(row.disk);
        e.SetCentralStartDisk(row.disk);
        TZipMemoryStream s;
        // Four bytes in front, so that the ZIP64 end record starts at 4 and the offset in the
        // locator can be told from an unset 0.
        s.Write("data", 4);
        e.Write(s);
        // The ZIP64 end record takes 56 bytes and its locator 20, both in front of the 22 bytes of
        // the plain record.
        EXPECT_EQ(s.Bytes().size(), 4u + 22 + (row.zip64 ? 76u : 0u));
        TEndCentral found;
        ASSERT_TRUE(found.Find(s));
        EXPECT_EQ(found.TotalEntries(), row.entries);
        EXPECT_EQ(found.CentralDirOffset(), row.offset);
        EXPECT_EQ(found.ThisDisk(), row.disk);
        EXPECT_EQ(found.CentralDirSize(), 46u);
        EXPECT_EQ(found.Zip64End().has_value(), row.zip64);
        if (row.zip64) {
            const auto& z = *found.Zip64End();
            // The record's own size leaves out its signature and the size field: 56 - 4 - 8 = 44.
            EXPECT_EQ(z.u64(zip64end::RecordSize), 44u);
            EXPECT_EQ(z.u16(zip64end::VersionMadeBy), 45);
            EXPECT_EQ(found.Zip64Locator()->u64(locator::EndRecordOffset), 4u);
            // Disks are numbered from 0, so the total is one more than the number of the last:
            // 0x10001 for disk 0x10000.
            EXPECT_EQ(found.Zip64Locator()->u32(locator::TotalDisks), row.disk + 1);
        }
    }
}

TEST(ZipRecords, EndRecordSearchWindow)
{
    // Empty: an archive without entries; 1 to 21 bytes: no end record.
    TZipMemoryStream empty;
    TEndCentral end;
    EXPECT_TRUE(end.Find(empty));
    EXPECT_EQ(end.TotalEntries(), 0u);
    // One byte less than the 22 that an end record without a comment needs.
    TZipMemoryStream small(std::vector<std::uint8_t>(21, 0));
    EXPECT_FALSE(end.Find(small));

    // The longest comment is still found; one byte more in front of the
    // record is outside the window.
    TEndCentral withComment;
    // The comment length is a 16-bit field, so 65,535 is its maximum and the record can start at
    // most 22 + 65,535 = 65,557 bytes before the end.
    withComment.SetComment(std::string(65535, 'c'));
    TZipMemoryStream s;
    s.Write("prefix", 6);
    withComment.Write(s);
    TEndCentral found;
    ASSERT_TRUE(found.Find(s));
    EXPECT_EQ(found.CommentLength(), 65535);
    EXPECT_EQ(found.ArchiveComment()->size(), 65535u);
    EXPECT_EQ(found.CommentPosition, 6 + 22);

    std::vector<std::uint8_t> tooFar = s.Bytes();
    tooFar.push_back('x');  // the record now starts 65,558 bytes before the end
    TZipMemoryStream far(tooFar);
    EXPECT_FALSE(found.Find(far));

    // A comment length that runs past the end keeps what is there.
    std::vector<std::uint8_t> cut(s.Bytes().begin(), s.Bytes().begin() + 6 + 22 + 10);
    TZipMemoryStream cutStream(cut);
    ASSERT_TRUE(found.Find(cutStream));
    EXPECT_EQ(found.CommentLength(), 10);

    // A locator that points outside the file is ignored.
    TEndCentral wide;
    // One entry count too large for its 16 bits makes Write put out the ZIP64 records.
    wide.SetTotalEntries(0x10000);
    TZipMemoryStream w;
    wide.Write(w);
    std::vector<std::uint8_t> bad = w.Bytes();
    // The stream starts with the 56-byte ZIP64 end record, so the locator is at 56, and the offset
    // it points with is 8 bytes into it.
    Put64(bad.data() + 56 + 8, 0x7FFFFFFFFFFFFFF0ull);
    TZipMemoryStream badStream(bad);
    ASSERT_TRUE(found.Find(badStream));
    EXPECT_FALSE(found.Zip64End());
    // Without the ZIP64 record the plain field is all there is, and its marker is reported as the
    // count.
    EXPECT_EQ(found.TotalEntries(), 0xFFFFu);
}

TEST(ZipRecords, EndRecordAssignCopiesRecordAndCommentOnly)
{
    TEndCentral a;
    // A count that needs the ZIP64 records when written; the copy is still expected to have no
    // ZIP64 end record.
    a.SetTotalEntries(0x10000);
    a.SetComment(std::string("note"));
    a.CommentPosition = 99;
    a.Modified = true;
    TEndCentral b;
    b.Assign(a);
    EXPECT_EQ(b.ArchiveComment(), "note");
    EXPECT_EQ(b.CommentPosition, 99);
    EXPECT_FALSE(b.Modified);
    EXPECT_FALSE(b.Zip64End());
    b.Clear();
    EXPECT_EQ(b.CommentLength(), 0);
    // After Clear the comment is absent, which differs from a comment that is present but empty.
    EXPECT_FALSE(b.ArchiveComment());
}

TEST(ZipRecords, SortedListsOrdersAndDuplicates)
{
    const auto make = [](const std::string& name, std::uint32_t date, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t packed) {
        auto e = Entry("", name);
        e->FileDateTime = date;
        e->SetRelativeOffset(offset);
        e->SetUncompressedSize(size);
        e->SetCompressedSize(packed);
        return e;
    };
    const std::uint32_t d1 = 0x58210000, d2 = 0x58220000;  // 2024-01-01, 2024-01-02
    // Offsets, sizes and dates run in different orders, and sizes and dates contain ties, so that
    // the modes can be told apart and the order among equals shows.
    const std::vector<std::shared_ptr<TZipHeaderInfo>> entries{
        make("b.txt", d1, 300, 10, 5), make("A.txt", d2, 0, 10, 10), make("a.txt", d1, 100, 20, 1),
        make("c.txt", d2, 200, 0, 0)};
    // Builds a new list over the same entries for each mode and names them by their first letter,
    // which is why "A" and "a" must stay distinct.
    const auto order = [&](TZipSortMode mode) {
        TSortedZip list(mode, TSortedZip::Duplicates::Accept);
        for (const auto& e : entries) list.Add(e);
        std::string names;
        for (const auto& e : list.Items()) names += e->FileName().substr(0, 1);
        return names;
    };
    EXPECT_EQ(order(TZipSortMode::ByName), "Aabc");  // bytes: upper case first
    EXPECT_EQ(order(TZipSortMode::ByNone), "Aacb");  // physical order
    EXPECT_EQ(order(TZipSortMode::ByDate), "Acba");  // newest first, equal dates in the order added
    // Largest first: a has 20, b and A both have 10 and keep the order added, c has 0.
    EXPECT_EQ(order(TZipSortMode::ByUnCompressedSize), "abAc");
    EXPECT_EQ(order(TZipSortMode::ByCompressedSize), "Abac");
    // The packed share, largest first: A 10/10, b 5/10, a 1/20. The empty entry c, with 0 of 0,
    // goes last.
    EXPECT_EQ(order(TZipSortMode::ByRate), "Abac");

    TSortedZip byName(TZipSortMode::ByName, TSortedZip::Duplicates::Refuse);
    byName.Add(make("a.txt", d1, 0, 0, 0));
    byName.Add(make("A.txt", d1, 1, 0, 0));  // another name on Linux
    EXPECT_THROW(byName.Add(make("a.txt", d2, 2, 0, 0)), EListError);
    // The search looks at the sort key alone: the date and offset of this probe match no entry in
    // the list.
    EXPECT_TRUE(byName.Find(*make("A.txt", 0, 9, 0, 0)).has_value());
    EXPECT_FALSE(byName.Find(*make("B.txt", 0, 9, 0, 0)).has_value());

    // Under ByNone the key is the offset, so two entries with different names collide when they
    // claim the same place.
    TSortedZip archive(TZipSortMode::ByNone, TSortedZip::Duplicates::Refuse);
    archive.Add(make("x", d1, 10, 0, 0));
    try {
        archive.Add(make("y", d1, 10, 0, 0));
        FAIL() << "a second entry at one offset is refused";
    } catch (const EListError& error) {
        EXPECT_STREQ(error.what(), "Duplicate Object index");
    }
    // Orders that never compare equal accept equal keys even in a refusing list.
    TSortedZip byDate(TZipSortMode::ByDate, TSortedZip::Duplicates::Refuse);
    byDate.Add(make("x", d1, 1, 0, 0));
    EXPECT_NO_THROW(byDate.Add(make("y", d1, 2, 0, 0)));
    // The date ties again, and the size of 0x100000000 is what turns on the list's ZIP64 mark.
    byDate.Add(make("z", d1, 3, 0x100000000, 0));
    EXPECT_TRUE(byDate.HasZip64Entries);
}
