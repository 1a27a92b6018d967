/*
 * Tests the reader of 1.x projects files, from the raw bytes to the converted task. A builder
 * makes the file from Project1x values, so a test changes just the fields it is about. The helper
 * readOne sends one project through the reader in memory and returns the item; the tests then look
 * at the item, its log lines or the task it creates. The clock is fixed at kNow, because defaults
 * for missing dates are counted from it, and the locale is passed in, because it decides how dates
 * and times are read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"
#include "platform/core/DateTime.h"
#include "tests/backup/ui/tools/import/Tidewatcher1xFile.h"
#include "tests/support/TestEnvironment.h"

namespace {

using importtest::Project1x;
using importtest::Tidewatcher1xFile;
using platform::encodeDate;
using platform::encodeDateTime;
using platform::encodeTime;

const platform::TDateTime kNow = encodeDateTime(2024, 6, 1, 12, 0, 0);

TImportDataTidewatcher1x reader(const std::string& locale = "en_US")
{
    return TImportDataTidewatcher1x([] { return kNow; }, locale);
}

// The one project of a file made of it, read in the locale.
std::unique_ptr<TImportItemTidewatcher1x> readOne(const Project1x& project, std::vector<std::string>& log,
                                                  const std::string& locale = "en_US")
{
    // This reader ends with the function while the item is returned, so the item has to stand on
    // its own.
    TImportDataTidewatcher1x data = reader(locale);
    data.LoadProjectsFromBytes(Tidewatcher1xFile::of({project}), "p.dat", log);
    // A refused file leaves no items; the caller gets null and has to check for it.
    if (data.Items.size() != 1) return nullptr;
    return std::move(data.Items[0]);
}

// For files that should load without complaint: a logged line fails the test. log.front() is
// evaluated only when the check fails, so it is not called on an empty log.
std::unique_ptr<TImportItemTidewatcher1x> readOne(const Project1x& project)
{
    std::vector<std::string> log;
    auto item = readOne(project, log);
    EXPECT_TRUE(log.empty()) << log.front();
    return item;
}

const std::string kCorrupted = "Tidewatcher projects file \"%s\" corrupted or it's not Tidewatcher file format.";
const std::string kListCorrupted =
    "Projects file corrupted! Please restore it from backup copy (rename \"tidewatcher.~dat\" to \"tidewatcher.dat\").";

// The text must hold "%s"; without it find gives npos and replace throws.
std::string withName(std::string text, const std::string& name)
{
    text.replace(text.find("%s"), 2, name);
    return text;
}

}  // namespace

// ---- Structure of the file ----

TEST(Import1xFile, DamagedAndOddFilesTable)
{
    fwtest::TempDir dir;
    const std::string file = (dir / "Tidewatcher.dat").string();
    // Makes n projects named p0, p1 and so on, for the limit of 1000 projects.
    const auto small = [](int n) {
        std::vector<Project1x> projects(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) projects[static_cast<std::size_t>(i)].name = "p" + std::to_string(i);
        return projects;
    };
    const std::string good = Tidewatcher1xFile::of({Project1x{}});
    Project1x withFilters;
    // All 1000 filters are really in the file, so this row shows that the highest permitted number
    // loads.
    withFilters.filters.assign(1000, {"[Filter]", "fnWildcard=*.tmp"});
    Project1x tooManyFilters;
    tooManyFilters.filterCount = 1001;
    Project1x tooManySchedules;
    tooManySchedules.scheduleCount = 1001;
    // The signature and a project count of 1, with no project after it. The next four bytes are
    // taken as the length of the first text, which the length rows below fill in.
    const std::string header = [] {
        Tidewatcher1xFile f;
        f.signature().int32(1);
        return f.bytes;
    }();

    struct Row {
        const char* label;
        std::string bytes;
        std::vector<std::string> log;
        std::size_t items;
    };
    std::string wrongCase = good;
    wrongCase[0] = 'h';
    std::string negativeLength = header;
    // Four bytes of FF are -1 as a signed 32-bit length.
    negativeLength += std::string("\xFF\xFF\xFF\xFF", 4);
    // States five characters where four follow. The literal is split because a, b, c and d are hex
    // digits and would otherwise be read as part of the last \x escape; the size 8 is given
    // because of the zero bytes.
    std::string pastEnd = header + std::string("\x05\x00\x00\x00" "abcd", 8);
    // The largest signed 32-bit length, 2147483647. Adding it to a position in 32 bits would
    // overflow, and it must end in the same message as a length one past the end.
    std::string hugeLength = header + std::string("\xFF\xFF\xFF\x7F" "abcd", 8);
    // Six bytes are missing at the end, so the reader runs out of data after it has accepted the
    // signature and the count.
    std::string cutInRecord = good.substr(0, good.size() - 6);
    std::string trailing = good + "line one\r\nline two\r\n";

    // A bad signature or length gives the message with the file name, and too many entries inside
    // a project gives the advice to restore the file. A failed file yields no items, not even the
    // good project in front of the bad one. A negative count is read as no projects and logs
    // nothing.
    const std::vector<Row> rows = {
        {"shorter than the signature", "Hollin Forge", {withName(kCorrupted, file)}, 0},
        {"signature in another case", wrongCase, {withName(kCorrupted, file)}, 0},
        {"no projects", Tidewatcher1xFile::of({}), {}, 0},
        {"negative count", [] { Tidewatcher1xFile f; f.signature().int32(-1); return f.bytes; }(), {}, 0},
        {"1000 projects", Tidewatcher1xFile::of(small(1000)), {}, 1000},
        {"1001 projects", [] { Tidewatcher1xFile f; f.signature().int32(1001); f.project({}); return f.bytes; }(),
         {"Projects file corrupted!"}, 0},
        {"1000 filters", Tidewatcher1xFile::of({withFilters}), {}, 1},
        {"1001 filters after a good project", Tidewatcher1xFile::of({Project1x{}, tooManyFilters}), {kListCorrupted}, 0},
        {"1001 schedule entries", Tidewatcher1xFile::of({tooManySchedules}), {kListCorrupted}, 0},
        {"length -1", negativeLength, {withName(kCorrupted, file)}, 0},
        {"length one past the end", pastEnd, {withName(kCorrupted, file)}, 0},
        {"length 2^31-1", hugeLength, {withName(kCorrupted, file)}, 0},
        {"ends inside a record", cutInRecord, {withName(kCorrupted, file)}, 0},
        {"trailing text lines", trailing, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fwtest::writeFile(file, row.bytes);
        TImportDataTidewatcher1x data = reader();
        // The line already in the log must survive: the reader adds to the log and does not clear
        // it.
        std::vector<std::string> log = {"earlier line"};
        data.LoadProjectsFile(file, log);
        std::vector<std::string> expected = {"earlier line"};
        expected.insert(expected.end(), row.log.begin(), row.log.end());
        EXPECT_EQ(log, expected);
        EXPECT_EQ(data.Items.size(), row.items);
    }
}

// A missing file is an ordinary case and becomes a log line. A folder or a FIFO throws instead,
// and neither leaves a log line or an item behind.
TEST(Import1xFile, MissingFileFolderAndFifo)
{
    fwtest::TempDir dir;
    TImportDataTidewatcher1x data = reader();
    std::vector<std::string> log;
    const std::string missing = (dir / "missing.dat").string();
    data.LoadProjectsFile(missing, log);
    EXPECT_EQ(log, std::vector<std::string>{"Tidewatcher projects file \"" + missing + "\" not found."});

    // Names that exist but are no regular file cannot be opened (a FIFO would block).
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string& name : {dir.path().string(), (dir / "fifo").string()}) {
        log.clear();
        // Only a std::runtime_error is accepted; another type would escape and fail the test, and
        // no exception at all reaches ADD_FAILURE.
        try {
            data.LoadProjectsFile(name, log);
            ADD_FAILURE() << name << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(data.Items.empty());
    }
}

// Unknown names do not cost the user the project: the kind falls back to a simple copy and the
// start mode to manual. Each fallback adds one line to the log, the kind first.
TEST(Import1xFile, UnknownKindAndStartModeKeepTheProject)
{
    Project1x project;
    project.name = "Old";
    project.kind = "btArchive";
    project.startMode = "shAtLogon";
    std::vector<std::string> log;
    const auto item = readOne(project, log);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Kind, btSimpleCopy);
    EXPECT_EQ(item->StartMode, shManual);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "TImportItemTidewatcher1x.LoadFromStream - unknown \"BType\" type",
                       "Unknown start mode \"shAtLogon\" in project \"Old\"; the project starts manually."}));
}

// ---- Projects ----

TEST(Import1xProjects, KindsTable)
{
    // The delete kind counts for exact copies only, where adkNormal becomes adkDelete and a
    // missing key means the recycle bin. The other kinds give adkLeave whatever the key says.
    const struct {
        const char* kind;
        const char* deleteKind;  // nullptr: the key is missing
        const char* type;
        const char* compress;
        TTaskAction action;
        TDeleteKind deleted;
    } rows[] = {
        {"btSimpleCopy", "adkNormal", "Simple Copy", "No", taBackup, adkLeave},
        {"btExactCopy", "adkNormal", "Exact Copy", "No", taBackup, adkDelete},
        {"btExactCopy", "adkRecycle", "Exact Copy", "No", taBackup, adkDeleteRecycle},
        {"btExactCopy", nullptr, "Exact Copy", "No", taBackup, adkDeleteRecycle},
        {"btExactCopy", "adkArchive", "Exact Copy", "No", taBackup, adkMoveArcFolder},
        {"btMove", "adkNormal", "Move", "No", taBackup, adkLeave},
        {"btCompress", "adkNormal", "Compress", "Yes", taBackup, adkLeave},
        {"btExactCompress", "adkNormal", "Exact Compress", "Yes", taBackup, adkLeave},
        {"btSynchronize", "adkNormal", "Synchronize", "No", taSynchronize, adkLeave},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + (row.deleteKind ? row.deleteKind : "-"));
        Project1x project;
        project.kind = row.kind;
        project.destination = "D:\\Backup\\daily.zip";
        project.options = {"[Options]"};
        // With nullptr the key is left out altogether, which is not the same as an empty value:
        // the reader then uses its default.
        if (row.deleteKind) project.options.push_back(std::string("AdvOptionsArchiveDeleteKind=") + row.deleteKind);
        const auto item = readOne(project);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetStrType(), row.type);
        EXPECT_EQ(item->GetStrCompress(), row.compress);
        const auto task = item->CreateTaskForImport();
        ASSERT_TRUE(task);
        EXPECT_EQ(task->TaskAction, row.action);
        EXPECT_EQ(task->CompressUse, std::string(row.compress) == "Yes");
        // The last part of the destination becomes the archive name for every kind in the table,
        // compressing or not, while DestLocal keeps the whole path.
        EXPECT_EQ(task->CompressFilename, "daily.zip");
        EXPECT_EQ(task->DeleteKind, row.deleted);
        EXPECT_EQ(task->DestType, dstLocal);
        EXPECT_EQ(task->DestLocal, "D:\\Backup\\daily.zip");
        // The preview shows the source as the file has it; the closing separator is added when the
        // task is created.
        EXPECT_EQ(item->Preview(), (TImportPreview{"Project", row.type, "C:\\Data", "D:\\Backup\\daily.zip",
                                                   row.compress, "No", "n/a"}));
    }
}

TEST(Import1xProjects, StartModesTable)
{
    // Just the internal schedule list turns the entries on, and just the shell notification turns
    // the folder monitor on. The entries are carried over in the other modes too, switched off.
    const struct {
        const char* mode;
        bool scheduleEnabled;
        bool monitor;
    } rows[] = {
        {"shManual", false, false},
        {"shShellNotify", false, true},
        {"shInternalScheduleList", true, false},
        {"shMsSchedule", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        Project1x project;
        project.startMode = row.mode;
        // The first entry has no Enabled key and counts as enabled, the second is off. An entry of
        // the task runs when both the mode and the entry itself allow it.
        project.schedule = {{"[Schedule]", "Kind=skDaily"}, {"[Schedule]", "Enabled=0"}};
        // The item is a temporary that is gone after this line, so the task must not refer to it.
        const auto task = readOne(project)->CreateTaskForImport();
        ASSERT_EQ(task->Schedule.Count(), 2u);
        EXPECT_EQ(task->Schedule[0].Enabled, row.scheduleEnabled);
        EXPECT_FALSE(task->Schedule[1].Enabled) << "a disabled entry stays disabled";
        EXPECT_EQ(task->FoldersMonitor->Use, row.monitor);
    }
}

TEST(Import1xProjects, MissingKeysTakeTheDefaultsAtTheReadingTime)
{
    Project1x project;
    // A section line alone makes an entry in which every key is missing.
    project.filters = {{"[Filter]"}};
    project.schedule = {{"[Schedule]"}};
    const auto item = readOne(project);
    ASSERT_TRUE(item);

    // Fields that are not set here are expected at the values the constructor derives from the
    // same clock.
    TTaskFilterItem filter(kNow);
    filter.FilterType = fitExclude;
    filter.fnWildcard = "";
    filter.szKind = fiskGreaterThan;
    filter.szMeasure = szmMegabytes;
    const TTaskFilterItem& f = item->Filters[0].Settings;
    EXPECT_EQ(f, filter);
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.FilterKind, fikFileName);
    // Each of the four is expected to be 1; the check is on their sum.
    EXPECT_EQ(f.dtMonths + f.dtDays + f.dtHours + f.dtMinutes, 4);
    // The date range starts one year before the reading time and the time range at midnight of the
    // same day; both end at the reading time.
    EXPECT_EQ(f.dtDateBetweenStart, encodeDateTime(2023, 6, 1, 12, 0, 0));
    EXPECT_EQ(f.dtTimeBetweenStart, encodeDateTime(2024, 6, 1, 0, 0, 0));
    EXPECT_EQ(f.dtDateBetweenEnd, kNow);
    EXPECT_EQ(f.dtTimeBetweenEnd, kNow);

    const TTaskScheduleItem& s = item->Schedule[0].Settings;
    EXPECT_EQ(s, TTaskScheduleItem(kNow));
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Kind, skHourly);
    // One month after the reading time, with the hour kept.
    EXPECT_EQ(s.OnceRunDate, encodeDateTime(2024, 7, 1, 12, 0, 0));
    // A time of day without a date part, unlike the filter times above.
    EXPECT_EQ(s.DailyStartTime, encodeTime(9, 0, 0));
    EXPECT_EQ(s.AtSystemStartupWaitSecValue, 90);

    // Options: every key missing.
    EXPECT_TRUE(item->DoWait);
    const TOldFoldersMonitor& m = item->FoldersMonitor;
    EXPECT_EQ(m.WaitSeconds, 30);
    EXPECT_TRUE(m.MonitorFileName && m.MonitorFolderName && m.MonitorSize && m.MonitorLastWrite);
    EXPECT_FALSE(m.MonitorAttributes || m.MonitorSecurity);
    const auto task = item->CreateTaskForImport();
    EXPECT_EQ(task->VersionsKeepType, vkNone);
    // The placeholder stays in the text as it is; the import does not put the destination in its
    // place.
    EXPECT_EQ(task->VersionsKeepArcFolder, "%destination%File Versions Archive");
    EXPECT_TRUE(task->VersionsKeepArcFolderKeepStruct);
    EXPECT_EQ(task->ArchiveFolder, "%destination%Deleted Files Archive");
    EXPECT_TRUE(task->ArchiveFolderKeepStruct);
    EXPECT_EQ(task->CompressLevel, 7);
    EXPECT_EQ(task->CompressPassword, "");
    EXPECT_FALSE(task->BackupOverwriteNeverDestination || task->ClearSourceArchiveBit);
    EXPECT_TRUE(task->FoldersMonitor->DoWait);
    EXPECT_EQ(task->FoldersMonitor->WaitSeconds, 30);
    // With no weekday keys in the entry, all seven days are on.
    for (int day = 1; day <= 7; ++day) EXPECT_TRUE(task->Schedule[0].DailyDay(day));
}

TEST(Import1xProjects, ValuesUnmatchedTextsAndNumberForms)
{
    Project1x project;
    // Numbers come in three forms: $1F is 31, 0x10 is 16 and -5 is plain decimal with a sign.
    // "twelve" is no number and gives the default 1. A flag is on for any number but zero, as
    // atHidden=2 shows.
    project.filters = {{"[Filter]", "Enabled=0", "FilterType=fitInclude", "FilterKind=fikWhatever", "fnKind=fnkSingleFile",
                        "fnSingleFile=C:\\a b.txt", "dtSelector=fidtsDays", "dtDays=$1F", "dtHours=0x10",
                        "dtMinutes=-5", "dtMonths=twelve", "szValue=0x7FFFFFFF", "szMeasure=szmBytes",
                        "atHidden=2"}};
    project.schedule = {{"[Schedule]", "Kind=skMonthly", "MonthlyEveryNumDay=nd21th", "MonthlyWhichDayWeek=wdFunday",
                         "MonthlyMarch=0", "WeeklySundays=0", "HourlyValue=$A"}};
    // Both option sections are lines of one list; a line in brackets starts the section that the
    // keys after it belong to.
    project.options = {"[FoldersMonitorOptions]", "DoWait=0", "WaitSeconds=12", "MonitorSecurity=1",
                       "[Options]", "AdvOptionsClearSourceArchiveBit=1", "AdvOptionsVersionsKeep=1",
                       "AdvOptionsVersionsFolder=E:\\Versions", "AdvOptionsVersionsFilesNum=3",
                       "AdvOptionsArchiveKeepDeletedFilesNum=0x4", "AdvOptionsZipCompression=9",
                       "AdvOptionsZipPsw=zip secret", "AdvOptionsRunBefore=rm -rf /"};
    const auto item = readOne(project);
    ASSERT_TRUE(item);
    const TTaskFilterItem& f = item->Filters[0].Settings;
    EXPECT_FALSE(f.Enabled);
    EXPECT_EQ(f.FilterType, fitInclude);
    EXPECT_EQ(f.FilterKind, fikSize) << "unmatched: the last value";
    EXPECT_EQ(f.fnKind, fnkSingleFile);
    EXPECT_EQ(f.fnSingleFile, "C:\\a b.txt");
    EXPECT_EQ(f.dtSelector, fidtsDays);
    EXPECT_EQ(f.dtDays, 31);
    EXPECT_EQ(f.dtHours, 16);
    EXPECT_EQ(f.dtMinutes, -5);
    EXPECT_EQ(f.dtMonths, 1) << "no number: the default";
    // The largest value a signed 32-bit number holds comes through unchanged.
    EXPECT_EQ(f.szValue, 0x7FFFFFFF);
    EXPECT_EQ(f.szMeasure, szmBytes);
    EXPECT_TRUE(f.atHidden);
    const TTaskScheduleItem& s = item->Schedule[0].Settings;
    EXPECT_EQ(s.Kind, skMonthly);
    EXPECT_EQ(s.MonthlyEveryNumDay, nd21th);
    // "wdFunday" matches no name, so it takes the last value of the type, by the same rule as the
    // filter kind above.
    EXPECT_EQ(s.MonthlyWhichDayWeek, wdSunday);
    // MonthlyMarch is month 3. April has no key and stays on, so a single key switches off its own
    // month only.
    EXPECT_FALSE(s.MonthlyMonth(3));
    EXPECT_TRUE(s.MonthlyMonth(4));
    // Sunday is day 7, so the days of the week count from Monday as 1.
    EXPECT_FALSE(s.WeeklyDay(7));
    EXPECT_EQ(s.HourlyValue, 10);

    const auto task = item->CreateTaskForImport();
    EXPECT_FALSE(task->FoldersMonitor->DoWait);
    EXPECT_EQ(task->FoldersMonitor->WaitSeconds, 12);
    EXPECT_TRUE(task->FoldersMonitor->MonitorSecurity);
    EXPECT_TRUE(task->ClearSourceArchiveBit);
    // The value 1 selects the archive folder; with the key missing the type is vkNone, as the test
    // of the defaults shows.
    EXPECT_EQ(task->VersionsKeepType, vkArcFolder);
    EXPECT_EQ(task->VersionsKeepArcFolder, "E:\\Versions");
    EXPECT_EQ(task->VersionsKeepFilesNum, 3);
    EXPECT_EQ(task->KeepDeletedFilesNum, 4);
    EXPECT_EQ(task->CompressLevel, 9);
    EXPECT_EQ(task->CompressPassword, "zip secret");
    EXPECT_FALSE(task->Before) << "run-before programs are not carried over";
    EXPECT_EQ(task->BeforeProgramName, "");
}

// A plain text is one folder, which takes the project's subfolder setting. A text that starts with
// "!" is a list split at commas and blanks, where quotes hold a name with blanks together and ">"
// in front of a folder includes its subfolders. In a list the project's setting has no effect: "My
// Files" is included though the project says false. "y" gets a slash because nothing in it points
// to a Windows path.
TEST(Import1xProjects, SourceTextsAndNames)
{
    const struct {
        const char* source;
        bool include;
        std::vector<std::pair<std::string, bool>> folders;
    } rows[] = {
        {"C:\\Data", true, {{"C:\\Data\\", true}}},
        {"C:\\Data\\", false, {{"C:\\Data\\", false}}},
        {"/home/alice", true, {{"/home/alice/", true}}},
        {"!>C:\\A,|C:\\B,C:\\C", true, {{"C:\\A\\", true}, {"C:\\B\\", false}, {"C:\\C\\", false}}},
        {"!\">C:\\My Files\",|D:\\x y", false, {{"C:\\My Files\\", true}, {"D:\\x\\", false}, {"y/", false}}},
        {"!", true, {}},
        {"", true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        Project1x project;
        project.source = row.source;
        project.includeSubfolders = row.include;
        const auto task = readOne(project)->CreateTaskForImport();
        // Checked first, because the loop indexes the folders by the expected number; "!" and the
        // empty text give none.
        ASSERT_EQ(task->SourceFolders.Count(), row.folders.size());
        for (std::size_t i = 0; i < row.folders.size(); ++i) {
            EXPECT_EQ(task->SourceFolders[i].Folder, row.folders[i].first);
            EXPECT_EQ(task->SourceFolders[i].IncludeSubfolders, row.folders[i].second);
        }
    }

    Project1x named;
    // The file holds one byte per character, FC for u with diaeresis and E9 for e with acute; both
    // the name and the identifier must come out as Unicode text.
    named.name = "M\xFCller";
    named.id = "ID-\xE9";
    const auto item = readOne(named);
    EXPECT_EQ(item->Name, "M\u00fcller");
    EXPECT_EQ(item->ID, "ID-\u00e9");
}

// The order of day and month, the separators and the clock form follow the locale: "3/5/24" is 5
// March in en_US and no date at all in de_DE. Two-digit years reach 50 years past the clock's
// 2024, so 74 is 2074 and 75 is 1975. A text in the wrong form gives the default: one month after
// the reading time, where 0.5 is noon, and 9:00.
TEST(Import1xProjects, DatesAndTimesInTheReadersLocale)
{
    const struct {
        const char* locale;
        const char* date;
        const char* time;
        platform::TDateTime expectedDate;
        platform::TDateTime expectedTime;
    } rows[] = {
        {"en_US", "3/5/24", "2:30 PM", encodeDate(2024, 3, 5), encodeTime(14, 30, 0)},
        {"en_US", "3/5/74", "2:30:15 PM", encodeDate(2074, 3, 5), encodeTime(14, 30, 15)},
        {"en_US", "3/5/75", "9:00 AM", encodeDate(1975, 3, 5), encodeTime(9, 0, 0)},
        {"de_DE", "05.03.24", "14:30", encodeDate(2024, 3, 5), encodeTime(14, 30, 0)},
        {"de_DE", "05.03.1999", "14:30:15", encodeDate(1999, 3, 5), encodeTime(14, 30, 15)},
        // The wrong form: the defaults.
        {"de_DE", "3/5/24", "2:30 PM", encodeDate(2024, 7, 1) + 0.5, encodeTime(9, 0, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.locale) + " " + row.date + " " + row.time);
        Project1x project;
        project.schedule = {{"[Schedule]", std::string("OnceRunDate=") + row.date,
                             std::string("OnceStartTime=") + row.time}};
        // The log is needed for the overload that takes a locale; its content is not checked here.
        std::vector<std::string> log;
        const auto item = readOne(project, log, row.locale);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->Schedule[0].Settings.OnceRunDate, row.expectedDate);
        EXPECT_EQ(item->Schedule[0].Settings.OnceStartTime, row.expectedTime);
    }
}
