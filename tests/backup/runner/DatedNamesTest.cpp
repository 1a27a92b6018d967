/*
 * Checks that names made for dated copies of a file can be read back by the functions that
 * recognise, strip and sort them. A plain name, a word and the fixed time go into DatedFileName,
 * and the result is handed to IsDatedCopyOf and StripDatedSuffix, so the writing and reading sides
 * must agree on one format. Further tables feed hand-written names to the readers, including near
 * misses and an older form of name. FreeDatedName is run against a set standing in for a folder,
 * with a TDatedSerials object that must live across the calls. The tests share only the constants
 * and helpers at the top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"

namespace {

// The minute and second have one digit, so the expected text also proves zero padding. A TDateTime
// counts in days: adding 1.0 / 86400 to this value further down means one second later.
const platform::TDateTime kTime = platform::encodeDateTime(2008, 1, 31, 17, 5, 9);
// Must spell the same moment as kTime; change both together.
constexpr char kDatedStamp[] = "2008-01-31 17-05-09";

// Builds the expected name without calling the code under test. An empty `before` leaves a leading
// space, as in " (Version 2008-01-31 17-05-09).hidden".
std::string stamped(const std::string& before, const char* word, const std::string& after)
{
    return before + " (" + word + " " + kDatedStamp + ")" + after;
}

// Looks at sequence lengths and continuation bytes, which is enough to notice a character cut in
// two.
bool validUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xE2 gives 3, for example. A byte from 0x80 to 0xBF can
        // only continue a character, so it gives 0 and fails, which also keeps the loop from
        // standing still.
        const std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (size == 0 || i + size > text.size()) return false;
        for (std::size_t k = 1; k < size; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += size;
    }
    return true;
}

// Returns exactly `bytes` bytes without splitting a piece. With a three-byte piece and 100 bytes,
// 33 pieces make 99 and one 'x' fills the rest.
std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    while (text.size() + piece.size() <= bytes) text += piece;
    return text + std::string(bytes - text.size(), 'x');
}

TEST(DatedNamesTest, TheStampGoesWhereTheNameStaysReadable)
{
    struct Case {
        const char* name;
        const char* word;
        std::string expected;
    };
    const Case cases[] = {
        {"Report.doc", "Version", stamped("Report", "Version", ".doc")},
        {"dir/Report.doc", "Obsolete", stamped("Report", "Obsolete", ".doc")},
        // A hidden file's copy stays hidden and keeps its name.
        {".hidden", "Version", stamped(".hidden", "Version", "")},
        {".bashrc", "Conflict", stamped(".bashrc", "Conflict", "")},
        {".config.json", "Version", stamped(".config", "Version", ".json")},
        {"Makefile", "Conflict", stamped("Makefile", "Conflict", "")},
        // Compound endings stay whole, in any letter case.
        {"backup.tar.gz", "Conflict", stamped("backup", "Conflict", ".tar.gz")},
        {"Backup.TAR.GZ", "Version", stamped("Backup", "Version", ".TAR.GZ")},
        {"logs.tar.zst", "Obsolete", stamped("logs", "Obsolete", ".tar.zst")},
        {"a.b.c", "Version", stamped("a.b", "Version", ".c")},
        {".tar.gz", "Version", stamped(".tar", "Version", ".gz")},
        {"notes.tar", "Version", stamped("notes", "Version", ".tar")},
    };
    for (const auto& c : cases) {
        // The folder is dropped: "dir/Report.doc" must give a bare name, so the next check
        // compares it with NameOf and not with the full path.
        const std::string dated = DatedFileName(c.name, c.word, kTime);
        EXPECT_EQ(dated, c.expected) << c.name;
        EXPECT_TRUE(IsDatedCopyOf(dated, localstorage::NameOf(c.name), c.word)) << dated;
        EXPECT_NE(StripDatedSuffix(dated, "*"), dated) << dated;
    }
}

// Names near the limit, in one-, two-, three- and four-byte characters: the
// copy fits, cuts no character, begins with the name and is recognised as
// the file's own copy, and as no copy of a name with the same beginning.
TEST(DatedNamesTest, LongNamesAreShortenedToFitAndStayRecognised)
{
    const std::string pieces[] = {"a", "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    // The stamp adds 30 bytes with "Version" and 31 with the other two words, so 225 and 224 bytes
    // are the lengths that grow to exactly 255.
    const std::size_t sizes[] = {100, 224, 225, 226, 240, 251, 252, 255};
    const char* endings[] = {".txt", "", ".tar.gz", ".crypt", ".zip"};
    const char* words[] = {"Version", "Obsolete", "Conflict"};
    for (const std::string& piece : pieces)
        for (std::size_t size : sizes)
            for (const std::string ending : endings)
                for (const char* word : words) {
                    // Keeps the unsigned subtraction below from wrapping round.
                    if (size <= ending.size()) continue;
                    const std::string name = repeated(piece, size - ending.size()) + ending;
                    SCOPED_TRACE(std::to_string(size) + " bytes of " + piece + ending + ", " + word);
                    const std::string dated = DatedFileName(name, word, kTime);
                    EXPECT_LE(dated.size(), kNameLimit);
                    EXPECT_TRUE(validUtf8(dated)) << dated;
                    // Compares bytes, so it does not matter if 64 falls inside a character: both
                    // sides are cut alike.
                    EXPECT_TRUE(dated.starts_with(name.substr(0, 64)));
                    EXPECT_TRUE(dated.ends_with(std::string(")") + ending)) << dated;
                    EXPECT_TRUE(IsDatedCopyOf(dated, name, word)) << dated;
                    // A shortened copy no longer holds the full name, so the test only asks that a
                    // suffix was found and removed.
                    EXPECT_NE(StripDatedSuffix(dated, "*"), dated) << dated;
                    // The first neighbour differs in a single byte just before the ending, so a
                    // shortened copy must be told apart by more than its visible beginning. For
                    // names of up to 200 bytes the third neighbour is the name itself, which the
                    // condition below skips.
                    for (const std::string& other : {name.substr(0, name.size() - ending.size() - 1) + "y" + ending,
                                                      name + "2", std::string(name.substr(0, 200))})
                        if (other != name) {
                            EXPECT_FALSE(IsDatedCopyOf(dated, other, word)) << other;
                        }
                    for (const char* otherWord : words)
                        if (otherWord != word) {
                            EXPECT_FALSE(IsDatedCopyOf(dated, name, otherWord));
                        }
                }
}

TEST(DatedNamesTest, AnOverlongEndingIsShortenedWithTheName)
{
    // The last dot is the second byte, so the ending alone is 251 bytes and cannot stay whole
    // beside a 30-byte stamp within 255.
    const std::string name = "a." + std::string(250, 'e');
    const std::string dated = DatedFileName(name, "Version", kTime);
    EXPECT_LE(dated.size(), kNameLimit);
    EXPECT_TRUE(IsDatedCopyOf(dated, name, "Version")) << dated;
}

TEST(DatedNamesTest, CopiesAreToldFromOtherNames)
{
    struct Case {
        std::string candidate;
        const char* file;
        const char* word;
        bool copy;
    };
    // The false rows each miss in one respect: word, stem, ending, digit count, a non-digit or
    // letter case. The word is matched exactly here, so "version" is no "Version".
    const Case cases[] = {
        {stamped("a", "Version", ".txt"), "a.txt", "Version", true},
        {"a.txt", "a.txt", "Version", false},
        {stamped("a", "Version", ".txt"), "a.txt", "Obsolete", false},
        {stamped("a", "Version", ".txt"), "ab.txt", "Version", false},
        {stamped("a", "Version", ".txt"), "a.doc", "Version", false},
        {stamped("a", "Version", ".txt.bak"), "a.txt", "Version", false},
        {stamped("a", "Version", ""), "a.txt", "Version", false},
        {stamped("a", "Version", ".txt"), "a", "Version", false},
        {"a (Version 2008-1-31 17-05-09).txt", "a.txt", "Version", false},
        {"a (Version 2008-01-31 17-05-0x).txt", "a.txt", "Version", false},
        {"a (version 2008-01-31 17-05-09).txt", "a.txt", "Version", false},
        {stamped("Makefile", "Conflict", ""), "Makefile", "Conflict", true},
        {stamped(".bashrc", "Conflict", ""), ".bashrc", "Conflict", true},
        // Copies made before compound endings and leading dots were kept whole.
        {stamped("backup.tar", "Version", ".gz"), "backup.tar.gz", "Version", true},
        {stamped("", "Version", ".hidden"), ".hidden", "Version", true},
        {stamped("backup.tar", "Version", ".gz"), "backup.tar", "Version", false},
        {stamped("backup", "Version", ".tar.gz"), "backup.gz", "Version", false},
        {stamped("backup", "Version", ".tar.gz"), "backup.tar", "Version", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDatedCopyOf(c.candidate, c.file, c.word), c.copy) << c.candidate << " of " << c.file;
}

TEST(DatedNamesTest, CopiesOrderByTheirStampsWhateverTheirForm)
{
    // Sorting as plain text would put both "backup (" names first, because a space sorts before a
    // dot. The expected order mixes the two forms, so only the stamps can decide it.
    std::vector<std::string> copies = {
        "backup (Version 2008-01-31 17-05-09).tar.gz",
        "backup.tar (Version 2007-05-01 00-00-00).gz",
        "backup (Version 2009-01-01 00-00-00).tar.gz",
        "backup.tar (Version 2008-02-01 00-00-00).gz",
    };
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    EXPECT_EQ(copies, (std::vector<std::string>{
                          "backup.tar (Version 2007-05-01 00-00-00).gz",
                          "backup (Version 2008-01-31 17-05-09).tar.gz",
                          "backup.tar (Version 2008-02-01 00-00-00).gz",
                          "backup (Version 2009-01-01 00-00-00).tar.gz",
                      }));
}

// Copies of one name made within one second carry a serial; every reader
// of dated names (the quota, the order, the scan's filter) takes them as
// copies, in the order they were made, and nothing else as one.
TEST(DatedNamesTest, SerialsWithinOneSecondAreCopiesInTheirOrder)
{
    EXPECT_EQ(DatedFileName("Report.doc", "Version", kTime, 2), "Report (Version 2008-01-31 17-05-09 2).doc");
    struct Case {
        std::string name;
        bool copy;
    };
    const Case cases[] = {
        {"Report (Version 2008-01-31 17-05-09 2).doc", true},
        {"Report (Version 2008-01-31 17-05-09 10).doc", true},
        {"Report (Version 2008-01-31 17-05-09 1).doc", false},   // the first has none
        {"Report (Version 2008-01-31 17-05-09 02).doc", false},  // one copy, one name
        {"Report (Version 2008-01-31 17-05-09 0).doc", false},
        {"Report (Version 2008-01-31 17-05-09 ).doc", false},
        {"Report (Version 2008-01-31 17-05-09 2x).doc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDatedCopyOf(c.name, "Report.doc", "Version"), c.copy);
        EXPECT_EQ(StripDatedSuffix(c.name, "*") == "Report.doc", c.copy);
        // Unlike IsDatedCopyOf, stripping takes the word in another letter case.
        EXPECT_EQ(StripDatedSuffix(c.name, "version") == "Report.doc", c.copy);
    }
    // The folder goes along with the suffix and serial.
    EXPECT_EQ(StripDatedSuffix("dir/Makefile (Obsolete 2008-01-31 17-05-09 3)", "Obsolete"), "Makefile");

    // Plain text order fails twice here: "10" would come before "2", and the name without a serial
    // would come after those with one, since ")" sorts after a space.
    std::vector<std::string> copies = {
        "r (Version 2008-01-31 17-05-10).txt",    "r (Version 2008-01-31 17-05-09 10).txt",
        "r (Version 2008-01-31 17-05-09 2).txt",  "r (Version 2008-01-31 17-05-09).txt",
        "r (Version 2008-01-31 17-05-09 9).txt",
    };
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    EXPECT_EQ(copies, (std::vector<std::string>{
                          "r (Version 2008-01-31 17-05-09).txt",
                          "r (Version 2008-01-31 17-05-09 2).txt",
                          "r (Version 2008-01-31 17-05-09 9).txt",
                          "r (Version 2008-01-31 17-05-09 10).txt",
                          "r (Version 2008-01-31 17-05-10).txt",
                      }));
}

// A free name is found at once, however many copies of the name the second
// already holds, and each look asks only for names past the last given.
TEST(DatedNamesTest, FreeNamesTakeTheNextSerialWithoutWaiting)
{
    // The second's plain name is already in use, so the first free one carries serial 2.
    std::set<std::string> taken = {"/f/a (Version 2008-01-31 17-05-09).txt"};
    int looks = 0;
    const auto isTaken = [&](const std::string& path) {
        ++looks;
        return taken.contains(path);
    };
    // Remembers the last serial given between calls. Starting afresh each time would cost 2 + 3 +
    // ... + 21 = 230 looks.
    TDatedSerials serials;
    std::vector<std::string> made;
    for (int i = 0; i < 20; ++i) {
        made.push_back(FreeDatedName("/f/", "a.txt", "Version", kTime, isTaken, serials));
        // Marks the name as used, as creating the file would, before the next one is asked for.
        taken.insert(made.back());
    }
    EXPECT_EQ(made.front(), "/f/a (Version 2008-01-31 17-05-09 2).txt");
    EXPECT_EQ(made.back(), "/f/a (Version 2008-01-31 17-05-09 21).txt");
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
    // The first call needs two looks, at the plain name and at serial 2, and the other 19 need one
    // each: 21 in all, with one to spare.
    EXPECT_LE(looks, 22);
    // Another second starts again without a serial.
    EXPECT_EQ(FreeDatedName("/f/", "a.txt", "Version", kTime + 1.0 / 86400, isTaken, serials),
              "/f/a (Version 2008-01-31 17-05-10).txt");
}

TEST(DatedNamesTest, Utf8PrefixCutsNoCharacter)
{
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
    // Pairs of byte limit and expected size. Characters end at 1, 3, 6 and 10, so a limit of 9
    // falls inside the last one and gives 6, while 99 lies past the end and gives the whole text.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3},
                                                         {6, 6}, {7, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [limit, size] : cases) EXPECT_EQ(Utf8Prefix(text, limit).size(), size) << limit;
}

}  // namespace
