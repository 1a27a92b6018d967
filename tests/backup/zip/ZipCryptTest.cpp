// CRC-32 and the traditional encryption: known values, the header's check
// bytes, fresh random bytes per header; and archives assembled from the
// records that the four peers accept, with and without a password.

#include <gtest/gtest.h>

#include <array>

#include "backup/zip/ZipCrypt.h"
#include "backup/zip/ZipStream.h"
#include "tests/backup/zip/ZipAssembly.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace {

// The reading side of the cipher, for checking what was written.
std::vector<std::uint8_t> Decrypt(const std::string& password, std::vector<std::uint8_t> bytes)
{
    TZipCrypt keys;
    keys.InitKeys(password);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(b ^ keys.DecryptByte());
        keys.UpdateKeys(b);
    }
    return bytes;
}

}  // namespace

TEST(ZipCrypt, Crc32KnownValuesAndBlocksFoldLikeSteps)
{
    TZipCrypt c;
    c.UpdateCrc32("abc", 3);
    EXPECT_EQ(c.Crc32(), 0x352441C2u);
    c.ResetCrc();
    c.UpdateCrc32("", 0);
    EXPECT_EQ(c.Crc32(), 0u);

    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    c.ResetCrc();
    c.UpdateCrc32(data.data(), 33333);
    c.UpdateCrc32(data.data() + 33333, data.size() - 33333);
    std::uint32_t reg = 0xFFFFFFFF;
    for (const char b : data) reg = Crc32Step(reg, static_cast<std::uint8_t>(b));
    EXPECT_EQ(c.Crc32(), ~reg);
}

TEST(ZipCrypt, KeysFromThePassword)
{
    TZipCrypt c;
    c.InitKeys("");
    EXPECT_EQ(c.Key0, 0x12345678u);
    EXPECT_EQ(c.Key1, 0x23456789u);
    EXPECT_EQ(c.Key2, 0x34567890u);
    // Encrypting and decrypting with the same password gives the bytes back.
    const std::string text = "The quick brown fox";
    c.InitKeys("pässword");
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    c.EncryptBuffer(bytes.data(), bytes.size());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()), text);
    const auto plain = Decrypt("pässword", bytes);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
}

// The key-stream byte is bits 8..15 of t * (t ^ 1), t = low half of Key2 | 2:
// large halves must not overflow on the way.
TEST(ZipCrypt, KeyStreamByteOverTheKeysWholeRange)
{
    const struct {
        std::uint32_t key2;
        std::uint8_t byte;
    } cases[] = {{0x00000000u, 0x00}, {0x12341234u, 0xB5}, {0x0000B4C5u, 0xBD}, {0xFFFFDC5Eu, 0x8E}, {0xFFFFFFFFu, 0x00}};
    for (const auto& c : cases) {
        TZipCrypt crypt;
        crypt.Key2 = c.key2;
        EXPECT_EQ(crypt.DecryptByte(), c.byte) << std::hex << c.key2;
    }
}

TEST(ZipCrypt, HeaderCarriesTheCheckBytesAndFreshRandomBytes)
{
    const std::uint32_t crc = 0xA1B2C3D4;
    std::vector<std::vector<std::uint8_t>> headers;
    for (const std::string password : {"x", "x", "long password"}) {
        TZipCrypt c;
        TZipMemoryStream out;
        c.WriteEncryptionHeader(out, password, crc);
        ASSERT_EQ(out.Bytes().size(), 12u);
        const auto plain = Decrypt(password, out.Bytes());
        EXPECT_EQ(plain[10], 0xB2);
        EXPECT_EQ(plain[11], 0xA1);
        headers.push_back(out.Bytes());
    }
    // Two headers for the same password and CRC differ in their first ten bytes.
    EXPECT_FALSE(std::equal(headers[0].begin(), headers[0].begin() + 10, headers[1].begin()));
}

TEST(ZipCryptPeers, AssembledArchivesPassEveryPeer)
{
    fwtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text that deflates well\n";
    const std::vector<ziptest::AssemblyEntry> entries{
        {"stored.txt", "stored bytes", false},
        {"docs/", "", false},
        {"docs/deflated.txt", text, true},
        {"empty.txt", "", true},
        {"café/€uro.txt", "non-ASCII names", true},
        {"日本.txt", "日本語", false},
    };
    struct Row {
        const char* what;
        ziptest::AssemblyOptions options;
    };
    const std::vector<Row> rows{
        {"plain", {"", "Created by a test", false}},
        {"password", {"secret", "", false}},
        {"non-ASCII password", {"pässwörd", "", false}},
        {"ZIP64 markers", {"", "zip64 comment", true}},
        {"ZIP64 markers and a password", {"secret", "", true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto file = dir / (std::string(row.what) + ".zip");
        ziptest::AssembleArchive(file, entries, row.options);
        ziptest::ExpectPeersAccept(file, row.options.password);
        const auto listing = ziptest::ListWithPython(file, row.options.password);
        ASSERT_EQ(listing.entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(listing.entries[i].name, entries[i].name);
            EXPECT_EQ(listing.entries[i].size, entries[i].data.size());
            EXPECT_EQ(listing.entries[i].date, "2024-5-17-10-30-12");
        }
    }
}
