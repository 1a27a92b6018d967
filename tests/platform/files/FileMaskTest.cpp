#include <gtest/gtest.h>

#include "platform/files/FileMask.h"

using platform::files::MaskError;
using platform::files::matchesMask;

TEST(FileMaskTest, MatchesWholeNamesWithoutRegardToCase)
{
    const char* const kDatedMask = "* (Version \?\?\?\?-\?\?-\?\? \?\?-\?\?-\?\?).*";
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"report.doc", "*.doc", true},
        {"REPORT.DOC", "*.doc", true},
        {"report.docx", "*.doc", false},
        {"report", "*.*", false},  // a dot is a literal, not "any extension"
        {"report.", "*.*", true},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"", "*", true},
        {"", "?", false},
        {"abc", "a*b*c", true},
        {"abxc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"b1.log", "[abc]?.log", true},
        {"d1.log", "[a-c]?.log", false},
        {"d1.log", "[!a-c]?.log", true},
        {"B1.log", "[a-c]?.log", true},
        {"Ärger.txt", "ä*", true},  // folding beyond ASCII
        {"résumé", "r?sum?", true},  // "?" is one character, not one byte
        {"x (Version 2008-01-31 12-00-00).txt", kDatedMask, true},
        {"x (Version 2008-01-31 12-00-00)", kDatedMask, false},
        {"abcabd", "*abd", true},  // a star gives back what it took
        {"a", "**a**", true},
        {"x.tar.gz", "*.TAR", false},
        {"ab", "a?*", true},
        {"a", "a?*", false},
        {"Ärger.txt", "*.TXT", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(FileMaskTest, UnclosedSetIsAnError)
{
    EXPECT_THROW(matchesMask("abc", "a[bc"), MaskError);
    // Raised even when the text before the set already fails.
    EXPECT_THROW(matchesMask("zzz", "a[bc"), MaskError);
}
