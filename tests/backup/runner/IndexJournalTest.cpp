/*
 * Checks that a change journal, written in one process and read back by replay, alters an index
 * list exactly as far as its records can be believed. Writer appends a part under a given boot and
 * owner, a case may then damage the bytes, and replay() runs the journal over a list of two known
 * entries. The outcome depends on the boot that wrote a part, on checkpoints, on the owner and on
 * a scripted Disk standing for the file system. The table covers which records count; the later
 * tests cover the result's counters, journals of an earlier index, and the stored form of a set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <zlib.h>

#include "backup/runner/index/IndexJournal.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// Replays here are told they run under kThisBoot, so a part written under kOtherBoot is one whose
// records need a checkpoint or the disk to confirm them.
constexpr char kThisBoot[] = "this-boot";
constexpr char kOtherBoot[] = "an-earlier-boot";
// Both fields must match for a journal to be taken; the cases change one at a time to get a
// refusal.
const TJournalOwner kOwner{"task", "forward 1:2 3 4.5"};

// The list as name -> date, facts' size.
using Entries = std::map<std::string, std::pair<double, std::int64_t>>;

// The map ignores list order, so comparisons do too. Were a name listed twice, the later item
// would win.
Entries entriesOf(const TIndexList& list)
{
    Entries entries;
    for (const TIndexFileItem& item : list) entries[std::string(item.FileName)] = {item.FileDate, item.Facts.SourceSize};
    return entries;
}

// Writes one part of a journal (appending to what is there), as a run does.
class Writer {
public:
    // O_APPEND lets a second Writer on the same file add another part after the first. The cases
    // use a temporary Writer, which ends with its statement, so the journal is finished before the
    // next line cuts or edits the file.
    Writer(const fs::path& file, const std::string& boot, const TJournalOwner& owner = kOwner)
        : journal_(platform::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)), boot,
                   owner)
    {
    }
    // An intent of the entry, proved by the file `placed` of that size,
    // whose whole copy lies under `temporary` until it takes that name.
    Writer& intend(const std::string& name, double date, std::int64_t size, const std::string& placed,
                   const std::string& temporary = {})
    {
        // The list is only scratch space to build one item in; the reference taken below is used
        // before the next Clear.
        list_.Clear();
        TIndexFileItem& item = list_.Append(name, date);
        list_.SetFacts(item, {size, 7, -1});
        // EXPECT rather than ASSERT, since ASSERT returns nothing and cannot stand in a method
        // that returns a value. The entry and the placed file get the same facts here.
        EXPECT_TRUE(journal_.NoteIntent(item, placed, {size, 7, -1}, temporary));
        return *this;
    }
    // The copy of the entry's intent took its name.
    Writer& placed(const std::string& name)
    {
        EXPECT_TRUE(journal_.NotePlaced(name));
        return *this;
    }
    Writer& withdraw(const std::string& name)
    {
        EXPECT_TRUE(journal_.NoteWithdrawn(name));
        return *this;
    }
    // Drops what was noted since the last checkpoint, even what the disk would confirm.
    Writer& voidUnconfirmed()
    {
        EXPECT_TRUE(journal_.Void());
        return *this;
    }
    // Notes a finished change: in a part of this boot it counts without a look at the disk. The
    // facts' 7 matches the one replay() gives its starting entries.
    Writer& set(const std::string& name, double date, std::int64_t size)
    {
        list_.Clear();
        TIndexFileItem& item = list_.Append(name, date);
        list_.SetFacts(item, {size, 7, -1});
        EXPECT_TRUE(journal_.Note(item));
        return *this;
    }
    Writer& remove(const std::string& name)
    {
        EXPECT_TRUE(journal_.NoteRemoved(name));
        return *this;
    }
    // What precedes a checkpoint counts even when another boot wrote it.
    Writer& checkpoint()
    {
        EXPECT_TRUE(journal_.Checkpoint());
        return *this;
    }

private:
    TIndexJournal journal_;
    TIndexList list_;
};

// What the disk holds, as a replay looks at it: the names of files there
// as recorded.
struct Disk {
    std::set<std::string> found;
    // The result refers to this Disk, which must outlive it. A temporary Disk is enough when the
    // look is used within the same full expression.
    TJournalLook look() const
    {
        // One function answers two questions. With facts it tells whether the file is there,
        // without facts whether the name is free. With found = {"b"}, "b" with facts gives true,
        // "b" without gives false, and "a" without gives true. The facts' values are not compared.
        return {[this](std::string_view path, const TIndexFacts* facts) {
            return facts ? found.contains(std::string(path)) : !found.contains(std::string(path));
        }};
    }
};

// Starts from the same two entries each time, so a case's expected list is kUntouched plus its
// changes. The whole result is overwritten, so one variable can serve several replays.
Entries replay(const fs::path& file, TJournalReplay* result = nullptr, const Disk& disk = {})
{
    TIndexList list;
    // With the time the Writer records, so that a record can match an entry whole.
    for (const char* name : {"kept.txt", "gone.txt"}) list.SetFacts(list.Append(name, 1.0), {-1, 7, -1});
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const TJournalReplay replayed = TIndexJournal::Replay(fd.get(), list, kThisBoot, kOwner, disk.look());
    if (result) *result = replayed;
    return entriesOf(list);
}

// An empty disk is not neutral: it refutes an unconfirmed set but confirms an unconfirmed removal.
// Cases where another boot's removal must not count therefore list gone.txt as found.
struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    Entries after;  // the list of kept.txt and gone.txt once the journal is taken in
    Disk disk = {};
};

const Entries kUntouched = {{"kept.txt", {1.0, -1}}, {"gone.txt", {1.0, -1}}};

// Takes the entries by value, so kUntouched stays as it is. Removals come last: a name both
// changed and removed ends up absent.
Entries with(Entries entries, const Entries& changes, const std::vector<std::string>& removed = {})
{
    for (const auto& [name, value] : changes) entries[name] = value;
    for (const std::string& name : removed) entries.erase(name);
    return entries;
}

// Takes bytes off the end. They must not exceed the file's size, as the unsigned subtraction would
// wrap.
void cut(const fs::path& file, std::uintmax_t bytes)
{
    fs::resize_file(file, fs::file_size(file) - bytes);
}

// Built during static initialisation from kUntouched, so it must stay below it in this file.
const std::vector<Case> kCases = {
    {"this boot counts whole, in order",
     [](const fs::path& f) { Writer(f, kThisBoot).set("new.txt", 2, 10).set("kept.txt", 3, 20).remove("gone.txt").set("new.txt", 4, 11); },
     with(kUntouched, {{"new.txt", {4, 11}}, {"kept.txt", {3, 20}}}, {"gone.txt"})},
    {"another boot's counts up to its last checkpoint",
     [](const fs::path& f) { Writer(f, kOtherBoot).set("new.txt", 2, 10).checkpoint().remove("gone.txt").set("late.txt", 5, 1); },
     with(kUntouched, {{"new.txt", {2, 10}}}), Disk{.found = {"gone.txt"}}},
    {"another boot's without a checkpoint counts not at all",
     [](const fs::path& f) { Writer(f, kOtherBoot).set("new.txt", 2, 10).remove("gone.txt"); }, kUntouched,
     Disk{.found = {"gone.txt"}}},
    {"a later part drops what an earlier boot left unconfirmed",
     [](const fs::path& f) {
         // a.txt is covered by the checkpoint; b.txt is not, and the empty disk does not show it.
         Writer(f, kOtherBoot).set("a.txt", 2, 1).checkpoint().set("b.txt", 2, 2);
         Writer(f, kThisBoot).set("c.txt", 3, 3);
     },
     with(kUntouched, {{"a.txt", {2, 1}}, {"c.txt", {3, 3}}})},
    {"a torn last record ends the reading",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1).set("b.txt", 2, 2);
         // A record ends in a four-byte checksum, so one byte of it is left for b.txt.
         cut(f, 3);
     },
     with(kUntouched, {{"a.txt", {2, 1}}})},
    {"a part whose boot record is damaged counts as another boot's",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1);
         // The size so far is the offset at which the second part will begin.
         const auto before = fs::file_size(f);
         Writer(f, kThisBoot).set("b.txt", 2, 2).set("c.txt", 2, 3);
         std::string bytes = fwtest::readFile(f);
         // The part can no longer show that it is of this boot, so its records need the disk:
         // c.txt is found there and counts, b.txt is not and drops out.
         bytes[before + 12] ^= 0x20;  // inside the second part's boot record
         fwtest::writeFile(f, bytes);
     },
     with(kUntouched, {{"a.txt", {2, 1}}, {"c.txt", {2, 3}}}), Disk{.found = {"c.txt"}}},
    {"a damaged record is passed over",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1).set("b.txt", 2, 2).set("c.txt", 2, 3).remove("gone.txt");
         std::string bytes = fwtest::readFile(f);
         // Turns the name into "B.txt" without touching the checksum. Neither spelling may reach
         // the list, and the records after it must still be read.
         bytes[bytes.find("b.txt")] ^= 0x20;
         fwtest::writeFile(f, bytes);
     },
     with(kUntouched, {{"a.txt", {2, 1}}, {"c.txt", {2, 3}}}, {"gone.txt"})},
    {"junk between records is passed over",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1);
         // The first 14 bytes are framed like a record: length 5, type S, "junk!" and four dots
         // where the checksum belongs. The length is passed explicitly because the literal holds
         // zero bytes. The run of J has no frame at all.
         fwtest::writeFile(f, fwtest::readFile(f) + std::string("\x05\0\0\0Sjunk!....", 14) + std::string(300, 'J'));
         Writer(f, kThisBoot).set("b.txt", 2, 2);
     },
     with(kUntouched, {{"a.txt", {2, 1}}, {"b.txt", {2, 2}}})},
    {"another boot's unconfirmed records count where the disk shows them",
     [](const fs::path& f) { Writer(f, kOtherBoot).set("there.txt", 2, 10).set("lost.txt", 2, 11).remove("gone.txt"); },
     with(kUntouched, {{"there.txt", {2, 10}}}, {"gone.txt"}), Disk{.found = {"there.txt", "kept.txt"}}},
    {"a void drops what was noted since the last checkpoint",
     [](const fs::path& f) {
         // The disk would bear out both later records, b.txt being there and gone.txt not, yet
         // neither counts after the void.
         Writer(f, kThisBoot).set("a.txt", 2, 1).checkpoint().set("b.txt", 2, 2).remove("gone.txt").voidUnconfirmed();
     },
     with(kUntouched, {{"a.txt", {2, 1}}}), Disk{.found = {"b.txt"}}},
    {"an intent counts where its copy is found as it says",
     [](const fs::path& f) {
         // No temporary name is given, so the placed file alone can prove these intents.
         Writer(f, kThisBoot).intend("/src/a.txt", 2, 1, "/dst/a.txt").intend("/src/b.txt", 2, 2, "/dst/b.txt");
     },
     with(kUntouched, {{"/src/a.txt", {2, 1}}}), Disk{.found = {"/dst/a.txt"}}},
    {"an intent whose copy took its name counts though the copy is gone since",
     [](const fs::path& f) {
         Writer(f, kThisBoot)
             .intend("/src/a.txt", 2, 1, "/dst/a.txt")
             .placed("/src/a.txt")
             .intend("/src/b.txt", 2, 2, "/dst/b.txt");
     },
     with(kUntouched, {{"/src/a.txt", {2, 1}}})},
    // A copy deleted since: only its temporary name, gone or there, tells
    // whether it took its own.
    {"an intent whose temporary copy is gone counts, one whose temporary copy is there does not",
     [](const fs::path& f) {
         Writer(f, kThisBoot)
             .intend("/src/a.txt", 2, 1, "/dst/a.txt", "/dst/.a.txt.~1")
             .intend("/src/b.txt", 2, 2, "/dst/b.txt", "/dst/.b.txt.~2");
     },
     with(kUntouched, {{"/src/a.txt", {2, 1}}}), Disk{.found = {"/dst/.b.txt.~2"}}},
    {"an intent of another boot counts only where its copy is found",
     [](const fs::path& f) {
         // The placed note and the missing temporary copy would settle a.txt on this boot. Across
         // boots, without a checkpoint, they do not; b.txt counts because its copy is found.
         Writer(f, kOtherBoot)
             .intend("/src/a.txt", 2, 1, "/dst/a.txt", "/dst/.a.txt.~1")
             .placed("/src/a.txt")
             .intend("/src/b.txt", 2, 2, "/dst/b.txt");
     },
     with(kUntouched, {{"/src/b.txt", {2, 2}}}), Disk{.found = {"/dst/b.txt"}}},
    {"an intent settled by a later record or withdrawn",
     [](const fs::path& f) {
         // Both copies are on the disk, so the intents would count if still open. The later set
         // wins with 3 and 5, and the withdrawal leaves b.txt out.
         Writer(f, kThisBoot)
             .intend("a.txt", 2, 1, "/dst/a.txt")
             .set("a.txt", 3, 5)
             .intend("b.txt", 2, 2, "/dst/b.txt")
             .withdraw("b.txt");
     },
     with(kUntouched, {{"a.txt", {3, 5}}}), Disk{.found = {"/dst/a.txt", "/dst/b.txt"}}},
    {"another task's journal is taken not at all",
     [](const fs::path& f) { Writer(f, kThisBoot, {"another task", kOwner.index}).set("a.txt", 2, 1).remove("gone.txt"); },
     kUntouched},
    {"a journal of the index as it was before is taken not at all",
     [](const fs::path& f) { Writer(f, kThisBoot, {kOwner.task, "forward none"}).set("a.txt", 2, 1); }, kUntouched},
    {"a size past any name ends the reading",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1);
         // Read as a little-endian length, the four bytes give 2147483647, far more than the file
         // holds.
         fwtest::writeFile(f, fwtest::readFile(f) + std::string("\xff\xff\xff\x7fS", 5));
     },
     with(kUntouched, {{"a.txt", {2, 1}}})},
    {"a file that is no journal says nothing",
     [](const fs::path& f) { fwtest::writeFile(f, "IndexFileStart\x1b and more"); }, kUntouched},
    {"an empty file says nothing", [](const fs::path& f) { fwtest::writeFile(f, ""); }, kUntouched},
};

TEST(IndexJournalTest, ReplayTakesWhatCountsAndPassesOverDamage)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, since Writer appends and would otherwise add to the previous
        // case's journal.
        fwtest::TempDir dir;
        const fs::path file = dir / "task.idx.journal";
        c.write(file);
        EXPECT_EQ(replay(file, nullptr, c.disk), c.after);
    }
}

TEST(IndexJournalTest, ReplayCountsWhatItTookAndWhatItCouldNot)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "task.idx.journal";
    // The set and the removal make two taken; the checkpoint itself is not counted.
    Writer(file, kThisBoot).set("a.txt", 2, 1).remove("gone.txt").checkpoint();
    TJournalReplay result;
    replay(file, &result);
    EXPECT_EQ(result.taken, 2u);
    EXPECT_EQ(result.damagedBytes, 0u);
    EXPECT_FALSE(result.foreign);

    Writer(file, kOtherBoot).set("b.txt", 2, 2).set("c.txt", 2, 3);
    std::string bytes = fwtest::readFile(file);
    bytes[bytes.find("b.txt")] ^= 0x20;
    fwtest::writeFile(file, bytes);
    replay(file, &result);
    EXPECT_EQ(result.taken, 2u);
    EXPECT_EQ(result.unconfirmed, 1u) << "c.txt, not on the disk";
    // The whole damaged frame counts, 82 bytes: length, type, four bytes before the name, the
    // name's five, two blocks of 32 and the checksum.
    EXPECT_EQ(result.damagedBytes, 4u + 1 + 4 + 5 + 32 + 32 + 4);

    Writer(dir / "other.journal", kThisBoot, {"another task", kOwner.index}).set("a.txt", 2, 1);
    replay(dir / "other.journal", &result);
    EXPECT_TRUE(result.foreign);
    EXPECT_FALSE(result.superseded);
    EXPECT_EQ(result.taken, 0u);

    // Cut short: inside its last record, to its header, to nothing. Every
    // journal is begun with its first part's start in one write.
    const fs::path cutFile = dir / "cut.journal";
    Writer(cutFile, kThisBoot).set("a.txt", 2, 1).set("b.txt", 2, 2);
    cut(cutFile, 3);
    replay(cutFile, &result);
    EXPECT_EQ(result.taken, 1u);
    // 79 bytes of the torn record remain. A torn tail is told in cutBytes, while the cut flag is
    // for a file too short to hold the journal's start.
    EXPECT_EQ(result.cutBytes, 4u + 1 + 4 + 5 + 32 + 32 + 4 - 3);
    EXPECT_FALSE(result.cut);
    // The larger size goes first: growing the file again from nothing would fill it with zeros
    // instead of leaving the start of the journal.
    for (const std::uintmax_t kept : {std::uintmax_t{13}, std::uintmax_t{0}}) {
        fs::resize_file(cutFile, kept);
        replay(cutFile, &result);
        EXPECT_TRUE(result.cut) << kept << " bytes";
        EXPECT_EQ(result.taken, 0u);
    }
}

// A journal of the task's index as it was before: superseded where the list
// (the index saved since) already holds what it says, foreign otherwise;
// taken in neither case. Another task's stays foreign whatever it holds.
TEST(IndexJournalTest, AJournalOfTheIndexBeforeIsHeldAgainstTheList)
{
    // Same task, another index string: the one difference that makes a journal eligible to be
    // superseded.
    const TJournalOwner before{kOwner.task, "forward 1:2 0 1.0"};
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        bool superseded;
    };
    const std::vector<Case> cases = {
        {"all held, the last change of a name counting",
         [&](const fs::path& f) {
             // The first set disagrees with the list, the second restores what it holds, and
             // new.txt is absent from the list as the removal says.
             Writer(f, kThisBoot, before).set("kept.txt", 5, 3).set("kept.txt", 1, -1).remove("new.txt");
         },
         true},
        {"of the first run, all held",
         [&](const fs::path& f) { Writer(f, kThisBoot, {kOwner.task, "forward"}).set("gone.txt", 1, -1); }, true},
        {"held once what another boot left unconfirmed is not taken",
         [&](const fs::path& f) {
             // lost.txt has no checkpoint after it and is not on the disk, so it is dropped before
             // the comparison and cannot spoil it.
             Writer(f, kOtherBoot, before).set("gone.txt", 1, -1).checkpoint().set("lost.txt", 2, 1);
         },
         true},
        {"an entry the list lacks", [&](const fs::path& f) { Writer(f, kThisBoot, before).set("new.txt", 2, 1); },
         false},
        {"another date", [&](const fs::path& f) { Writer(f, kThisBoot, before).set("kept.txt", 2, -1); }, false},
        {"another size", [&](const fs::path& f) { Writer(f, kThisBoot, before).set("kept.txt", 1, 5); }, false},
        {"an entry the list still has removed",
         [&](const fs::path& f) { Writer(f, kThisBoot, before).remove("gone.txt"); }, false},
        {"an intent whose copy took its name, not in the list",
         [&](const fs::path& f) {
             Writer(f, kThisBoot, before).intend("new.txt", 2, 1, "/dst/new.txt").placed("new.txt");
         },
         false},
        {"a later part of another index",
         [&](const fs::path& f) {
             Writer(f, kThisBoot, before).set("kept.txt", 1, -1);
             // What this part says is held too; its differing index string alone prevents
             // superseded.
             Writer(f, kThisBoot, {kOwner.task, "forward 1:3 0 1.0"}).set("kept.txt", 1, -1);
         },
         false},
        {"another task's, all held",
         [&](const fs::path& f) { Writer(f, kThisBoot, {"another task", "forward"}).set("kept.txt", 1, -1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        const fs::path file = dir / "task.idx.journal";
        c.write(file);
        TJournalReplay result;
        EXPECT_EQ(replay(file, &result), kUntouched);
        EXPECT_EQ(result.superseded, c.superseded);
        // For these journals exactly one of the two flags is set.
        EXPECT_EQ(result.foreign, !c.superseded);
        EXPECT_EQ(result.taken, 0u);
    }
}

}  // namespace

// A set's change time, inode and what its file's last carry replaced come
// back from the journal; a set written before those were kept (its facts
// alone) still reads, with its facts.
TEST(IndexJournalTest, ASetKeepsItsStampsAndOlderSetsReadWithout)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "task.idx.journal";
    TIndexFacts stamped{5, 7, -1};
    // Odd and beyond 2^53, so a detour through a double would change it and fail the comparison.
    stamped.ChangeTime = 1'700'000'100'987'654'321;
    stamped.Inode = 42;
    stamped.ReplacedSize = 4;
    stamped.ReplacedTime = 6;
    {
        // The inner scope ends the journal before the file is read back.
        TIndexJournal journal(platform::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
                              kThisBoot, kOwner);
        TIndexList list;
        TIndexFileItem& item = list.Append("new.txt", 2);
        list.SetFacts(item, stamped);
        ASSERT_TRUE(journal.Note(item));
    }
    // Starts from an empty list, so the facts can come from the journal alone. They are copied
    // into the optional before the list goes, and a missing entry gives nullopt, which fails the
    // comparison instead of dereferencing null.
    const auto replayedFacts = [&] {
        TIndexList list;
        const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        TIndexJournal::Replay(fd.get(), list, kThisBoot, kOwner, Disk{}.look());
        const TIndexFileItem* item = list.Find("new.txt");
        return item ? std::optional(item->Facts) : std::nullopt;
    };
    EXPECT_EQ(replayedFacts(), stamped);

    // The same record without its stamps, framed as an older program framed it.
    std::string bytes = fwtest::readFile(file);
    const std::size_t name = bytes.find("new.txt");
    ASSERT_NE(name, std::string::npos);
    // The name is preceded by four bytes of payload, and those by the five of length and type.
    const std::size_t frame = name - 4 - 5;
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + frame, 4);
    const char type = bytes[frame + 4];
    // The stored length covers the payload alone, without type and checksum. The stamps are its
    // last 32 bytes, so for "new.txt" 75 becomes 43.
    const std::string payload = bytes.substr(name - 4, size - 32);
    // The checksum runs over the type and then the payload, the first result seeding the second
    // call. The length is not part of it.
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(&type), 1);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    const auto le32 = [](std::uint32_t value) {
        std::string out(4, '\0');
        std::memcpy(out.data(), &value, 4);
        return out;
    };
    // Length and checksum are both made anew, or the record would be passed over as damaged. The
    // tail resumes after the old payload and its four checksum bytes, using the old size.
    bytes = bytes.substr(0, frame) + le32(static_cast<std::uint32_t>(payload.size())) + type + payload
            + le32(static_cast<std::uint32_t>(crc)) + bytes.substr(name - 4 + size + 4);
    fwtest::writeFile(file, bytes);
    EXPECT_EQ(replayedFacts(), (TIndexFacts{5, 7, -1}));
}
