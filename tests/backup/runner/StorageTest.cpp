/*
 * Exercises the backup runner's lists of names and index entries, the index file's byte format and
 * the per-side index storage built on them. The list tests use TFilesList and TIndexList directly,
 * comparing positions and entry addresses with known answers or with a plain model. The index
 * tests share a fixture with temporary source, destination and work folders; they assemble file
 * bytes by hand, load them, and check both the entries and what became of the file. Forward and
 * Backward are separate sides, with the index file in the destination and in the first source
 * folder respectively. Where a result must come from disk, a fresh list or a second storage over
 * the same task reads it back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup/runner/storage/Storage.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/support/PermissionsBound.h"

namespace {

using namespace runnertest;
using namespace std::string_literals;

// ---- Accepted files ----

TEST(FilesListTest, FileAddKeepsTheFirstOfEachNameByteForByte)
{
    // FileAdd returns a position whether or not it adds: a new name gets the old count, a known
    // one its first position. So the fourth call gives 0 and the count stays at 3.
    TFilesList list;
    EXPECT_EQ(list.FileAdd("/s/a.txt"), 0u);
    EXPECT_EQ(list.FileAdd("/s/A.txt"), 1u);  // another file on Linux
    EXPECT_EQ(list.FileAdd("/s/b.txt"), 2u);
    EXPECT_EQ(list.FileAdd("/s/a.txt"), 0u);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.IndexOf("/s/A.txt"), 1);
    EXPECT_EQ(list.IndexOf("/s/c.txt"), -1);
}

TEST(FilesListTest, DuplicatesAndDeletionKeepLookupsRight)
{
    TFilesList list;
    list.Add("x");
    list.Add("y");
    list.Add("x");  // a plain add keeps the duplicate
    EXPECT_EQ(list.IndexOf("x"), 0);
    EXPECT_EQ(list.FileAdd("x"), 0u);

    // Deletion shifts the later positions down: x, y, x becomes y, x. A look-up that kept old
    // positions would still answer 2 for "x" or miss it altogether.
    list.Delete(0);  // the later "x" is now the first
    EXPECT_EQ(list.IndexOf("x"), 1);
    EXPECT_EQ(list.IndexOf("y"), 0);
    EXPECT_EQ(list.FileAdd("z"), 2u);

    // Many short names: views into the list stay valid while it grows.
    for (int i = 0; i < 5000; ++i) list.FileAdd(std::to_string(i));
    // The names y, x and z already hold positions 0 to 2, so the number i stands at 3 + i; 997,
    // for example, is at 1000. The stride samples six names from 0 to 4985.
    for (int i = 0; i < 5000; i += 997) EXPECT_EQ(list.IndexOf(std::to_string(i)), 3 + i);
    // Clearing has to forget the names for look-ups too. If "y" were still known, FileAdd would
    // return a position in an empty list without adding anything.
    list.Clear();
    EXPECT_EQ(list.IndexOf("y"), -1);
    EXPECT_EQ(list.FileAdd("y"), 0u);
}

// A scan appends its names without a look-up; later look-ups and adds that
// check for a name find them all the same, the first of each.
TEST(FilesListTest, NamesAppendedWithoutALookUpAreFoundLater)
{
    TFilesList list;
    for (int i = 0; i < 1000; ++i) list.Add("/s/" + std::to_string(i));
    // This duplicate takes position 1000, which is why "/s/late" lands at 1001 and "/s/new" at
    // 1002, while look-ups of "/s/7" still give 7.
    list.Add("/s/7");
    EXPECT_EQ(list.IndexOf("/s/7"), 7);
    // This append comes after a look-up has already run, so whatever that look-up prepared must
    // also take in names added later.
    EXPECT_EQ(list.Add("/s/late"), 1001u);
    EXPECT_EQ(list.FileAdd("/s/late"), 1001u);
    EXPECT_EQ(list.FileAdd("/s/999"), 999u);
    EXPECT_EQ(list.FileAdd("/s/new"), 1002u);
    EXPECT_EQ(list.Count(), 1003u);

    TFilesList moved(std::move(list));
    EXPECT_EQ(moved.IndexOf("/s/new"), 1002);
    EXPECT_TRUE(list.Empty());  // NOLINT(bugprone-use-after-move): left empty and usable
    // Position 0 shows that the moved-from list starts afresh. Had it kept its look-up data,
    // "/s/7" would be reported at 7 although the list holds nothing.
    EXPECT_EQ(list.FileAdd("/s/7"), 0u);
    EXPECT_EQ(list.IndexOf("/s/new"), -1);
}

TEST(FilesListTest, CopiesLookUpTheirOwnStrings)
{
    // Held by pointer so that the source can be destroyed before the look-ups. A copy whose
    // look-up data still pointed at the source's strings would then read freed memory.
    auto original = std::make_unique<TFilesList>();
    // Strings this long normally live on the heap instead of inside the string object, so copying
    // and moving treat their characters differently: a copy gets new ones, a move usually takes
    // over the old.
    for (int i = 0; i < 100; ++i) original->Add("file-" + std::to_string(i) + "-with-a-name-too-long-for-sso");
    TFilesList copy(*original);
    TFilesList assigned;
    assigned = *original;
    TFilesList moved(std::move(*original));
    original.reset();  // the source's strings are gone
    for (const TFilesList* list : {&copy, &assigned, &moved})
        EXPECT_EQ(list->IndexOf("file-42-with-a-name-too-long-for-sso"), 42);
}

TEST(IndexListTest, FirstMatchInListOrderThroughRemovalsAndDuplicates)
{
    TIndexList list;
    // The references returned by Append are used after further appends and removals, so an entry
    // must keep its address until it is itself removed.
    TIndexFileItem& first = list.Append("/d/a", 1);
    list.Append("/d/b", 2);
    TIndexFileItem& second = list.Append("/d/a", 3);
    TIndexFileItem& third = list.Append("/d/a", 4);

    EXPECT_EQ(list.Find("/d/a"), &first);
    EXPECT_EQ(list.Find("/d/A"), nullptr);

    list.Remove(second);  // a later duplicate: the first still wins
    EXPECT_EQ(list.Find("/d/a"), &first);
    // With the second and first entries gone, the name must pass on to the third, the earliest one
    // left in list order, rather than vanish with the entry that was found before.
    list.Remove(first);
    EXPECT_EQ(list.Find("/d/a"), &third);
    EXPECT_EQ(list.Count(), 2u);

    // Walking and removing by position, as obsolete handling does.
    for (auto it = list.begin(); it != list.end();) it = it->FileName == "/d/a" ? list.Remove(it) : std::next(it);
    EXPECT_EQ(list.Find("/d/a"), nullptr);
    ASSERT_NE(list.Find("/d/b"), nullptr);
    // The date tells that the surviving entry is the one appended with 2, not merely that some
    // entry answers to the name.
    EXPECT_EQ(list.Find("/d/b")->FileDate, 2);

    list.Append("/d/a", 5);
    EXPECT_EQ(list.Find("/d/a")->FileDate, 5);
}

// Look-ups in list order take a shortcut past the hash; it must give what
// the hash gives, whatever the order, removals and later duplicates.
TEST(IndexListTest, LookupsInAnyOrderFindWhatTheHashFinds)
{
    TIndexList list;
    std::vector<TIndexFileItem*> items;
    for (int i = 0; i < 6; ++i) items.push_back(&list.Append("/d/f" + std::to_string(i), i + 1));

    // Runs forward through the list, then repeats 5, steps back, and jumps. The expected value is
    // the entry's address, so finding an equal name elsewhere would not pass.
    for (const int i : {0, 1, 2, 3, 4, 5, 5, 4, 0, 2, 3})
        EXPECT_EQ(list.Find("/d/f" + std::to_string(i)), items[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(list.Find("/d/none"), nullptr);

    // Makes f2 the entry found last just before it is removed. A remembered position that survived
    // the removal would point at a destroyed entry in the next look-up.
    EXPECT_EQ(list.Find("/d/f2"), items[2]);
    list.Remove(*items[2]);  // the entry found last
    EXPECT_EQ(list.Find("/d/f2"), nullptr);
    EXPECT_EQ(list.Find("/d/f3"), items[3]);

    // A later duplicate of the entry after the one found last: the first wins.
    list.Append("/d/f4", 9);
    // Finding f3 puts the first f4 next in list order, so the following look-up can take the
    // shortcut. It must return items[4], not the duplicate just appended at the end.
    EXPECT_EQ(list.Find("/d/f3"), items[3]);
    EXPECT_EQ(list.Find("/d/f4"), items[4]);
    list.Remove(*items[4]);
    // The first f4 is gone, so the name now leads to the duplicate, recognised by its date of 9
    // instead of 5.
    EXPECT_EQ(list.Find("/d/f4")->FileDate, 9);
    list.Clear();
    EXPECT_EQ(list.Find("/d/f0"), nullptr);
}

// Against a plain list of entries: appends (names met again), removals by
// entry and by position, look-ups, through the table's growth.
TEST(IndexListTest, AgreesWithAPlainListThroughGrowthAndRemovals)
{
    // The model pairs each name with the address of the list's own entry, so comparisons settle
    // which duplicate was found and not just whether the name exists.
    struct Entry {
        std::string name;
        TIndexFileItem* item;
    };
    TIndexList list;
    std::vector<Entry> model;
    // The fixed seed gives the same sequence of steps on each run, so a failure at a given step
    // can be repeated.
    std::mt19937 random(7);
    // Since 500 and 7 share no factor, this yields 3500 different names, their lengths varying
    // with the run of x. For n = 503 the name is "/d/3" followed by six x.
    const auto nameOf = [](unsigned n) { return "/d/" + std::to_string(n % 500) + std::string(n % 7, 'x'); };
    // A linear search from the front defines the right answer: the earliest entry of that name, or
    // null. It captures the model by reference and so follows later changes, including the
    // replacement by the kept entries.
    const auto firstOf = [&model](const std::string& name) -> TIndexFileItem* {
        for (const Entry& entry : model)
            if (entry.name == name) return entry.item;
        return nullptr;
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned pick = random();
        // About three steps in four append and one removes, so the list ends near 3000 entries and
        // passes through growth with removals mixed in. An empty model forces an append, which
        // also keeps the modulo below from dividing by zero.
        if (pick % 4 != 0 || model.empty()) {
            const std::string name = nameOf(random());
            model.push_back({name, &list.Append(name, step)});
        } else {
            const auto at = static_cast<std::ptrdiff_t>(random() % model.size());
            // The entry goes from the list first, because the model's record still supplies its
            // address; erasing that record afterwards keeps both in the same order.
            list.Remove(*model[static_cast<std::size_t>(at)].item);
            model.erase(model.begin() + at);
        }
        const std::string wanted = nameOf(random());
        ASSERT_EQ(list.Find(wanted), firstOf(wanted)) << step;
        ASSERT_EQ(list.Count(), model.size());
    }
    auto entry = model.begin();
    // Compares order as well as content, by address. The counts were checked equal after the last
    // step, so the model's iterator cannot run past its end.
    for (TIndexFileItem& item : list) ASSERT_EQ(&item, (entry++)->item);

    // By position, every other one.
    bool drop = true;
    // Remove returns the position after the removed entry, so only the keeping branch advances by
    // itself. The flag flips after each turn, so positions 0, 2, 4 and so on go.
    for (auto it = list.begin(); it != list.end(); drop = !drop) it = drop ? list.Remove(it) : std::next(it);
    std::vector<Entry> kept;
    // The odd positions of the old model are the ones that the walk above left in place.
    for (std::size_t i = 1; i < model.size(); i += 2) kept.push_back(model[i]);
    model = kept;
    // Counting n through 3500 produces each possible name once, so names no longer in the list are
    // checked as well; for those both sides must give null.
    for (unsigned n = 0; n < 500 * 7; ++n) ASSERT_EQ(list.Find(nameOf(n)), firstOf(nameOf(n))) << n;
    EXPECT_EQ(list.Count(), model.size());
}

// ---- Index file ----

const std::string kHeader = "IndexFileStart\x1B"s;
const std::string kTrailer = "IndexFileEnd"s;
// The s suffix matters here and in the dates: a string built from a plain literal would end at the
// first zero byte and come out empty.
const std::string kCount0 = "\x00\x00\x00\x00"s;
// The dates are doubles with the least significant byte first. Both values have exact binary
// forms, so the tests can compare them for equality.
const std::string kDate1 = "\x00\x00\x00\x00\x10\xF9\xE5\x40"s;  // 45000.5
const std::string kDate2 = "\x00\x00\x00\x00\x68\x25\xE6\x40"s;  // 45355.25

// Builds one record as the index file holds it: a four-byte length, lowest byte first, the name
// without a terminator, the eight date bytes and a separator. "/d/a" takes 4 + 4 + 8 + 1 = 17
// bytes. Another separator can be passed to make a faulty record.
std::string record(const std::string& name, const std::string& date, char separator = 0x63)
{
    const auto n = static_cast<unsigned>(name.size());
    std::string bytes{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                      static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    return bytes + name + date + separator;
}

// Adds to the storage fixture a way to load hand-made bytes and to see the resulting entries as
// plain pairs, which compare and print easily.
class IndexFileTest : public StorageFixture {
protected:
    // Puts the bytes at the path where the Forward index is looked for, replacing what is there,
    // and returns the result of loading them. The storage belongs to the fixture, so a test with
    // several cases clears the list between calls.
    bool load(const std::string& bytes)
    {
        fwtest::writeFile(indexFile(), bytes);
        return storage.Indexes().Load(run.workFolder, TIndexSide::Forward);
    }

    // Reads the list in memory, not the file, so it also shows what was kept after a bad file has
    // been deleted.
    std::vector<std::pair<std::string, double>> entries()
    {
        std::vector<std::pair<std::string, double>> found;
        for (const TIndexFileItem& item : storage.Indexes().List(TIndexSide::Forward))
            found.emplace_back(item.FileName, item.FileDate);
        return found;
    }
};

TEST_F(IndexFileTest, EmptyIndexIs31BytesAndLoads)
{
    const std::string bytes = kHeader + kCount0 + kTrailer;
    // The header takes 15 bytes, the count 4 and the trailer 12.
    ASSERT_EQ(bytes.size(), 31u);
    EXPECT_TRUE(load(bytes));
    EXPECT_TRUE(storage.IndexLoaded(TIndexSide::Forward));
    // The loaded state is held per side: reading the Forward index must not make the Backward one
    // count as loaded.
    EXPECT_FALSE(storage.IndexLoaded(TIndexSide::Backward));
    EXPECT_EQ(storage.Indexes().List(TIndexSide::Forward).Count(), 0u);
    EXPECT_TRUE(fs::exists(indexFile()));
}

TEST_F(IndexFileTest, OneRecordLoads)
{
    EXPECT_TRUE(load(kHeader + "\x01\x00\x00\x00"s + record("/d/a.txt", kDate1) + kTrailer));
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, double>>{{"/d/a.txt", 45000.5}}));
    // Reading an entry does not mark it as seen; a look-up by name does that later.
    EXPECT_FALSE(storage.Indexes().List(TIndexSide::Forward).begin()->Seen);
}

// Every bad file is deleted after reading; what was read before the fault stays.
TEST_F(IndexFileTest, BadFilesAreDeletedAndKeepWhatWasRead)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::string, double>> kept;
    };
    const std::string two = "\x02\x00\x00\x00"s;
    // A record is kept once its name and date are complete. The wrong separator is met after them,
    // so "/d/b" stays, whereas the cut at 10 bytes leaves 4 for the length, 4 for the name and
    // only 2 of the date, so it is dropped. With a count of 5 and one record, the trailer is taken
    // for the next record. The lengths 0x7FFFFFFF and -1 must end the reading, not lead to an
    // allocation of that size or a read past the end.
    const std::vector<Case> cases = {
        {"header byte", "IndexFileStart\x1C"s + kCount0 + kTrailer, {}},
        {"no trailer", kHeader + kCount0, {}},
        {"wrong trailer", kHeader + kCount0 + "IndexFileEnx", {}},
        {"bad separator",
         kHeader + two + record("/d/a", kDate1) + record("/d/b", kDate2, 'd') + kTrailer,
         {{"/d/a", 45000.5}, {"/d/b", 45355.25}}},
        {"truncated in a date",
         kHeader + two + record("/d/a", kDate1) + record("/d/b", kDate2).substr(0, 10),
         {{"/d/a", 45000.5}}},
        {"count above the records",
         kHeader + "\x05\x00\x00\x00"s + record("/d/a", kDate1) + kTrailer,
         {{"/d/a", 45000.5}}},
        {"huge length", kHeader + "\x01\x00\x00\x00"s + "\xFF\xFF\xFF\x7F"s + "/d/a" + kDate1 + "c" + kTrailer, {}},
        {"negative length", kHeader + "\x01\x00\x00\x00"s + "\xFF\xFF\xFF\xFF"s + kDate1 + "c" + kTrailer, {}},
        {"negative count, no trailer", kHeader + "\xFF\xFF\xFF\xFF"s + record("/d/a", kDate1), {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one storage, and entries from the case before would otherwise show up
        // among those kept.
        storage.Indexes().List(TIndexSide::Forward).Clear();
        EXPECT_FALSE(load(c.bytes));
        EXPECT_FALSE(storage.IndexLoaded(TIndexSide::Forward));
        EXPECT_EQ(entries(), c.kept);
        EXPECT_FALSE(fs::exists(indexFile()));
    }
}

// Larger than the reader's first block, so a record falls across it; names
// of every length up to a thousand bytes.
TEST_F(IndexFileTest, ALargeIndexRoundTripsWhole)
{
    TIndexList written;
    for (int i = 0; i < 9000; ++i)
        written.Append("/d/" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 1103), 'n'),
                       40000.0 + i / 7.0);
    // Names longer than what the reader takes in at once.
    written.Append("/d/long" + std::string(100'000, 'l'), 1.0);
    written.Append("/d/longer" + std::string(300'000, 'l'), 2.0);
    // An ordinary record after the two long names shows that the reader picks up at the right byte
    // once they are done.
    written.Append("/d/after", 3.0);
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), written));
    // The n padding alone comes to about 4.9 million bytes, so a file under this bound has lost
    // names in writing.
    ASSERT_GT(fs::file_size(indexFile()), 4'500'000u);

    ASSERT_TRUE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
    const TIndexList& read = storage.Indexes().List(TIndexSide::Forward);
    ASSERT_EQ(read.Count(), written.Count());
    auto expected = written.begin();
    for (const TIndexFileItem& item : read) {
        ASSERT_EQ(item.FileName, expected->FileName);
        // Exact equality is right even for dates such as 40000 + 1/7, because the eight bytes of
        // the double are stored, not a rounded text.
        ASSERT_EQ(item.FileDate, expected->FileDate);
        ++expected;
    }

    // Cut short inside the last record: everything before it stays.
    const auto size = fs::file_size(indexFile());
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), written));
    // Cuts off the trailer and three bytes more, which are the last record's separator and the end
    // of its date. That record is therefore incomplete and the count falls by exactly one.
    fs::resize_file(indexFile(), size - std::string(kIndexFileTrailer).size() - 3);
    storage.Indexes().List(TIndexSide::Forward).Clear();
    EXPECT_FALSE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
    EXPECT_EQ(storage.Indexes().List(TIndexSide::Forward).Count(), written.Count() - 1);
}

// Names below the folder an index lies in are stored relative to it, so the
// folder may move; anything else is stored whole, and a name stored whole
// reads as it is wherever the file lies.
TEST_F(IndexFileTest, NamesBelowTheIndexFolderAreStoredRelative)
{
    // The root may come with or without its closing slash. The folder itself has no relative name
    // and is stored whole, and so is everything when the root is empty.
    const struct {
        const char* name;
        const char* root;
        const char* stored;
    } cases[] = {
        {"/d/a.txt", "/d", "a.txt"},
        {"/d/sub/b.txt", "/d/", "sub/b.txt"},
        {"/dx/c.txt", "/d", "/dx/c.txt"},  // a sibling whose name begins alike
        {"/d", "/d", "/d"},
        {"/e/d.txt", "/d", "/e/d.txt"},
        {"/a.txt", "/", "a.txt"},
        {"/d/e.txt", "", "/d/e.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " below \"" + c.root + "\"");
        TIndexList written;
        written.Append(c.name, 45000.5);
        ASSERT_TRUE(WriteIndexFile(str(indexFile()), written, {}, c.root));
        // Skips the 15-byte header and the 4-byte count, then takes the length, the name and the 9
        // bytes of date and separator. For "a.txt" that is 18 bytes from offset 19.
        EXPECT_EQ(fwtest::readFile(indexFile()).substr(kHeader.size() + 4, 4 + std::strlen(c.stored) + 9),
                  record(c.stored, kDate1));
        // Read where it was written, and after its folder moved.
        const auto readAt = [&](const std::string& root) {
            // Each read fills a new list, so the single entry can come from nowhere but the file.
            // The name is returned as a string of its own because the list ends with the call.
            TIndexList read;
            EXPECT_TRUE(ReadIndexFile(str(indexFile()), read, nullptr, nullptr, root));
            return read.Count() == 1 ? std::string(read.begin()->FileName) : std::string("(none)");
        };
        EXPECT_EQ(readAt(c.root), c.name);
        // A leading slash decides: "/dx/c.txt" comes back unchanged, while "a.txt" becomes
        // "/elsewhere/a.txt".
        EXPECT_EQ(readAt("/elsewhere"), c.stored[0] == '/' ? std::string(c.stored) : "/elsewhere/" + std::string(c.stored));
    }
}

TEST_F(IndexFileTest, NegativeCountReadsNoRecord)
{
    // A count of -1 is treated as no records, so the trailer is expected straight after it. Here
    // it is there and the file is good; the same count followed by a record is among the bad
    // files.
    EXPECT_TRUE(load(kHeader + "\xFF\xFF\xFF\xFF"s + kTrailer));
    EXPECT_EQ(storage.Indexes().List(TIndexSide::Forward).Count(), 0u);
}

// Sizes and times to the nanosecond ride in a block after the trailer, which
// readers of the records alone never reach. A file without it (an older
// program's) reads as before, with no facts; a block that does not fit its
// records is passed over, never taken for a bad file.
TEST_F(IndexFileTest, FactsRoundTripAndOlderFilesReadWithout)
{
    TIndexList written;
    // This entry gets no facts, so the block has to keep its place: on reading, the facts must
    // land on the second entry and the first must come back with the defaults.
    written.Append("/d/a", 45000.5);
    TIndexFileItem& b = written.Append("/d/b", 45355.25);
    written.SetFacts(b, {12, 1'700'000'000'123'456'789, 40});
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), written));
    const std::string bytes = fwtest::readFile(indexFile());
    const std::string records =
        kHeader + "\x02\x00\x00\x00"s + record("/d/a", kDate1) + record("/d/b", kDate2) + kTrailer;
    // The part up to the trailer must match, byte for byte, a file written without facts, since
    // that is all an older reader looks at.
    ASSERT_EQ(bytes.substr(0, records.size()), records);

    const auto facts = [&] {
        std::vector<TIndexFacts> found;
        for (const TIndexFileItem& item : storage.Indexes().List(TIndexSide::Forward)) found.push_back(item.Facts);
        return found;
    };
    const std::vector<TIndexFacts> none(2);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<TIndexFacts> expected;
    };
    // In the damaged cases both entries fall back to default facts; none are taken over in part.
    // The block of another count has a proper start and end but speaks of one record where the
    // file has two.
    const std::vector<Case> cases = {
        {"with facts", bytes, {TIndexFacts{}, TIndexFacts{12, 1'700'000'000'123'456'789, 40}}},
        {"older file", records, none},
        {"block cut short", bytes.substr(0, bytes.size() - 5), none},
        {"block of another end", bytes.substr(0, bytes.size() - 1) + "?", none},
        {"block of another count", records + "IndexFileFacts\x1B"s + "\x01\x00\x00\x00"s + std::string(24, '\0')
                                       + "IndexFactsEnd",
         none},
        {"something else after the trailer", records + "junk", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage.Indexes().List(TIndexSide::Forward).Clear();
        // Success is expected in each case: trouble after the trailer costs the facts but not the
        // index, and so the file is not deleted either.
        EXPECT_TRUE(load(c.bytes));
        EXPECT_EQ(entries(), (std::vector<std::pair<std::string, double>>{{"/d/a", 45000.5}, {"/d/b", 45355.25}}));
        EXPECT_EQ(facts(), c.expected);
    }
}

// A synchronised file's change time, inode and what its last carry
// replaced ride in a block after the facts, before the identity. A file
// written before it (facts alone) reads with its facts; a block that does
// not fit leaves the facts as they are, and the identity still reads.
TEST_F(IndexFileTest, StampsRoundTripAndFilesWithoutThemKeepTheirFacts)
{
    TIndexList written;
    TIndexFileItem& a = written.Append("/d/a", 45000.5);
    // Has facts but none of the stamp fields, so it must read back with those fields at their
    // defaults beside an entry that has them.
    written.SetFacts(a, {3, 1'700'000'000'000'000'000, -1});
    TIndexFileItem& b = written.Append("/d/b", 45355.25);
    TIndexFacts stamped{12, 1'700'000'000'123'456'789, -1};
    stamped.ChangeTime = 1'700'000'100'987'654'321;
    stamped.Inode = 0x1234'5678'9abc;
    stamped.ReplacedSize = 9;
    stamped.ReplacedTime = 1'699'000'000'000'000'007;
    written.SetFacts(b, stamped);
    ASSERT_TRUE(WriteIndexFile(str(indexFile()), written, "identity-1"));
    const std::string bytes = fwtest::readFile(indexFile());
    const std::size_t stampsAt = bytes.find(kIndexStampsHeader);
    ASSERT_NE(stampsAt, std::string::npos);
    const std::size_t identityAt = bytes.find(kIndexIdentityHeader);
    ASSERT_GT(identityAt, stampsAt);
    // Cutting from the stamps header up to the identity header leaves the records, facts and
    // identity untouched, which is the layout of a file without stamps.
    const std::string factsAlone = bytes.substr(0, stampsAt) + bytes.substr(identityAt);

    const TIndexFacts plainA{3, 1'700'000'000'000'000'000, -1};
    const TIndexFacts plainB{12, 1'700'000'000'123'456'789, -1};
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<TIndexFacts> expected;
    };
    // The byte just before the identity header is the last of the stamps block. Changing it in
    // place spoils only that block's end and leaves the identity where it was.
    const std::vector<Case> cases = {
        {"with stamps", bytes, {plainA, stamped}},
        {"written before stamps", factsAlone, {plainA, plainB}},
        {"stamps of another end", bytes.substr(0, identityAt - 1) + "?" + bytes.substr(identityAt), {plainA, plainB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::writeFile(indexFile(), c.bytes);
        TIndexList read;
        std::string identity;
        // Reads the file directly, because the identity comes back through an argument that the
        // fixture's load does not offer.
        ASSERT_TRUE(ReadIndexFile(str(indexFile()), read, nullptr, &identity));
        std::vector<TIndexFacts> facts;
        for (const TIndexFileItem& item : read) facts.push_back(item.Facts);
        EXPECT_EQ(facts, c.expected);
        EXPECT_EQ(identity, "identity-1");
    }
}

// An index that cannot be read is not known to be bad: it stays for a later run.
TEST_F(IndexFileTest, AFileThatCannotBeReadIsKept)
{
    fwtest::writeFile(indexFile(), kHeader + kCount0 + kTrailer);
    ::chmod(indexFile().c_str(), 0);
    // The content is a valid index and root can read a file even with mode 0, so a plain call by
    // root would load it.
    EXPECT_FALSE(fwtest::boundByPermissions([&] { return storage.Indexes().Load(run.workFolder, TIndexSide::Forward); }));
    EXPECT_FALSE(storage.IndexLoaded(TIndexSide::Forward));
    EXPECT_TRUE(fs::exists(indexFile()));
    ::chmod(indexFile().c_str(), 0600);
}

TEST_F(IndexFileTest, MissingFileLoadsNothingAndDeletesNothing)
{
    EXPECT_FALSE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
    EXPECT_FALSE(storage.IndexLoaded(TIndexSide::Forward));
    // Something other than a file under that name is not read (a FIFO would block) and stays.
    ASSERT_EQ(::mkfifo(indexFile().c_str(), 0600), 0);
    EXPECT_FALSE(storage.Indexes().Load(run.workFolder, TIndexSide::Forward));
    EXPECT_TRUE(fs::is_fifo(indexFile()));
    // The FIFO has to go before the next write to this path: opening one for writing blocks until
    // something reads from it.
    fs::remove(indexFile());

    // A run without a work folder touches no index at all.
    fwtest::writeFile(indexFile(), "junk");
    // The content would count as a bad index and be deleted if it were read, so its survival shows
    // that loading stopped before the file.
    EXPECT_FALSE(storage.Indexes().Load("", TIndexSide::Forward));
    EXPECT_TRUE(fs::exists(indexFile()));
}

TEST_F(IndexFileTest, SaveWritesEveryEntryInListOrderAsHiddenFileInTheRoot)
{
    // Names are set with b before a, and the file must hold them in that order: saving neither
    // sorts nor regroups.
    storage.SetIndexDate("/d/b", TIndexSide::Forward, 45000.5);
    storage.SetIndexDate("/d/a", TIndexSide::Forward, 45355.25);
    storage.Indexes().List(TIndexSide::Forward).Append("/d/unseen", 45000.5);
    // A stale read-only index in the root is replaced and loses that bit.
    fwtest::writeFile(indexFile(), "old");
    fs::permissions(indexFile(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    ASSERT_TRUE(storage.Indexes().Save(run.workFolder, TIndexSide::Forward));
    EXPECT_EQ(fwtest::readFile(indexFile()), kHeader + "\x03\x00\x00\x00"s + record("/d/b", kDate1)
                                                 + record("/d/a", kDate2) + record("/d/unseen", kDate1) + kTrailer);
    EXPECT_EQ(FileHasAttr(str(indexFile()), platform::files::kAttrReadOnly), false);
    EXPECT_FALSE(fs::exists(work / task.GetIndexFileName()));  // the work copy does not remain

    // And it reads back the same.
    TLocalStorage again(task, run);
    // The second storage starts with empty lists, so the three entries can only have come from the
    // saved file.
    ASSERT_TRUE(again.Indexes().Load(run.workFolder, TIndexSide::Forward));
    EXPECT_EQ(again.Indexes().List(TIndexSide::Forward).Count(), 3u);
    EXPECT_EQ(again.Indexes().GetDate("/d/a", TIndexSide::Forward), 45355.25);
}

TEST_F(IndexFileTest, BackwardSideLivesInTheFirstSourceFolder)
{
    task.TaskAction = taSynchronize;
    storage.SetIndexDate(srcRoot() + "x", TIndexSide::Backward, 45000.5);
    ASSERT_TRUE(storage.Indexes().Save(run.workFolder, TIndexSide::Backward));
    EXPECT_TRUE(fs::exists(src / task.GetIndexFileName()));
    EXPECT_FALSE(fs::exists(indexFile()));

    TLocalStorage again(task, run);
    EXPECT_TRUE(again.Indexes().Load(run.workFolder, TIndexSide::Backward));
    // The entry is found by its full path and only on the side that was loaded; the two sides do
    // not share entries.
    EXPECT_NE(again.FindIndexItem(srcRoot() + "x", TIndexSide::Backward), nullptr);
    EXPECT_EQ(again.FindIndexItem(srcRoot() + "x", TIndexSide::Forward), nullptr);
}

TEST_F(IndexFileTest, DisabledIndexIsNeitherReadNorWrittenNorDeleted)
{
    struct Case {
        const char* name;
        void (*set)(TTask&);
    };
    const Case cases[] = {
        {"DisableIndexFiles", [](TTask& t) { t.DisableIndexFiles = true; }},
        {"move", [](TTask& t) { t.TaskAction = taMove; }},
        {"CD/DVD", [](TTask& t) { t.DestType = dstCdDvd; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task for each case keeps one setting from carrying over to the next, so each must
        // disable the index by itself.
        TTask other;
        other.ID = task.ID;
        other.SourceFolders.Add(str(src));
        other.DestLocal = str(dst);
        c.set(other);
        TLocalStorage local(other, run);
        // Loading would delete such content as a bad index and saving would replace it, so the
        // unchanged bytes at the end rule out both.
        fwtest::writeFile(indexFile(), "not an index");
        EXPECT_FALSE(local.IndexEnabled());
        EXPECT_FALSE(local.Indexes().Load(run.workFolder, TIndexSide::Forward));
        EXPECT_TRUE(fs::exists(indexFile()));
        // With the index disabled, setting a date is dropped without an error, which leaves
        // nothing for a later save.
        local.SetIndexDate("/d/a", TIndexSide::Forward, 1);
        EXPECT_EQ(local.Indexes().List(TIndexSide::Forward).Count(), 0u);
        EXPECT_FALSE(local.Indexes().Save(run.workFolder, TIndexSide::Forward));
        EXPECT_EQ(fwtest::readFile(indexFile()), "not an index");
    }
}

TEST_F(IndexFileTest, LookupsMarkSeenAndZeroDatesChangeNothing)
{
    ASSERT_TRUE(load(kHeader + "\x01\x00\x00\x00"s + record("/d/a", kDate1) + kTrailer));
    // A missed look-up answers 0 and must not mark the entry whose name differs only in case.
    EXPECT_EQ(storage.Indexes().GetDate("/d/A", TIndexSide::Forward), 0);  // exact names
    EXPECT_FALSE(storage.Indexes().List(TIndexSide::Forward).begin()->Seen);
    EXPECT_EQ(storage.Indexes().GetDate("/d/a", TIndexSide::Forward), 45000.5);
    EXPECT_TRUE(storage.Indexes().List(TIndexSide::Forward).begin()->Seen);

    // Zero stands for "no date", the same value a missed look-up returns, so no entry may be
    // created for it.
    storage.SetIndexDate("/d/new", TIndexSide::Forward, 0);
    EXPECT_EQ(storage.FindIndexItem("/d/new", TIndexSide::Forward), nullptr);
    // A known name gets its date replaced in place; the count of 1 shows that no second entry was
    // appended.
    storage.SetIndexDate("/d/a", TIndexSide::Forward, 45355.25);
    EXPECT_EQ(storage.Indexes().List(TIndexSide::Forward).Count(), 1u);
    EXPECT_EQ(storage.Indexes().GetDate("/d/a", TIndexSide::Forward), 45355.25);
}

// A run that found the index as it was leaves the stored file alone; any
// entry that came, went or got another date has it written again.
TEST_F(IndexFileTest, ALoadedIndexIsWrittenAgainOnlyWhenItChanged)
{
    struct Case {
        const char* name;
        void (*change)(TLocalStorage&);
        bool written;
        std::vector<std::pair<std::string, double>> after;
    };
    const Case cases[] = {
        {"looked up and dated as before",
         [](TLocalStorage& s) {
             // Goes through the same setter as a real change but with the date already stored, so
             // the setter has to compare values, not just note that it was called.
             s.SetIndexDate("/d/a", TIndexSide::Forward, s.Indexes().GetDate("/d/a", TIndexSide::Forward));
             s.Indexes().GetDate("/d/b", TIndexSide::Forward);
         },
         false,
         {{"/d/a", 45000.5}, {"/d/b", 45355.25}}},
        {"another date", [](TLocalStorage& s) { s.SetIndexDate("/d/b", TIndexSide::Forward, 45000.5); }, true,
         {{"/d/a", 45000.5}, {"/d/b", 45000.5}}},
        {"an entry added", [](TLocalStorage& s) { s.SetIndexDate("/d/c", TIndexSide::Forward, 45355.25); }, true,
         {{"/d/a", 45000.5}, {"/d/b", 45355.25}, {"/d/c", 45355.25}}},
        {"an entry removed",
         [](TLocalStorage& s) { s.Indexes().Remove(*s.FindIndexItem("/d/a", TIndexSide::Forward), TIndexSide::Forward); },
         true,
         {{"/d/b", 45355.25}}},
        {"emptied", [](TLocalStorage& s) { s.Indexes().List(TIndexSide::Forward).Clear(); }, true, {}},
    };
    // Far enough back that any rewrite gives the file a clearly different time; an unchanged time
    // means the file was left alone.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLocalStorage local(task, run);
        fwtest::writeFile(indexFile(), kHeader + "\x02\x00\x00\x00"s + record("/d/a", kDate1) + record("/d/b", kDate2)
                                           + kTrailer);
        fs::last_write_time(indexFile(), old);
        ASSERT_TRUE(local.Indexes().Load(run.workFolder, TIndexSide::Forward));
        c.change(local);
        // Saving reports success even when it finds nothing to write, so the result alone does not
        // tell whether the file was touched.
        ASSERT_TRUE(local.Indexes().Save(run.workFolder, TIndexSide::Forward));
        EXPECT_EQ(fs::last_write_time(indexFile()) != old, c.written);

        TLocalStorage again(task, run);
        // The emptied case must load as well: it leaves a valid index with no records, not a
        // missing file.
        ASSERT_TRUE(again.Indexes().Load(run.workFolder, TIndexSide::Forward));
        std::vector<std::pair<std::string, double>> found;
        for (const TIndexFileItem& item : again.Indexes().List(TIndexSide::Forward))
            found.emplace_back(item.FileName, item.FileDate);
        EXPECT_EQ(found, c.after);
    }
}

TEST(CdDvdStorageTest, StoresNothing)
{
    TTask task;
    task.DestType = dstCdDvd;
    FakeRunContext run;
    TCdDvdStorage storage(task, run);
    std::string temporary = "/tmp/x";
    int error = -5;
    EXPECT_FALSE(storage.ProcessFileForward("/tmp/a"));
    EXPECT_FALSE(storage.StoreSingleArchive(temporary));
    EXPECT_FALSE(storage.SaveFileVersion("/tmp/a", error));
    EXPECT_FALSE(storage.IndexEnabled());
    // The refusals are silent: the run context has recorded no line for any of them.
    EXPECT_TRUE(run.lines.empty());
}

}  // namespace
