#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "backup/runner/IndexJournal.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

constexpr char kThisBoot[] = "this-boot";
constexpr char kOtherBoot[] = "an-earlier-boot";

// The list as name -> date, facts' size.
using Entries = std::map<std::string, std::pair<double, std::int64_t>>;

Entries entriesOf(const TIndexList& list)
{
    Entries entries;
    for (const TIndexFileItem& item : list) entries[std::string(item.FileName)] = {item.FileDate, item.Facts.SourceSize};
    return entries;
}

// Writes one part of a journal (appending to what is there), as a run does.
class Writer {
public:
    Writer(const fs::path& file, const std::string& boot)
        : journal_(platform::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)), boot)
    {
    }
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
    Writer& checkpoint()
    {
        EXPECT_TRUE(journal_.Checkpoint());
        return *this;
    }

private:
    TIndexJournal journal_;
    TIndexList list_;
};

Entries replay(const fs::path& file, std::size_t* taken = nullptr)
{
    TIndexList list;
    list.Append("kept.txt", 1.0);
    list.Append("gone.txt", 1.0);
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const std::size_t count = TIndexJournal::Replay(fd.get(), list, kThisBoot);
    if (taken) *taken = count;
    return entriesOf(list);
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    Entries after;  // the list of kept.txt and gone.txt once the journal is taken in
};

const Entries kUntouched = {{"kept.txt", {1.0, -1}}, {"gone.txt", {1.0, -1}}};

Entries with(Entries entries, const Entries& changes, const std::vector<std::string>& removed = {})
{
    for (const auto& [name, value] : changes) entries[name] = value;
    for (const std::string& name : removed) entries.erase(name);
    return entries;
}

void cut(const fs::path& file, std::uintmax_t bytes)
{
    fs::resize_file(file, fs::file_size(file) - bytes);
}

const std::vector<Case> kCases = {
    {"this boot counts whole, in order",
     [](const fs::path& f) { Writer(f, kThisBoot).set("new.txt", 2, 10).set("kept.txt", 3, 20).remove("gone.txt").set("new.txt", 4, 11); },
     with(kUntouched, {{"new.txt", {4, 11}}, {"kept.txt", {3, 20}}}, {"gone.txt"})},
    {"another boot's counts up to its last checkpoint",
     [](const fs::path& f) { Writer(f, kOtherBoot).set("new.txt", 2, 10).checkpoint().remove("gone.txt").set("late.txt", 5, 1); },
     with(kUntouched, {{"new.txt", {2, 10}}})},
    {"another boot's without a checkpoint counts not at all",
     [](const fs::path& f) { Writer(f, kOtherBoot).set("new.txt", 2, 10).remove("gone.txt"); }, kUntouched},
    {"a later part drops what an earlier boot left unconfirmed",
     [](const fs::path& f) {
         Writer(f, kOtherBoot).set("a.txt", 2, 1).checkpoint().set("b.txt", 2, 2);
         Writer(f, kThisBoot).set("c.txt", 3, 3);
     },
     with(kUntouched, {{"a.txt", {2, 1}}, {"c.txt", {3, 3}}})},
    {"a torn last record ends the reading",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1).set("b.txt", 2, 2);
         cut(f, 3);
     },
     with(kUntouched, {{"a.txt", {2, 1}}})},
    {"a damaged record ends the reading",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1);
         const auto before = fs::file_size(f);
         Writer(f, kThisBoot).set("b.txt", 2, 2).set("c.txt", 2, 3);
         std::string bytes = fwtest::readFile(f);
         bytes[before + 12] ^= 0x20;  // inside the second part's boot record
         fwtest::writeFile(f, bytes);
     },
     with(kUntouched, {{"a.txt", {2, 1}}})},
    {"a size past any name ends the reading",
     [](const fs::path& f) {
         Writer(f, kThisBoot).set("a.txt", 2, 1);
         fwtest::writeFile(f, fwtest::readFile(f) + std::string("\xff\xff\xff\x7fS", 5));
     },
     with(kUntouched, {{"a.txt", {2, 1}}})},
    {"a file that is no journal says nothing",
     [](const fs::path& f) { fwtest::writeFile(f, "IndexFileStart\x1b and more"); }, kUntouched},
    {"an empty file says nothing", [](const fs::path& f) { fwtest::writeFile(f, ""); }, kUntouched},
};

TEST(IndexJournalTest, ReplayTakesWhatCountsAndStopsAtDamage)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        const fs::path file = dir / "task.idx.journal";
        c.write(file);
        EXPECT_EQ(replay(file), c.after);
    }
}

TEST(IndexJournalTest, ReplayCountsTheChangesTaken)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "task.idx.journal";
    Writer(file, kThisBoot).set("a.txt", 2, 1).remove("gone.txt").checkpoint();
    std::size_t taken = 0;
    replay(file, &taken);
    EXPECT_EQ(taken, 2u);
}

}  // namespace
