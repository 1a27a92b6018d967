#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/net/FtpListing.h"
#include "tests/platform/net/fuzz/FtpListingFuzzBody.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::net::parseFtpListing;
using platform::net::parseFtpListLine;

struct LineCase {
    const char* line;
    const char* name;  // nullptr: no item
    long long size;    // -1: size unknown
};

TEST(FtpListing, ParsesEachLineForm)
{
    const LineCase cases[] = {
        // Unix, as pyftpdlib and most servers send it
        {"-rw-r--r--   1 owner    group        1234 Mar 05 14:07 report.txt", "report.txt", 1234},
        {"drwxr-xr-x   2 owner    group        4096 Mar 05  2023 Old Folder", "Old Folder", 4096},
        {"-rw-r--r--   1 owner    group   9000000000 Dec 31 23:59 big.bin", "big.bin", 9000000000},
        // names with blanks and UTF-8 kept whole
        {"-rw-r--r-- 1 o g 5 Jan 1 00:00 name  with   blanks.txt", "name  with   blanks.txt", 5},
        {"-rw-r--r-- 1 o g 7 Jan 1 00:00 Grüße – 報告.txt", "Grüße – 報告.txt", 7},
        // a name that itself looks like a date stays whole
        {"-rw-r--r-- 1 o g 3 Jan 1 00:00 Mar 05 14:07 notes", "Mar 05 14:07 notes", 3},
        // links: the name, not the target
        {"lrwxrwxrwx 1 o g 11 Feb 29 10:00 current -> release-1.2", "current", 11},
        // no group, and no size at all
        {"-rw-r--r-- 1 owner 77 Jun 30 08:15 nogroup", "nogroup", 77},
        {"-rw-r--r-- 1 owner group Jun 30 08:15 nosize", "nosize", -1},
        {"-rw-r--r--+ 1 o g 2 Jan 1 00:00 acl", "acl", 2},
        // DOS
        {"03-05-24  02:07PM                 1234 report.txt", "report.txt", 1234},
        {"03-05-2024  14:07       <DIR>          My Folder", "My Folder", -1},
        // what gives no item
        {"total 12", nullptr, 0},
        {"drwxr-xr-x 2 o g 4096 Jan 1 00:00 .", nullptr, 0},
        {"drwxr-xr-x 2 o g 4096 Jan 1 00:00 ..", nullptr, 0},
        {"-rw-r--r-- 1 o g 1 Jan 1 00:00 a/b", nullptr, 0},
        {"-rw-r--r-- 1 o g 1 Jan 1 00:00 ", nullptr, 0},
        {"-rw-r--r-- 1 o g 1 Jan 1 00:00 bad\rname", nullptr, 0},
        {"garbage line without form", nullptr, 0},
        {"-rw-r--r-- 1 o g 1 Foo 1 00:00 nomonth", nullptr, 0},
        {"-rw-r--r-- 1 o g 1 Jan 32 00:00 badday", nullptr, 0},
        {"xrw-r--r-- 1 o g 1 Jan 1 00:00 badmode", nullptr, 0},
        {"13-45-24  99:99PM  12 baddos", nullptr, 0},
        {"03-05-24  02:07PM  12x notasize", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto item = parseFtpListLine(c.line);
        if (!c.name) {
            EXPECT_FALSE(item);
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, c.name);
        EXPECT_EQ(item->sizeKnown, c.size >= 0);
        // Folders as either form marks them.
        const std::string_view line = c.line;
        EXPECT_EQ(item->folder, line.starts_with('d') || line.find("<DIR>") != std::string_view::npos);
        if (c.size >= 0) {
            EXPECT_EQ(item->size, c.size);
        }
    }
}

TEST(FtpListing, SplitsLinesAndKeepsOrder)
{
    const std::string text = "total 2\r\n"
                             "-rw-r--r-- 1 o g 1 Jan 1 00:00 first\r\n"
                             "junk\n"
                             "-rw-r--r-- 1 o g 2 Jan 1 00:00 second\n"
                             "-rw-r--r-- 1 o g 3 Jan 1 00:00 third";  // no line end at the end
    const auto items = parseFtpListing(text);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "first");
    EXPECT_EQ(items[1].name, "second");
    EXPECT_EQ(items[2].name, "third");
    EXPECT_EQ(items[2].size, 3);

    // A NUL inside a line belongs to that line's name, which is dropped.
    const std::string withNul("-rw-r--r-- 1 o g 1 Jan 1 00:00 a\0b\n-rw-r--r-- 1 o g 1 Jan 1 00:00 ok\n", 70);
    const auto kept = parseFtpListing(withNul);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "ok");
}

std::filesystem::path corpusFolder()
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    return std::filesystem::path(source ? source : FW_TEST_SOURCE_DIR) / "tests" / "platform" / "net" / "fuzz"
           / "corpus";
}

// The saved fuzz corpus goes through the same checks as under the fuzzer.
TEST(FtpListingFuzzCorpus, ReplaysEverySavedInput)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        FuzzFtpListing(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
