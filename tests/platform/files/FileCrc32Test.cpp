/*
 * Compares fileCrc32 with zlib's CRC-32 over the same bytes, and checks that a failed read is told
 * apart from a checksum of 0.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/files/FileCrc32.h"
#include "tests/support/TestEnvironment.h"

using platform::files::fileCrc32;

TEST(FileCrc32Test, MatchesZlibAcrossBlockBoundaries)
{
    fwtest::TempDir dir;
    // Longer than two 65521-byte blocks, with a ragged end.
    std::string data(65521 * 2 + 17, '\0');
    // The pattern repeats every 256 bytes and 65521 is no multiple of that, so the blocks differ
    // and a skipped or repeated one changes the sum.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    fwtest::writeFile(dir / "big", data);
    fwtest::writeFile(dir / "check", "123456789");
    fwtest::writeFile(dir / "empty", "");

    const auto expected = ::crc32(::crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                  static_cast<uInt>(data.size()));
    EXPECT_EQ(fileCrc32(dir / "big"), static_cast<std::uint32_t>(expected));
    EXPECT_EQ(fileCrc32(dir / "check"), 0xCBF43926u);
    // An empty file has a real value, 0, unlike the missing file below, which has none.
    EXPECT_EQ(fileCrc32(dir / "empty"), 0u);
}

TEST(FileCrc32Test, UnreadableFileHasNoValue)
{
    fwtest::TempDir dir;
    std::error_code error;
    EXPECT_FALSE(fileCrc32(dir / "missing", &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fileCrc32(dir.path()));  // a folder opens but does not read
}
