/*
 * Checks how profile files are read and written, mostly by comparing exact values and bytes. The
 * read tests parse a profile in memory or from files in three encodings, and the write tests save
 * into a temporary folder, then look at the raw file or read the values back. The last test sends
 * the saved corpus through FuzzProfile, so those inputs are also checked in an ordinary test run.
 */
#include "platform/profile/PrivateProfile.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/platform/profile/fuzz/ProfileFuzzBody.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Utf16Bytes.h"

namespace fs = std::filesystem;
using namespace platform::profile;

namespace {

TEST(PrivateProfileRead, TrimsUnquotesLimitsAndIgnoresCase)
{
    // Longer than the 4095 characters a read returns, so the expected value below is cut.
    const std::string longValue(5000, 'x');
    const auto profile = PrivateProfile::fromBytes(
        "[Main]\r\n"
        "  padded  =   two words \t\r\n"
        "double=\"  inside blanks  \"\r\n"
        "single='quoted'\r\n"
        "mixed=\"not closed'\r\n"
        "lonequote=\"\r\n"
        "empty=\r\n"
        "long=" + longValue + "\r\n"
        "first=one\r\n"
        "FIRST=two\r\n");
    struct Case {
        std::string_view section, key;
        std::optional<std::string> expected;
    };
    // Quotes come off only as a matching pair, so the mixed pair and the lone quote stay. Of two
    // equal keys the first wins, and an empty value gives "" where a missing key gives nullopt.
    const Case cases[] = {
        {"Main", "padded", "two words"},
        {"MAIN", "PADDED", "two words"},
        {"Main", "double", "  inside blanks  "},
        {"Main", "single", "quoted"},
        {"Main", "mixed", "\"not closed'"},
        {"Main", "lonequote", "\""},
        {"Main", "empty", ""},
        {"Main", "long", std::string(4095, 'x')},
        {"Main", "first", "one"},
        {"Main", "missing", std::nullopt},
        {"Other", "padded", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + std::string(c.key));
        EXPECT_EQ(profile.read(c.section, c.key), c.expected);
    }
}

TEST(PrivateProfileRead, DecodesEachEncoding)
{
    fwtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The same text in Windows-1252, UTF-8 with a mark and UTF-16LE with a mark; all three must
    // come back as the same UTF-8 bytes.
    const Case cases[] = {
        {"ansi.lng", "[S]\r\nk=caf\xE9 \x80\r\n"},
        {"utf8.lng", "\xEF\xBB\xBF[S]\nk=caf\xC3\xA9 \xE2\x82\xAC\n"},
        {"utf16.lng", fwtest::utf16leWithMark(u"[S]\r\nk=caf\u00E9 \u20AC\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::writeFile(dir / c.name, c.bytes);
        EXPECT_EQ(readProfileString(dir / c.name, "s", "K"), "caf\xC3\xA9 \xE2\x82\xAC");
    }
    EXPECT_EQ(readProfileString(dir / "none.lng", "S", "k"), std::nullopt);
    EXPECT_EQ(getProfileString(dir / "none.lng", "S", "k", "fallback"), "fallback");
}

TEST(PrivateProfileWrite, NewFileIsUtf8WithMarkAndValuesReadBackExactly)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "new.lng";
    // Reading trims blanks and strips a pair of quotes, so values that begin or end with these
    // survive only if the writer protects them.
    const ProfileValues values = {
        {"plain", "text"},      {"lead", "  leading"},  {"trail", "trailing\t"}, {"dq", "\"quoted\""},
        {"sq", "'quoted'"},     {"eq", "a=b;c"},        {"empty", ""},           {"unicode", "\xE6\x97\xA5"},
    };
    ASSERT_TRUE(writeProfileStrings(file, "Strings", values));
    const std::string bytes = fwtest::readFile(file);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(readProfileString(file, "strings", key), value);
    }
}

TEST(PrivateProfileWrite, KeepsOtherLinesReplacesInPlaceAndAppends)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "keep.lng";
    fwtest::writeFile(file, "; translator's note\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    ASSERT_TRUE(writeProfileString(file, "a", "X", "one"));
    ASSERT_TRUE(writeProfileString(file, "A", "w", "new"));
    ASSERT_TRUE(writeProfileString(file, "C", "k", "v"));
    // The replaced line takes the caller's spelling of the key, X for x, while the header stays
    // [A]. The new key w goes before the blank line that ends its section, and the unknown section
    // C goes to the end of the file.
    EXPECT_EQ(fwtest::readFile(file),
              "; translator's note\r\n[A]\r\nX=one\r\ny=2\r\nw=new\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=v\r\n");
}

TEST(PrivateProfileWrite, KeepsEncodingWhileCharactersFit)
{
    fwtest::TempDir dir;
    const fs::path ansi = dir / "ansi.lng";
    fwtest::writeFile(ansi, "[S]\nk=caf\xE9\n");
    // Windows-1252 has the euro sign, as byte 80, so the file keeps its encoding and gets no mark.
    ASSERT_TRUE(writeProfileString(ansi, "S", "euro", "\xE2\x82\xAC"));
    EXPECT_EQ(fwtest::readFile(ansi), "[S]\nk=caf\xE9\neuro=\x80\n");

    // A character outside the code page turns the whole file into UTF-8.
    ASSERT_TRUE(writeProfileString(ansi, "S", "kanji", "\xE6\x97\xA5"));
    // The older lines are converted too: the single byte E9 becomes C3 A9.
    EXPECT_EQ(fwtest::readFile(ansi), "\xEF\xBB\xBF[S]\nk=caf\xC3\xA9\neuro=\xE2\x82\xAC\nkanji=\xE6\x97\xA5\n");

    const fs::path wide = dir / "wide.lng";
    fwtest::writeFile(wide, fwtest::utf16leWithMark(u"[S]\r\nk=v\r\n"));
    // UTF-16 can hold this character, so here the encoding stays.
    ASSERT_TRUE(writeProfileString(wide, "S", "k", "\xE6\x97\xA5"));
    EXPECT_EQ(fwtest::readFile(wide), fwtest::utf16leWithMark(u"[S]\r\nk=\u65E5\r\n"));
}

TEST(PrivateProfileWrite, RefusesWhatCannotBeStoredAndLeavesTheFile)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "refuse.lng";
    fwtest::writeFile(file, "[S]\nk=v\n");
    // The valid entry comes first and still must not reach the file: one bad value refuses the
    // whole set.
    EXPECT_FALSE(writeProfileStrings(file, "S", {{"good", "1"}, {"bad", "two\nlines"}}));
    // An equals sign would end the key early when read back, just as a bracket would end the
    // section name.
    EXPECT_FALSE(writeProfileString(file, "S", "a=b", "v"));
    EXPECT_FALSE(writeProfileString(file, "S]", "k", "v"));
    EXPECT_FALSE(writeProfileString(file, "S", "", "v"));
    EXPECT_FALSE(writeProfileString(dir / "no" / "folder.lng", "S", "k", "v"));
    EXPECT_EQ(fwtest::readFile(file), "[S]\nk=v\n");
}

// The saved fuzz corpus goes through the same checks as under the fuzzer.
TEST(ProfileFuzzCorpus, ReplaysEverySavedInput)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    // The environment variable takes precedence over the source path compiled into the test.
    const fs::path corpus =
        fs::path(source ? source : FW_TEST_SOURCE_DIR) / "tests" / "platform" / "profile" / "fuzz" / "corpus";
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        // A broken check aborts the test program instead of recording a failed expectation.
        FuzzProfile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // Without this an empty corpus folder would pass unnoticed.
    EXPECT_GT(count, 0u);
}

}  // namespace
