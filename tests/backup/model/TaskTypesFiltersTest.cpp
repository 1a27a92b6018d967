/*
 * Checks how task filters are built, stored in the registry, matched against directory entries and
 * described in words. Small builders make entries and filters that differ from a common default in
 * one respect, and listOf turns them into the list under test. Tables of cases then run through
 * IsIncluded, where the first matching filter decides and an unmatched entry passes only if it is
 * a folder. The last test repeats this on a real folder, listed with just the attributes that the
 * filters ask for.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/SafeRegistry.h"
#include "platform/core/LocaleText.h"
#include "backup/model/TaskTypesFilters.h"
#include "platform/files/DirectoryListing.h"
#include "platform/registry/RegistryTypes.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace platform::files;
using platform::TDateTime;
namespace fs = std::filesystem;

// The table tests pass this moment to IsIncluded, so ages such as "47 hours ago" do not depend on
// the real clock.
const TDateTime kNow = platform::encodeDateTime(2024, 3, 5, 14, 7, 10);
// Unsigned 64-bit, so that 5 * kGiB (5368709120) does not overflow 32 bits.
constexpr std::uint64_t kGiB = 1ull << 30;

// Sets the three times to kNow, so an entry passes a "last units" rule until a case moves the time
// that the rule reads.
TDirEntry file(std::string name, std::uint64_t size = 1, std::uint32_t attributes = kAttrNormal)
{
    TDirEntry e;
    e.name = std::move(name);
    e.size = size;
    e.attributes = attributes;
    e.lastWriteTime = e.creationTime = e.lastAccessTime = platform::dateTimeToFileTime(kNow);
    return e;
}

// A folder is told apart by its directory attribute alone; the name carries no trailing slash.
TDirEntry folder(std::string name)
{
    TDirEntry e = file(std::move(name), 0, kAttrDirectory);
    return e;
}

// Moves only the last write time. Creation time stays at kNow, which the "creation time" case
// uses: a file modified 9 days ago still counts as created within the last day.
TDirEntry modified(TDirEntry e, TDateTime when)
{
    e.lastWriteTime = platform::dateTimeToFileTime(when);
    return e;
}

// ---- Filter builders ----

TTaskFilterItem item(TFilterType type, TFilterKind kind)
{
    // Built from kNow, so fields that a builder leaves alone hold the constructor defaults checked
    // in NewFilterDefaults.
    TTaskFilterItem f(kNow);
    f.FilterType = type;
    f.FilterKind = kind;
    return f;
}

// Leaves fnKind alone and relies on fnkWildcard being the default. Several masks go into one text,
// separated by semicolons.
TTaskFilterItem wildcard(TFilterType type, std::string masks)
{
    TTaskFilterItem f = item(type, fikFileName);
    f.fnWildcard = std::move(masks);
    return f;
}

TTaskFilterItem singleFile(TFilterType type, std::string path)
{
    TTaskFilterItem f = item(type, fikFileName);
    f.fnKind = fnkSingleFile;
    f.fnSingleFile = std::move(path);
    return f;
}

// Relies on frkContains being the default kind. The text is compared with the path including the
// entry's own folder name, without regard to case: "/TEMP/" finds the folder "Temp" in "/src". The
// slashes at both ends make it a whole component, so "/temp/" does not find "Temporary".
TTaskFilterItem contains(TFilterType type, std::string text)
{
    TTaskFilterItem f = item(type, fikFolderName);
    f.frContains = std::move(text);
    return f;
}

// This kind only answers IncludeEmptyFolders; it never matches an entry in IsIncluded.
TTaskFilterItem emptyFolders(TFilterType type)
{
    TTaskFilterItem f = item(type, fikFolderName);
    f.frKind = frkEmpty;
    return f;
}

// Fills the four unit counts with the same number, so the selector alone decides which one
// applies.
TTaskFilterItem lastUnits(TDateTimeSelector selector, std::int32_t count, TDateTimeKind kind = fidtkModified)
{
    TTaskFilterItem f = item(fitInclude, fikDateTime);
    f.dtKind = kind;
    f.dtSelector = selector;
    f.dtMonths = f.dtDays = f.dtHours = f.dtMinutes = count;
    return f;
}

// Fills both the date pair and the time pair, so one builder serves either selector. A date range
// ignores the time of day and a time range ignores the date, which is why the time cases can use
// the year 2000 for files from 2024.
TTaskFilterItem between(TDateTimeSelector selector, TDateTime start, TDateTime end)
{
    TTaskFilterItem f = item(fitInclude, fikDateTime);
    f.dtSelector = selector;
    f.dtDateBetweenStart = f.dtTimeBetweenStart = start;
    f.dtDateBetweenEnd = f.dtTimeBetweenEnd = end;
    return f;
}

// Takes pointers to the flag members, so a case names just the flags it wants. An empty list is a
// rule of its own: it matches files that have no attribute set.
TTaskFilterItem attributes(std::initializer_list<bool TTaskFilterItem::*> flags)
{
    TTaskFilterItem f = item(fitInclude, fikAttributes);
    for (auto flag : flags) f.*flag = true;
    return f;
}

// The value is signed and is scaled by the measure: 3 with szmKilobytes means 3 * 1024 = 3072
// bytes.
TTaskFilterItem size(TSizeKind kind, std::int32_t value, TSizeMeasure measure)
{
    TTaskFilterItem f = item(fitInclude, fikSize);
    f.szKind = kind;
    f.szValue = value;
    f.szMeasure = measure;
    return f;
}

// Takes the vector by value and moves the items out of that copy, so a const table row can be
// passed in and stays intact. The list owns its filters, and their order is the order of matching.
TTaskFiltersList listOf(std::vector<TTaskFilterItem> items)
{
    TTaskFiltersList list;
    for (auto& i : items) list.Add(std::make_unique<TTaskFilterItem>(std::move(i)));
    return list;
}

TTaskFilterItem disabled(TTaskFilterItem f)
{
    f.Enabled = false;
    return f;
}

}  // namespace

// ---- Defaults and registry form ----

TEST(TaskFilterItemTest, NewFilterDefaults)
{
    const TTaskFilterItem f(kNow);
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.FilterType, fitInclude);
    EXPECT_EQ(f.FilterKind, fikFileName);
    EXPECT_EQ(f.fnKind, fnkWildcard);
    EXPECT_EQ(f.fnWildcard, "*.*");
    EXPECT_EQ(f.frKind, frkContains);
    EXPECT_EQ(f.dtSelector, fidtsMonths);
    EXPECT_EQ(f.dtMonths, 1);
    EXPECT_EQ(f.dtMinutes, 1);
    EXPECT_EQ(f.szKind, fiskLessThan);
    EXPECT_EQ(f.szMeasure, szmBytes);
    // The default date range is the past year and the default time range the past twelve hours,
    // both ending at the moment given to the constructor.
    EXPECT_DOUBLE_EQ(f.dtDateBetweenStart, platform::encodeDateTime(2023, 3, 5, 14, 7, 10));
    EXPECT_DOUBLE_EQ(f.dtDateBetweenEnd, kNow);
    EXPECT_DOUBLE_EQ(f.dtTimeBetweenStart, platform::encodeDateTime(2024, 3, 5, 2, 7, 10));
    EXPECT_DOUBLE_EQ(f.dtTimeBetweenEnd, kNow);

    // Twelve months before a leap day is the last day of February.
    const TTaskFilterItem leap(platform::encodeDateTime(2024, 2, 29, 9, 0, 0));
    EXPECT_DOUBLE_EQ(leap.dtDateBetweenStart, platform::encodeDateTime(2023, 2, 28, 9, 0, 0));
}

TEST(TaskFilterItemTest, RegistryRoundTripAndStoredForms)
{
    fwtest::ScopedRegistry registry;
    TSafeRegistry reg;
    // Nearly every field set below differs from its default and from the value that a missing
    // entry loads as, so a field that was not saved or not loaded shows up in the comparison.
    TTaskFilterItem f(kNow);
    f.Enabled = false;
    f.FilterType = fitExclude;
    f.FilterKind = fikDateTime;
    f.fnKind = fnkSingleFile;
    f.fnWildcard = "*.doc; *.txt";
    f.fnSingleFile = "/home/alice/Ärger.txt";
    f.frKind = frkEmpty;
    f.frContains = "/tmp/";
    f.dtKind = fidtkCreated;
    f.dtSelector = fidtsDateBetween;
    // Negative and large counts must come back unchanged; storing does not clamp them.
    f.dtMonths = -3;
    f.dtDays = 400;
    f.dtHours = 2;
    f.dtMinutes = 59;
    f.atArchive = f.atEncrypted = true;
    f.szKind = fiskEqual;
    // The largest 32-bit signed value.
    f.szValue = 2147483647;
    f.szMeasure = szmKilobytes;
    const std::string key = "\\Software\\Test\\Filters\\1";
    f.SaveToRegistry(reg, key);
    // Saving must close the key it opened, because the same registry object is used again for
    // loading.
    EXPECT_FALSE(reg.hasOpenKey());

    TTaskFilterItem loaded;
    loaded.LoadFromRegistry(reg, key);
    EXPECT_EQ(loaded, f);

    ASSERT_TRUE(reg.openKeyReadOnly(key));
    // Choices are stored as the names of their constants, not as numbers, so renaming a constant
    // would change the stored form.
    EXPECT_EQ(reg.readString("FilterKind"), "fikDateTime");
    EXPECT_EQ(reg.readString("szMeasure"), "szmKilobytes");
    EXPECT_EQ(reg.readInteger("Enabled"), 0);
    // Dates are stored as the 8 raw bytes of the double, which keeps them exact.
    EXPECT_EQ(reg.getDataType("dtDateBetweenStart"), platform::registry::REG_BINARY);
    EXPECT_EQ(reg.getDataSize("dtTimeBetweenEnd"), 8u);
    // The names must come back in this order, so moving a write inside SaveToRegistry breaks this
    // check even though loading would still work.
    const std::vector<std::string> order = {
        "Enabled",          "FilterType",         "FilterKind",       "fnKind",        "fnWildcard",
        "fnSingleFile",     "frKind",             "frContains",       "dtKind",        "dtSelector",
        "dtMonths",         "dtDays",             "dtHours",          "dtMinutes",     "dtDateBetweenStart",
        "dtDateBetweenEnd", "dtTimeBetweenStart", "dtTimeBetweenEnd", "atReadOnly",    "atArchive",
        "atHidden",         "atSystem",           "atCompressed",     "atEncrypted",   "szKind",
        "szValue",          "szMeasure"};
    EXPECT_EQ(reg.getValueNames(), order);
}

TEST(TaskFilterItemTest, LoadDefaultsOfMissingAndUnknownValues)
{
    fwtest::ScopedRegistry registry;
    TSafeRegistry reg;
    ASSERT_TRUE(reg.createKey("\\Empty"));

    // An existing key without values and a key that does not exist must load alike.
    for (const char* key : {"\\Empty", "\\Missing"}) {
        SCOPED_TRACE(key);
        // Starts from the constructor defaults, such as fitInclude and "*.*", so the checks below
        // prove that loading overwrites them instead of keeping them.
        TTaskFilterItem f(kNow);
        f.LoadFromRegistry(reg, key);
        // Enabled is the exception among the plain values: missing means true, while the numbers
        // and attribute flags become zero or false.
        EXPECT_TRUE(f.Enabled);
        EXPECT_EQ(f.FilterType, fitExclude);
        EXPECT_EQ(f.FilterKind, fikSize);
        EXPECT_EQ(f.fnKind, fnkSingleFile);
        EXPECT_EQ(f.fnWildcard, "");
        EXPECT_EQ(f.frKind, frkEmpty);
        EXPECT_EQ(f.dtKind, fidtkLastAccessed);
        EXPECT_EQ(f.dtSelector, fidtsTimeBetween);
        EXPECT_EQ(f.dtMonths, 0);
        EXPECT_EQ(f.dtDateBetweenStart, 0.0);
        EXPECT_EQ(f.dtTimeBetweenEnd, 0.0);
        EXPECT_FALSE(f.atReadOnly);
        EXPECT_EQ(f.szKind, fiskGreaterThan);
        EXPECT_EQ(f.szValue, 0);
        EXPECT_EQ(f.szMeasure, szmMegabytes);
    }
    // Loading must not create the key as a side effect.
    EXPECT_FALSE(reg.keyExists("\\Missing"));

    // Texts compare exactly; anything unknown is the last value.
    ASSERT_TRUE(reg.openKey("\\Odd", true));
    // Wrong letter case here and a trailing space in szKind below both make a text unknown, while
    // the two exact names between them load normally.
    reg.writeString("FilterType", "FITINCLUDE");
    reg.writeString("FilterKind", "fikDateTime");
    reg.writeString("dtSelector", "fidtsDays");
    reg.writeString("szKind", "fiskLessThan ");
    reg.writeInteger("dtDays", 7);
    reg.writeString("dtMonths", "5");  // the wrong type reads as missing
    TTaskFilterItem odd(kNow);
    odd.LoadFromRegistry(reg, "\\Odd");
    EXPECT_EQ(odd.FilterType, fitExclude);
    EXPECT_EQ(odd.FilterKind, fikDateTime);
    EXPECT_EQ(odd.dtSelector, fidtsDays);
    EXPECT_EQ(odd.szKind, fiskGreaterThan);
    EXPECT_EQ(odd.dtDays, 7);
    EXPECT_EQ(odd.dtMonths, 0);
}

// ---- Matching ----

TEST(TaskFiltersListTest, EntriesAgainstFilters)
{
    struct Case {
        const char* what;
        // Tried in order, skipping disabled ones, until one matches; its type then gives the
        // answer. With include "*.*" before exclude "*.tmp", "a.tmp" is taken; with the two
        // swapped it is not.
        std::vector<TTaskFilterItem> filters;
        // The folder that holds the entry, with or without a trailing slash: one single-file case
        // uses "/data/".
        std::string folder;
        TDirEntry entry;
        // Without any match a file is left out and a folder passes. For a folder, true can
        // therefore mean that the filter did not apply, as with name and size rules.
        bool included;
    };
    // A TDateTime counts in days, so an hour is 1/24 and kNow - 47 * hour is 47 hours earlier.
    const TDateTime day = 1.0, hour = 1.0 / 24, minute = hour / 60;
    // Ages are cut down to whole units before comparing: 47 hours is one day and passes "last
    // day", 48 hours is two and fails, and 3 hours 58 minutes still passes "last 3 hours". Both
    // ends of a time range count, but a range whose start is later than its end matches nothing.
    // In a folder text, backslashes act as separators only when it contains no slash. Sizes
    // compare strictly and signed: a file of exactly 2047 MB is not greater than 2047 MB, and an
    // empty file is greater than -1.
    const std::vector<Case> cases = {
        {"no filter: folders pass", {}, "/src", folder("sub"), true},
        {"no filter: files do not", {}, "/src", file("a.txt"), false},
        {"only disabled filters", {disabled(wildcard(fitInclude, "*.*"))}, "/src", file("a.txt"), false},
        {"*.* takes every file", {wildcard(fitInclude, "*.*")}, "/src", file("a.txt"), true},
        {"*.* takes a name without a dot", {wildcard(fitInclude, "*.*")}, "/src", file("README"), true},
        {"*.* takes a hidden name", {wildcard(fitInclude, "*.*")}, "/src", file(".profile"), true},
        {"a name filter skips folders", {wildcard(fitExclude, "*.*")}, "/src", folder("sub"), true},
        {"star-dot takes names without extension", {wildcard(fitInclude, "*.")}, "/src", file("README"), true},
        {"star-dot leaves names with one", {wildcard(fitInclude, "*.")}, "/src", file("notes.txt"), false},
        {"masks ignore letter case", {wildcard(fitInclude, "*.TXT")}, "/src", file("a.txt"), true},
        {"a list of masks", {wildcard(fitInclude, "*.doc;*.txt")}, "/src", file("a.txt"), true},
        {"a blank wildcard matches nothing", {wildcard(fitExclude, "  "), wildcard(fitInclude, "*.*")}, "/src",
         file("a.txt"), true},
        {"first match decides: include before exclude",
         {wildcard(fitInclude, "*.*"), wildcard(fitExclude, "*.tmp")}, "/src", file("a.tmp"), true},
        {"first match decides: exclude before include",
         {wildcard(fitExclude, "*.tmp"), wildcard(fitInclude, "*.*")}, "/src", file("a.tmp"), false},
        {"a later filter decides when the first does not match",
         {wildcard(fitExclude, "*.tmp"), wildcard(fitInclude, "*.*")}, "/src", file("a.txt"), true},
        {"single file: the full path", {singleFile(fitInclude, "/data/Report.doc")}, "/data", file("Report.doc"),
         true},
        {"single file: names are case-sensitive", {singleFile(fitInclude, "/data/Report.doc")}, "/data/",
         file("report.doc"), false},
        {"contains: the folder itself", {wildcard(fitInclude, "*.*"), contains(fitExclude, "/TEMP/")}, "/src",
         folder("Temp"), false},
        {"contains: a file inside", {contains(fitExclude, "/temp/"), wildcard(fitInclude, "*.*")}, "/src/Temp",
         file("a.txt"), false},
        {"contains: whole component", {contains(fitExclude, "/temp/")}, "/src", folder("Temporary"), true},
        {"contains: an empty text is found nowhere", {contains(fitExclude, "")}, "/src", folder("x"), true},
        {"contains: backslashes of an imported task are separators",
         {wildcard(fitInclude, "*.*"), contains(fitExclude, "\\.hidden dir\\")}, "/src", folder(".hidden dir"), false},
        {"contains: a backslash text takes the files inside", {contains(fitExclude, "\\.Hidden Dir\\"),
         wildcard(fitInclude, "*.*")}, "/src/.hidden dir/deep", file("a.txt"), false},
        {"contains: a backslash text is still a whole component", {contains(fitExclude, "\\temp\\")}, "/src",
         folder("Temporary"), true},
        {"contains: beside a slash a backslash is part of a name",
         {wildcard(fitInclude, "*.*"), contains(fitExclude, "/a\\b/")}, "/src", folder("a\\b"), false},
        {"contains: beside a slash a backslash is no separator",
         {contains(fitExclude, "/a\\b/"), wildcard(fitInclude, "*.*")}, "/src/a/b", file("c.txt"), true},
        {"empty-folders rule does not match entries", {emptyFolders(fitExclude)}, "/src", folder("x"), true},
        {"last month: 60 days ago", {lastUnits(fidtsMonths, 1)}, "/src", modified(file("a"), kNow - 60 * day),
         true},
        {"last month: 30 days ahead", {lastUnits(fidtsMonths, 1)}, "/src", modified(file("a"), kNow + 30 * day),
         true},
        {"last month: 61 days ago is two months", {lastUnits(fidtsMonths, 1)}, "/src",
         modified(file("a"), kNow - 61 * day), false},
        {"date rules take folders too", {lastUnits(fidtsMonths, 1)}, "/src", modified(folder("d"), kNow - 10 * day),
         true},
        {"last day: 47 hours", {lastUnits(fidtsDays, 1)}, "/src", modified(file("a"), kNow - 47 * hour), true},
        {"last day: 48 hours", {lastUnits(fidtsDays, 1)}, "/src", modified(file("a"), kNow - 48 * hour), false},
        {"last 3 hours", {lastUnits(fidtsHours, 3)}, "/src", modified(file("a"), kNow - 3 * hour - 58 * minute),
         true},
        {"last 3 hours: 4 passed", {lastUnits(fidtsHours, 3)}, "/src", modified(file("a"), kNow - 4 * hour), false},
        {"last 10 minutes", {lastUnits(fidtsMinutes, 10)}, "/src", modified(file("a"), kNow - 11 * minute), false},
        {"creation time", {lastUnits(fidtsDays, 1, fidtkCreated)}, "/src", modified(file("a"), kNow - 9 * day),
         true},
        {"an unknown creation time is long ago",
         {lastUnits(fidtsDays, 40000, fidtkCreated)}, "/src",
         [] {
             TDirEntry e = file("a");
             // Zero stands for an unknown time. It must count as older than even 40000 days, about
             // 109 years, and not as recent.
             e.creationTime = 0;
             return e;
         }(),
         false},
        {"date between: whole days",
         {between(fidtsDateBetween, platform::encodeDateTime(2024, 3, 1, 23, 0, 0),
                  platform::encodeDateTime(2024, 3, 2, 1, 0, 0))},
         "/src", modified(file("a"), platform::encodeDateTime(2024, 3, 2, 23, 59, 58)), true},
        {"date between: the day after",
         {between(fidtsDateBetween, platform::encodeDate(2024, 3, 1), platform::encodeDate(2024, 3, 2))}, "/src",
         modified(file("a"), platform::encodeDate(2024, 3, 3)), false},
        {"time between",
         {between(fidtsTimeBetween, platform::encodeDateTime(2000, 1, 1, 8, 0, 0),
                  platform::encodeDateTime(2000, 1, 1, 17, 0, 0))},
         "/src", modified(file("a"), platform::encodeDateTime(2024, 3, 2, 17, 0, 0)), true},
        {"time between past midnight matches nothing",
         {between(fidtsTimeBetween, platform::encodeDateTime(2000, 1, 1, 22, 0, 0),
                  platform::encodeDateTime(2000, 1, 1, 6, 0, 0))},
         "/src", modified(file("a"), platform::encodeDateTime(2024, 3, 2, 23, 0, 0)), false},
        {"no attribute flag: a plain file", {attributes({})}, "/src", file("a"), true},
        {"no attribute flag: an archived file", {attributes({})}, "/src", file("a", 1, kAttrArchive), false},
        {"no attribute flag: folders never", {attributes({})}, "/src", folder("d"), true},
        {"any of the flags", {attributes({&TTaskFilterItem::atHidden, &TTaskFilterItem::atSystem})}, "/src",
         file(".a", 1, kAttrHidden), true},
        {"none of the flags", {attributes({&TTaskFilterItem::atHidden, &TTaskFilterItem::atSystem})}, "/src",
         file("a", 1, kAttrReadOnly), false},
        {"encrypted counts", {attributes({&TTaskFilterItem::atEncrypted})}, "/src", file("a", 1, kAttrEncrypted),
         true},
        {"greater than 2 MB: 5 GiB", {size(fiskGreaterThan, 2, szmMegabytes)}, "/src", file("big", 5 * kGiB), true},
        {"less than 2 MB: 5 GiB", {size(fiskLessThan, 2, szmMegabytes)}, "/src", file("big", 5 * kGiB), false},
        {"equal to 3 KB", {size(fiskEqual, 3, szmKilobytes)}, "/src", file("a", 3072), true},
        {"2047 MB limit holds in 64 bits", {size(fiskGreaterThan, 2047, szmMegabytes)}, "/src",
         file("a", 2047ull << 20), false},
        {"a negative limit", {size(fiskGreaterThan, -1, szmBytes)}, "/src", file("empty", 0), true},
        {"size rules skip folders", {size(fiskGreaterThan, -1, szmBytes)}, "/src", folder("d"), true},
    };
    for (const Case& c : cases) {
        const TTaskFiltersList list = listOf(c.filters);
        // No entry in the table has the index name, and false turns off the check for dated
        // copies, so the filters alone decide. The case text is printed on failure.
        EXPECT_EQ(list.IsIncluded(c.folder, c.entry, "ABC.idx", false, kNow), c.included) << c.what;
    }
}

TEST(TaskFiltersListTest, IndexFileAndDatedCopiesNeverPass)
{
    // Takes every file, so a false below comes from the built-in exclusions and not from a filter.
    const TTaskFiltersList all = listOf({wildcard(fitInclude, "*.*")});
    const std::string dated = "report (Version 2024-01-02 10-11-12).doc";
    EXPECT_FALSE(all.IsIncluded("/src", file("ABC.idx"), "ABC.idx", false, kNow));
    // The index name is compared with case, so "abc.idx" is an ordinary file.
    EXPECT_TRUE(all.IsIncluded("/src", file("abc.idx"), "ABC.idx", false, kNow));
    // With true as the fourth argument, names with a full "(Version date time)" or "(Obsolete date
    // time)" mark are left out. The same name passes below when the argument is false.
    EXPECT_FALSE(all.IsIncluded("/src", file(dated), "ABC.idx", true, kNow));
    EXPECT_FALSE(all.IsIncluded("/src", file("x (Obsolete 2024-01-02 10-11-12).txt"), "ABC.idx", true, kNow));
    // Folders are checked as well, although an unmatched folder would otherwise pass.
    EXPECT_FALSE(all.IsIncluded("/src", folder("d (Version 2024-01-02 10-11-12).old"), "ABC.idx", true, kNow));
    EXPECT_TRUE(all.IsIncluded("/src", file(dated), "ABC.idx", false, kNow));
    // A year alone is not a full stamp, so this stays a normal file.
    EXPECT_TRUE(all.IsIncluded("/src", file("report (Version 2024).doc"), "ABC.idx", true, kNow));
    // The index's journal, journals set aside and the run's lock are the task's own too.
    const struct {
        const char* name;
        bool included;
    } journals[] = {{"ABC.idx.journal", false},         {"ABC.idx.journal.aside", false},
                    {"ABC.idx.journal (12).aside", false}, {"ABC.idx.journal (x).aside", true},
                    {"ABC.idx.journal.aside.txt", true},  {"ABC.idx.journalx", true},
                    {"XYZ.idx.journal.aside", true},      {"ABC.idx.lock", false},
                    {"ABC.idx.lockx", true},              {"XYZ.idx.lock", true}};
    // The flag is false here, so these names are left out whether or not dated copies are. The
    // whole name must fit: "(12)" is accepted as a number and "(x)" is not, and an extra ending or
    // another index's name makes it an ordinary file.
    for (const auto& c : journals)
        EXPECT_EQ(all.IsIncluded("/src", file(c.name), "ABC.idx", false, kNow), c.included) << c.name;
}

TEST(TaskFiltersListTest, AMalformedMaskIsAnErrorNotANonMatch)
{
    // The second mask opens a bracket and never closes it. The include filter behind it would take
    // "a.txt", so swallowing the error would silently change the answer.
    const TTaskFiltersList list = listOf({wildcard(fitExclude, "*.tmp;["), wildcard(fitInclude, "*.*")});
    try {
        list.IsIncluded("/src", file("a.txt"), "ABC.idx", false, kNow);
        // Reached only if IsIncluded returns normally.
        FAIL() << "no error";
    } catch (const TFilterError& e) {
        // The message must quote the whole mask text as the user entered it, not just the broken
        // part.
        EXPECT_NE(std::string(e.what()).find("\"*.tmp;[\""), std::string::npos) << e.what();
    }
    // Folders are not matched by name, and a name that matches an earlier
    // mask of the list never reaches the bad one.
    EXPECT_TRUE(list.IsIncluded("/src", folder("sub"), "ABC.idx", false, kNow));
    // "*.tmp" matches first, so the result is a plain exclusion. Masks are thus judged from left
    // to right and only as far as needed.
    EXPECT_FALSE(list.IsIncluded("/src", file("a.tmp"), "ABC.idx", false, kNow));
    // A single filter reports the error too; "b" does not match "*.tmp" and so reaches the broken
    // mask.
    EXPECT_THROW(list[0].Apply(true, "/src", file("b"), kNow), TFilterError);
}

TEST(TaskFiltersListTest, EmptyFoldersAndSummaries)
{
    struct Case {
        std::vector<TTaskFilterItem> filters;
        // includeEmpty follows the first enabled empty-folders rule and is false without one. The
        // other two summaries look at enabled filters of any kind, so an exclude rule alone sets
        // anyEnabled but not anyInclude.
        bool includeEmpty, anyEnabled, anyInclude;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{emptyFolders(fitInclude)}, true, true, true},
        {{emptyFolders(fitExclude), emptyFolders(fitInclude)}, false, true, true},
        {{emptyFolders(fitInclude), emptyFolders(fitExclude)}, true, true, true},
        {{disabled(emptyFolders(fitInclude)), wildcard(fitExclude, "*.*")}, false, true, false},
        {{disabled(wildcard(fitInclude, "*.*"))}, false, false, false},
        {{contains(fitInclude, "/x/"), wildcard(fitExclude, "*.*")}, false, true, true},
    };
    // The index serves as the label in failure messages, since these cases have no text of their
    // own.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const TTaskFiltersList list = listOf(c.filters);
        EXPECT_EQ(list.IncludeEmptyFolders(), c.includeEmpty) << i;
        EXPECT_EQ(list.HasEnabledFilters(), c.anyEnabled) << i;
        EXPECT_EQ(list.HasEnabledIncludeFilter(), c.anyInclude) << i;
    }
}

TEST(TaskFiltersListTest, StoredAttributeBitsAreWantedOnlyWhenLookedAt)
{
    // The attributes that remain when the stored bits are not asked for.
    const std::uint32_t cheap = kAllAttributes & ~kStoredAttributes;
    EXPECT_EQ(listOf({wildcard(fitInclude, "*.*"), size(fiskLessThan, 1, szmBytes)}).WantedAttributes(), cheap);
    // Hidden alone does not need the stored bits, while archive and system below do. A disabled
    // filter asks for nothing.
    EXPECT_EQ(listOf({attributes({&TTaskFilterItem::atHidden})}).WantedAttributes(), cheap);
    EXPECT_EQ(listOf({disabled(attributes({&TTaskFilterItem::atArchive}))}).WantedAttributes(), cheap);
    EXPECT_EQ(listOf({attributes({&TTaskFilterItem::atArchive})}).WantedAttributes(), kAllAttributes);
    EXPECT_EQ(listOf({attributes({&TTaskFilterItem::atSystem})}).WantedAttributes(), kAllAttributes);
    // A rule without flags needs every bit, because any attribute that is set keeps it from
    // matching.
    EXPECT_EQ(listOf({attributes({})}).WantedAttributes(), kAllAttributes);
}

TEST(TaskFilterItemTest, Captions)
{
    // The leading :: is needed: the new variable already hides the builder of the same name inside
    // its own initialiser. The end date carries a time of day that must not appear in the caption.
    TTaskFilterItem between = ::between(fidtsDateBetween, platform::encodeDate(2024, 1, 2),
                                        platform::encodeDateTime(2024, 2, 3, 4, 5, 6));
    between.FilterType = fitExclude;
    between.dtKind = fidtkCreated;
    // Two different dates, to show that a time range prints only the times.
    TTaskFilterItem times = ::between(fidtsTimeBetween, platform::encodeDateTime(2024, 1, 2, 8, 30, 0),
                                      platform::encodeDateTime(2024, 2, 3, 17, 0, 5));
    times.dtKind = fidtkLastAccessed;

    struct Case {
        TTaskFilterItem filter;
        std::string caption;
    };
    // Expected dates and times go through the same locale formatting as the program, so the test
    // does not depend on the machine's locale. Attribute names follow a fixed order and not the
    // order of the flags: encrypted, read-only, system is printed as "Read Only or System or
    // Encrypted".
    const Case cases[] = {
        {wildcard(fitInclude, "*.*"), "Include files matching the wildcard: \"*.*\"."},
        {singleFile(fitExclude, "/a/b.txt"), "Exclude file \"/a/b.txt\"."},
        {contains(fitExclude, "/Temp/"), "Exclude if folder name/path contains: \"/Temp/\"."},
        {emptyFolders(fitInclude), "Include empty folders."},
        {lastUnits(fidtsMonths, 6), "Include if file modified in the last 6 months."},
        {lastUnits(fidtsDays, 2, fidtkCreated), "Include if file created in the last 2 days."},
        {lastUnits(fidtsHours, 3, fidtkLastAccessed), "Include if file last accessed in the last 3 hours."},
        {lastUnits(fidtsMinutes, 4), "Include if file modified in the last 4 minutes."},
        {between, "Exclude if file created between " + platform::formatLocalDate(platform::encodeDate(2024, 1, 2))
                      + " and " + platform::formatLocalDate(platform::encodeDate(2024, 2, 3)) + "."},
        {times, "Include if file last accessed between "
                    + platform::formatLocalTime(platform::encodeTime(8, 30, 0)) + " and "
                    + platform::formatLocalTime(platform::encodeTime(17, 0, 5)) + "."},
        {attributes({}), "Include if no file attributes set."},
        {attributes({&TTaskFilterItem::atReadOnly}), "Include if file attribute(s) set: Read Only."},
        {attributes({&TTaskFilterItem::atEncrypted, &TTaskFilterItem::atReadOnly, &TTaskFilterItem::atSystem}),
         "Include if file attribute(s) set: Read Only or System or Encrypted."},
        {size(fiskGreaterThan, 2, szmMegabytes), "Include if file size > 2 MBytes."},
        {size(fiskLessThan, -5, szmKilobytes), "Include if file size < -5 KBytes."},
        {size(fiskEqual, 0, szmBytes), "Include if file size = 0 Bytes."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.filter.GetStrCaption(), c.caption);
    // Makes sure the local time format shows seconds; the 5 seconds appear as "05", which neither
    // the hour nor the minutes could supply.
    EXPECT_NE(platform::formatLocalTime(platform::encodeTime(17, 0, 5)).find("05"), std::string::npos);
}

// One real folder listed the way a scan lists it, through a few filters.
TEST(TaskFiltersListTest, RealScanWithAttributesAndALargeSparseFile)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "small.txt", "abc");
    fwtest::writeFile(dir / "notes.tmp", "abc");
    fwtest::writeFile(dir / ".hidden.txt", "abc");
    fwtest::writeFile(dir / "archived.dat", "abc");
    fwtest::writeFile(dir / "T1ABC.idx", "index");
    fs::create_directory(dir / "Scratch");
    fs::create_directory(dir / "docs");
    {
        // ftruncate sets the length to 5 GiB without writing data, so on file systems with sparse
        // files it takes almost no space.
        const int fd = ::open((dir / "huge.iso").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
        ::close(fd);
    }
    // writeAttributes gives a value that is false on success. Where the file system cannot keep
    // the archive bit, the expectations below leave the archived file out.
    const bool storedBits = !writeAttributes(dir / "archived.dat", kAttrArchive);

    // Huge files, archived files and plain text files; nothing hidden, no
    // temporary files, no Scratch folder.
    TTaskFilterItem hidden = attributes({&TTaskFilterItem::atHidden});
    // The builder makes include filters, so the type is switched here. This one has to stand
    // first, or "*.txt" would take ".hidden.txt".
    hidden.FilterType = fitExclude;
    const TTaskFiltersList filters = listOf({
        hidden,
        wildcard(fitExclude, "*.tmp"),
        contains(fitExclude, "/scratch/"),
        size(fiskGreaterThan, 1024, szmMegabytes),
        attributes({&TTaskFilterItem::atArchive}),
        wildcard(fitInclude, "*.txt"),
    });
    // The archive rule is what makes the list ask for the stored bits; without them "archived.dat"
    // could not match.
    ASSERT_EQ(filters.WantedAttributes(), kAllAttributes);

    std::set<std::string> taken;
    // Listing with the attributes the filters want is the pairing a scan needs: filters can only
    // judge bits that were read.
    for (const TDirEntry& entry : listDirectory(dir.path(), filters.WantedAttributes(), Links::Follow))
        if (filters.IsIncluded(dir.path().string(), entry, "T1ABC.idx", true)) taken.insert(entry.name);

    // "small.txt" matches the text mask, "huge.iso" is above 1024 MB, and "docs" passes as a
    // folder that no filter matches. "Scratch" falls to "/scratch/" because case is ignored.
    std::set<std::string> expected = {"small.txt", "huge.iso", "docs"};
    // At three bytes and without a .txt ending, this file can get in only through the archive
    // rule.
    if (storedBits) expected.insert("archived.dat");
    EXPECT_EQ(taken, expected);

    // Listed without the stored bits, the archived file shows none.
    if (storedBits) {
        // The same folder again, this time without asking for the stored bits.
        const auto cheap = listDirectory(dir.path(), kAllAttributes & ~kStoredAttributes, Links::Follow);
        for (const TDirEntry& entry : cheap) {
            if (entry.name == "archived.dat") {
                EXPECT_EQ(entry.attributes, std::uint32_t(kAttrNormal));
            }
        }
    }
}
