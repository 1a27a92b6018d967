// The find pane's criteria test: the wildcard mask over UTF-8 names with
// letters folded and other characters exact, the state flags, the size
// comparators with folders and unknown sizes passing, and date ranges with
// both ends included.

#include <gtest/gtest.h>

#include <string>

#include "recovery/ui/explore/SearchCriteria.h"

namespace recovery::ui {
namespace {

TEST(SearchMask, Table)
{
    const std::string longAs(2000, 'a');
    struct Case {
        std::string mask, name;
        bool matches;
    };
    const Case cases[] = {
        {"*.DOC", "report.doc", true},
        {"a?c", "ABC", true},
        {"a?c", "abcd", false},
        {"", "anything.txt", true},
        {"**", "x", true},
        {"**", "", true},
        {"*a*a*a*b", longAs, false},
        {"*a*a*a*b", longAs + "b", true},
        {"rep*", "report.doc", true},
        {"rep*", "re", false},
        {"report.doc***", "report.doc", true},
        {"report.doc*?", "report.doc", false},
        {"*.txt", "a.txt.bak", false},
        {"*o*o*", "footnote", true},
        {"ÉTÉ*", "été.jpg", true},          // non-ASCII letters fold
        {"привет?", "ПРИВЕТ1", true},
        {"?.txt", "ж.txt", true},            // "?" is one code point, not one byte
        {"??.txt", "ж.txt", false},
        {"[", "{", false},                   // not letters: compared exactly
        {"@x", "`x", false},
        {"Ё", "С", false},                    // U+0401 against U+0421
        {"ё", "Ё", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

FoundObject object(std::string name, std::uint16_t flags, std::int64_t size = 10, std::uint64_t modified = 0)
{
    FoundObject o;
    o.id = 7;
    o.name = std::move(name);
    o.flags = flags;
    o.size = size;
    o.modified = modified;
    return o;
}

TEST(SearchCriteria, StateFlags)
{
    const auto deletedFile = object("a.txt", found_flags::kDeleted);
    const auto liveFile = object("a.txt", 0);
    const auto deletedFolder = object("dir", found_flags::kDeleted | found_flags::kFolder);
    SearchCriteria defaults;
    EXPECT_TRUE(MatchesCriteria(defaults, deletedFile));
    EXPECT_FALSE(MatchesCriteria(defaults, liveFile));
    EXPECT_FALSE(MatchesCriteria(defaults, deletedFolder));

    SearchCriteria all;
    all.deletedOnly = all.ignoreFolders = false;
    EXPECT_TRUE(MatchesCriteria(all, liveFile));
    EXPECT_TRUE(MatchesCriteria(all, deletedFolder));
    all.mask = "*.doc";
    EXPECT_FALSE(MatchesCriteria(all, liveFile));
}

TEST(SearchCriteria, SizeComparators)
{
    SearchCriteria c;
    c.deletedOnly = c.ignoreFolders = false;
    c.sizeChoice = SearchCriteria::kSpecifySize;
    c.size = 2 * 1048576;  // 2 with " MB"
    struct Case {
        int comparator;
        std::int64_t size;
        bool matches;
    };
    const Case cases[] = {
        {1, 2097152, false}, {1, 2097153, true},  {-1, 2097151, true},
        {-1, 2097152, false}, {0, 2097152, true}, {0, 2097153, false},
    };
    for (const Case& k : cases) {
        c.comparator = k.comparator;
        EXPECT_EQ(MatchesCriteria(c, object("f", 0, k.size)), k.matches) << k.comparator << " " << k.size;
    }
    // Folders and objects of unknown size pass the size test.
    c.comparator = 1;
    EXPECT_TRUE(MatchesCriteria(c, object("d", found_flags::kFolder, 0)));
    EXPECT_TRUE(MatchesCriteria(c, object("f", 0, -1)));
    // "Don't remember" tests no size.
    c.sizeChoice = SearchCriteria::kAnySize;
    EXPECT_TRUE(MatchesCriteria(c, object("f", 0, 1)));
}

TEST(SearchCriteria, DateRangeIncludesBothEnds)
{
    constexpr std::uint64_t kDay = 864000000000ULL;
    constexpr std::uint64_t now = 134000000000000000ULL;
    SearchCriteria c;
    c.deletedOnly = c.ignoreFolders = false;
    c.dateChoice = SearchCriteria::kPastWeek;
    c.from = now - 7 * kDay;
    c.to = now;
    EXPECT_TRUE(MatchesCriteria(c, object("f", 0, 1, now - 7 * kDay)));
    EXPECT_FALSE(MatchesCriteria(c, object("f", 0, 1, now - 7 * kDay - 10000000)));  // a second beyond
    EXPECT_TRUE(MatchesCriteria(c, object("f", 0, 1, now)));
    EXPECT_FALSE(MatchesCriteria(c, object("f", 0, 1, now + 1)));
    c.dateChoice = SearchCriteria::kAnyDate;
    EXPECT_TRUE(MatchesCriteria(c, object("f", 0, 1, 0)));
}

}  // namespace
}  // namespace recovery::ui
