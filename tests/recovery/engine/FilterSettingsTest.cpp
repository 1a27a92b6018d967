/*
 * Checks the filter that decides which found objects are hidden, along with its stored form, a
 * 728-byte binary record under the program's Filter key. The storage tests build records by hand,
 * write them to a scoped registry and read them back through Load. The filtering tests set a few
 * options on a fresh FilterSettings and ask IsFilteredOut about one object, with the type database
 * supplying known and ticked types. A threaded test checks that copies stay whole during writes,
 * and the last table exercises WildcardMatch directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/DateTime.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/found/FilterSettings.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace testbytes;
using namespace found_flags;
using platform::registry::RegistryKey;

const std::string kFilterKey = "\\" + std::string(kProgramRegistryKey) + "\\Filter";

// Range limits and creation times are both made with this helper, so the two sides of a comparison
// always share one encoding.
std::uint64_t localTime(int y, int mo, int d, int h, int mi, int s = 0)
{
    return platform::dateTimeToFileTime(platform::encodeDateTime(y, mo, d, h, mi, s));
}

// The defaults describe an ordinary live file: no flags, a positive id and a creation time of 0,
// which the date check treats as unknown. The synthetic item in the table below differs only by
// its negative id.
FoundObject file(std::string name, std::uint16_t flags = 0, std::uint64_t created = 0, std::int32_t id = 10)
{
    FoundObject o;
    o.id = id;
    o.name = std::move(name);
    o.flags = flags;
    o.created = created;
    return o;
}

Bytes defaultRecord()
{
    Bytes record = zeros(728);
    put(record, 8, le32(1));
    put(record, 48, le32(1));
    putUtf16(record, 120, "*");
    // Three 64-bit fields start with all bits set, which is ~0ULL, and not with zero like most of
    // the record.
    for (std::size_t at : {640u, 656u, 672u}) put(record, at, Bytes(8, 0xFF));
    return record;
}

TEST(FilterSettings, DefaultsAndTheFirstStartSave)
{
    fwtest::ScopedRegistry registry;
    FilterSettings filter;
    const auto record = filter.Record();
    EXPECT_EQ(Bytes(record.begin(), record.end()), defaultRecord());
    filter.Load();  // no key yet: the defaults are written
    RegistryKey key;
    // The key is opened read-only and so is not created here; it exists only because Load wrote
    // the defaults.
    ASSERT_TRUE(key.openKeyReadOnly(kFilterKey));
    EXPECT_EQ(key.getDataType(""), platform::registry::REG_BINARY);
    EXPECT_EQ(key.readBinary(""), defaultRecord());
}

// The views filter with a copy taken while the filters sheet may write the
// live record from another thread.
TEST(FilterSettings, CopiesAreWholeAndIndependentWhileAnotherThreadWrites)
{
    fwtest::ScopedRegistry registry;
    FilterSettings live;
    live.SetMask("*.TXT");
    live.SetMaskOn(true);
    const FilterSettings copy = live;
    live.SetMask("*.DOC");
    EXPECT_EQ(copy.Mask(), "*.TXT");
    // The copy still has its mask switched on and set to "*.TXT", so a.doc is hidden although the
    // live mask would now be "*.DOC". A mask check needs no type database, hence the null.
    EXPECT_TRUE(copy.IsFilteredOut(file("a.doc"), nullptr));

    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // The two masks have the same length and differ only in their letters, so a copy taken
        // halfway through a write would show up as a mixture that equals neither.
        for (int i = 0; !stop; ++i) live.SetMask(i % 2 ? "*.TXT" : "*.DOC");
    });
    for (int i = 0; i < 2000; ++i) {
        const FilterSettings snapshot = live;
        const std::string mask = snapshot.Mask();
        // This has to stay an EXPECT: an ASSERT would return from the test while the writer is
        // still joinable, and destroying such a std::thread calls std::terminate.
        EXPECT_TRUE(mask == "*.TXT" || mask == "*.DOC") << mask;
    }
    // The flag must be set before the join, because the writer loops until it sees it.
    stop = true;
    writer.join();

    FilterSettings assigned;
    // Assignment is checked apart from copy construction, and the result is taken through Save and
    // Load to show that the whole record came across.
    assigned = copy;
    ASSERT_TRUE(assigned.Save());
    FilterSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.Mask(), "*.TXT");
}

TEST(FilterSettings, LoadTakesOnlyWholeBinaryRecords)
{
    fwtest::ScopedRegistry registry;
    Bytes stored = defaultRecord();
    put(stored, 20, le32(1));  // deleted only
    Bytes other = defaultRecord();
    put(other, 52, le32(1));  // mask on
    {
        RegistryKey key;
        ASSERT_TRUE(key.openKey(kFilterKey, true));
        // One whole record is stored beside two values that must not count as records: one is a
        // byte short of 728, the other has the full length but type REG_SZ.
        ASSERT_TRUE(key.writeBinary("", stored.data(), stored.size()));
        ASSERT_TRUE(key.writeBinary("short", stored.data(), 727));
        ASSERT_TRUE(key.writeValue("text", platform::registry::REG_SZ, stored));
    }
    FilterSettings filter;
    filter.Load();
    EXPECT_TRUE(filter.DeletedOnly());
    {
        RegistryKey key;
        ASSERT_TRUE(key.openKey(kFilterKey, false));
        ASSERT_TRUE(key.writeBinary("later", other.data(), other.size()));
    }
    FilterSettings later;
    later.Load();
    // DeletedOnly is off again because the later record replaces the earlier one completely; the
    // settings of the two are not merged.
    EXPECT_FALSE(later.DeletedOnly());  // the last whole record wins
    EXPECT_TRUE(later.MaskOn());

    // A mask that fills its field without a terminator is cut at 255 characters.
    Bytes full = defaultRecord();
    // The 256 characters take 512 bytes, offsets 120 to 631, so the mask field is filled to its
    // last unit.
    putUtf16(full, 120, std::string(256, 'm'));
    {
        RegistryKey key;
        ASSERT_TRUE(key.openKey(kFilterKey, false));
        // The name "zz" is written last and also sorts after "later", so this record comes last in
        // either order.
        ASSERT_TRUE(key.writeBinary("zz", full.data(), full.size()));
    }
    FilterSettings cut;
    cut.Load();
    EXPECT_EQ(cut.Mask(), std::string(255, 'm'));
    // Another Save and Load must leave the mask at 255 characters and not shorten it again.
    cut.Save();
    FilterSettings again;
    again.Load();
    EXPECT_EQ(again.Mask(), std::string(255, 'm'));
}

TEST(FilterSettings, HidesAsItsSettingsSay)
{
    fwtest::ScopedRegistry registry;
    CFileTypeDB types;
    types.LoadFileTypes();
    CFileType* zip = types.FindById(300);
    // The table needs one ticked type and one that is known but not ticked. ZIP is ticked here and
    // PDF is left alone, so a.zip passes the ticked types filter and a.pdf does not.
    types.Edit([&] { zip->SetPassFilter(true); });

    const std::uint64_t noon = localTime(2020, 6, 15, 12, 0);
    // The flag says whether the object is hidden, so true means that it fails the filter. Masks
    // compare case, which is why "*.doc" hides report.DOC. Folders and unnamed objects pass the
    // mask, and a folder also passes the ticked types even when its name ends in .pdf.
    struct Case {
        const char* what;
        std::function<void(FilterSettings&)> set;
        FoundObject object;
        bool hidden;
    } cases[] = {
        {"nothing on", [](FilterSettings&) {}, file("a.bin", 0, noon), false},
        {"deleted only: live file", [](FilterSettings& f) { f.SetDeletedOnly(true); }, file("a.bin"), true},
        {"deleted only: deleted file", [](FilterSettings& f) { f.SetDeletedOnly(true); }, file("a.bin", kDeleted), false},
        {"deleted only: folder leading to deleted", [](FilterSettings& f) { f.SetDeletedOnly(true); },
         file("d", kFolder | kLeadsToDeleted), false},
        {"deleted only: synthetic item", [](FilterSettings& f) { f.SetDeletedOnly(true); }, file("v", 0, 0, -31),
         false},
        {"mask *.doc: report.DOC", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("*.doc"); },
         file("report.DOC"), true},
        {"mask *.doc: a.doc", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("*.doc"); }, file("a.doc"), false},
        {"mask ?.txt: a.txt", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("?.txt"); }, file("a.txt"), false},
        {"mask ?.txt: é.txt", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("?.txt"); }, file("é.txt"), false},
        {"mask ?.txt: ab.txt", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("?.txt"); }, file("ab.txt"), true},
        {"mask: folders pass", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("?.txt"); }, file("dir", kFolder),
         false},
        {"mask: unnamed pass", [](FilterSettings& f) { f.SetMaskOn(true); f.SetMask("?.txt"); }, file(""), false},
        {"date: inside",
         [](FilterSettings& f) {
             f.SetDateCheckOn(true);
             f.SetRangeStart(localTime(2020, 1, 1, 0, 0));
             f.SetRangeEnd(localTime(2020, 12, 31, 0, 0));
         },
         file("a", 0, noon), false},
        {"date: before",
         [](FilterSettings& f) {
             // Only the start is set. The end keeps its default, which sets no limit, so the
             // object is hidden purely for being older than 2021.
             f.SetDateCheckOn(true);
             f.SetRangeStart(localTime(2021, 1, 1, 0, 0));
         },
         file("a", 0, noon), true},
        {"date: no creation time", [](FilterSettings& f) { f.SetDateCheckOn(true); f.SetRangeStart(~0ULL - 1); },
         file("a", 0, 0), false},
        {"date: default end has no end", [](FilterSettings& f) { f.SetDateCheckOn(true); },
         file("a", 0, ~0ULL - 5), false},
        {"time of day: inside on another day",
         [](FilterSettings& f) {
             // Only the clock part of the limits counts here: noon lies between 08:00 and 17:00
             // although the limits carry dates in 2001 and 2030.
             f.SetTimeCheckOn(true);
             f.SetRangeStart(localTime(2001, 2, 3, 8, 0));
             f.SetRangeEnd(localTime(2030, 9, 9, 17, 0));
         },
         file("a", 0, noon), false},
        {"time of day: after the end",
         [](FilterSettings& f) {
             f.SetTimeCheckOn(true);
             f.SetRangeStart(localTime(2001, 2, 3, 8, 0));
             // Noon is one second past this end, so the case checks that seconds take part in the
             // comparison.
             f.SetRangeEnd(localTime(2001, 2, 3, 11, 59, 59));
         },
         file("a", 0, noon), true},
        {"time of day: before the start, end unset",
         [](FilterSettings& f) {
             f.SetTimeCheckOn(true);
             // The start is one second after noon, and it must hide the object even though no end
             // was set.
             f.SetRangeStart(localTime(2030, 1, 1, 12, 0, 1));
         },
         file("a", 0, noon), true},
        {"time of day: winter time compared as local",
         [](FilterSettings& f) {
             f.SetTimeCheckOn(true);
             // Each time is compared by its own local clock. In a zone one hour ahead of UTC in
             // winter and two in summer, this window is 09:30 to 10:30 UTC while noon in January
             // is 11:00 UTC, so comparing UTC clock times would wrongly hide the file.
             f.SetRangeStart(localTime(2020, 6, 1, 11, 30));
             f.SetRangeEnd(localTime(2020, 6, 1, 12, 30));
         },
         file("a", 0, localTime(2020, 1, 15, 12, 0)), false},
        {"known types: unknown", [](FilterSettings& f) { f.SetTypeChoice(FilterTypeChoice::KnownTypes); },
         file("a.unknownext"), true},
        {"known types: known", [](FilterSettings& f) { f.SetTypeChoice(FilterTypeChoice::KnownTypes); },
         file("a.pdf"), false},
        {"ticked types: not ticked", [](FilterSettings& f) { f.SetTypeChoice(FilterTypeChoice::TickedTypes); },
         file("a.pdf"), true},
        {"ticked types: ticked", [](FilterSettings& f) { f.SetTypeChoice(FilterTypeChoice::TickedTypes); },
         file("a.zip"), false},
        {"ticked types: folders pass", [](FilterSettings& f) { f.SetTypeChoice(FilterTypeChoice::TickedTypes); },
         file("x.pdf", kFolder), false},
    };
    for (auto& c : cases) {
        // Every case starts from the defaults, so no setting carries over from the one before.
        FilterSettings filter;
        c.set(filter);
        EXPECT_EQ(filter.IsFilteredOut(c.object, &types), c.hidden) << c.what;
    }
}

TEST(WildcardMatch, Table)
{
    // The mask must cover the whole name, so an empty mask matches only an empty name and "a*b*c"
    // rejects a trailing Z. A "?" takes one character and not one byte, brackets are plain text,
    // and the byte 0xFF, which is not valid UTF-8, still matches itself. The names of 20,000
    // letters would make a matcher that retries every star position run for a very long time.
    struct Case {
        const char* mask;
        std::string name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"?", "", false},
        {"?", "é", true},
        {"??", "é", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"*.txt", "notes.txt.bak", false},
        {"*.TXT", "notes.txt", false},
        {"*a*a*a*a*b", std::string(20000, 'a'), false},
        {"*a*a*a*a*b", std::string(20000, 'a') + "b", true},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"*\xFF", "x\xFF", true},
    };
    // The failure text gives the length of the name instead of the name, since some are 20,000
    // characters long.
    for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.mask, c.name), c.match) << c.mask << " / " << c.name.size();
}

}  // namespace
}  // namespace recovery
