/*
 * Checks the import of 3.x tasks from the registry keys below \3.0 into new tasks. The registry
 * tests import .reg text, let the data object load its items and convert one with
 * CreateTaskForImport; others feed a single key to the filter, schedule and source folder loaders,
 * or fill an item by hand to check its destination text. Item and task are compared separately,
 * because the item keeps and previews old settings, such as FTP and encryption, that the converted
 * task holds differently or drops. A large part pins the fallbacks: what a missing value, a wrong
 * registry type or an unknown text becomes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"
#include "tests/backup/ui/tools/import/ImportTestSupport.h"

namespace {

using importtest::importReg;

const std::string kTasks = "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tidewatcher\\3.0\\Tasks";

// The test framework builds a new fixture object for each test, so each starts with its own scoped
// registry and loses it at the end.
class Import3xTest : public testing::Test {
protected:
    // The items read from the registry after importing the text.
    TImportDataTidewatcher3x read(const std::string& reg)
    {
        importReg("REGEDIT4\n\n" + reg);
        TImportDataTidewatcher3x data;
        data.LoadTasks();
        return data;
    }

    void importFixture() { importReg(fwtest::readFile(importtest::fixturePath("Tidewatcher3x.reg"))); }

    fwtest::ScopedRegistry registry_;
};

}  // namespace

// ---- Reading ----

TEST_F(Import3xTest, EveryValueOfTheFixtureReachesTheNewTask)
{
    importFixture();
    TImportDataTidewatcher3x data;
    data.LoadTasks();
    ASSERT_EQ(data.Items.size(), 3u);
    // Items follow the key names: Alpha is the full task used here, Beta has no values, and Gamma
    // holds wrong types and unknown texts. The later tests pick them by index, so a key added to
    // the fixture file that sorts before them would shift all three.
    const TImportItemTidewatcher3x& item = *data.Items[0];
    EXPECT_EQ(item.Name, "Full task");
    EXPECT_EQ(data.Items[1]->Name, "") << "registry order: Alpha, Beta, Gamma";

    const std::unique_ptr<TTask> task = item.CreateTaskForImport();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Name, "Full task");
    EXPECT_EQ(task->ID, "OLDID0001");
    EXPECT_EQ(task->TaskAction, taMove);
    EXPECT_EQ(task->AuthUser, "alice");
    EXPECT_EQ(task->AuthPassword, "logon pw");
    EXPECT_TRUE(task->BelongToGroup.empty());

    ASSERT_EQ(task->SourceFolders.Count(), 2u);
    EXPECT_EQ(task->SourceFolders[0].Folder, "/home/alice/mail");
    EXPECT_TRUE(task->SourceFolders[0].IncludeSubfolders);
    EXPECT_EQ(task->SourceFolders[1].Folder, "C:\\Data\\Docs") << "old paths stay verbatim";
    EXPECT_FALSE(task->SourceFolders[1].IncludeSubfolders);

    EXPECT_EQ(task->DestType, dstLocal) << "an FTP task imports as a local one";
    EXPECT_EQ(task->DestLocal, "D:\\Backup");
    const TFtpServerConnection& ftp = task->FtpServer;
    // Copied as stored, with login, port and path still inside. Login and Password come from their
    // own values, not from the address, whose password differs. The empty folder is copied as
    // well; only the preview text takes the missing parts from the address.
    EXPECT_EQ(ftp.Address, "ftp://bob:pw@files.example.org:2121/pub/in");
    EXPECT_EQ(ftp.Folder, "");
    // 0 was stored and is kept; only a missing or wrongly typed port becomes 21, as the next two
    // tests show.
    EXPECT_EQ(ftp.Port, 0);
    EXPECT_EQ(ftp.Login, "bob");
    EXPECT_EQ(ftp.Password, "ftp pw");
    EXPECT_TRUE(ftp.PassiveMode);
    EXPECT_TRUE(ftp.ProxyUse);
    EXPECT_EQ(ftp.ProxyAddress, "proxy.example.org");
    EXPECT_EQ(ftp.ProxyPort, 8080);
    EXPECT_TRUE(ftp.ProxyAuthUse);
    EXPECT_EQ(ftp.ProxyAuthLogin, "px");
    EXPECT_EQ(ftp.ProxyAuthPassword, "proxy pw");
    EXPECT_EQ(ftp.ReconnectRetries, 3);
    EXPECT_EQ(ftp.PauseBeforeRetry, 10);
    EXPECT_EQ(ftp.TimeOut, 20);

    ASSERT_EQ(task->Filters.Count(), 2u);
    const TTaskFilterItem& f = task->Filters[0];
    EXPECT_FALSE(f.Enabled);
    EXPECT_EQ(f.FilterType, fitInclude);
    EXPECT_EQ(f.FilterKind, fikDateTime);
    EXPECT_EQ(f.fnWildcard, "*.doc");
    EXPECT_EQ(f.fnSingleFile, "C:\\x.txt");
    EXPECT_EQ(f.frContains, "tmp");
    EXPECT_EQ(f.dtKind, fidtkCreated);
    EXPECT_EQ(f.dtSelector, fidtsDateBetween);
    // Gives each field its own decimal place, so a swap of two fields changes the sum: 2 months, 3
    // days, 4 hours and 5 minutes make 2 + 30 + 400 + 5000 = 5432.
    EXPECT_EQ(f.dtMonths + f.dtDays * 10 + f.dtHours * 100 + f.dtMinutes * 1000, 5432);
    // Exact comparison works for these floating-point values: whole numbers of this size and the
    // fractions 0.25, 0.5 and 0.75 have an exact binary form.
    EXPECT_EQ(f.dtDateBetweenStart, 45000.0);
    EXPECT_EQ(f.dtDateBetweenEnd, 45100.0);
    EXPECT_EQ(f.dtTimeBetweenStart, 0.25);
    EXPECT_EQ(f.dtTimeBetweenEnd, 0.75);
    EXPECT_TRUE(f.atReadOnly && f.atArchive && f.atHidden && f.atSystem && f.atCompressed && f.atEncrypted);
    EXPECT_EQ(f.szKind, fiskEqual);
    EXPECT_EQ(f.szValue, 100);
    EXPECT_EQ(f.szMeasure, szmKilobytes);
    EXPECT_EQ(task->Filters[1].fnWildcard, "*.txt");

    EXPECT_TRUE(task->CompressUse);
    EXPECT_EQ(task->CompressType, "BUILTIN") << "the compressor keeps the new task's";
    EXPECT_FALSE(task->CompressSeparate);
    EXPECT_EQ(task->CompressFilename, "backup.zip");
    EXPECT_EQ(task->CompressPassword, "zip pw");
    EXPECT_EQ(task->CompressLevel, 5);
    EXPECT_FALSE(task->CryptUse) << "encryption is not carried over";
    EXPECT_EQ(task->CryptPassword, "");

    EXPECT_EQ(task->VersionsKeepType, vkSameFolder);
    // The folder is carried over although the kept type is vkSameFolder, so copying it does not
    // depend on the type.
    EXPECT_EQ(task->VersionsKeepArcFolder, "E:\\Versions");
    EXPECT_TRUE(task->VersionsKeepArcFolderKeepStruct);
    EXPECT_EQ(task->VersionsKeepFilesNum, 4);
    EXPECT_EQ(task->DeleteKind, adkDeleteRecycle);
    EXPECT_EQ(task->ArchiveFolder, "E:\\Deleted");
    EXPECT_TRUE(task->ArchiveFolderKeepStruct);
    EXPECT_EQ(task->KeepDeletedFilesNum, 6);

    EXPECT_TRUE(task->BackupOverwriteNeverDestination && task->BackupSynchronizeFileDeletions &&
                task->BackupCopyInUseFiles && task->BackupCompareAfterCopy && task->KeepStructureFromRoot &&
                task->CopyIfSourceLengthIsZero && task->ClearSourceArchiveBit);
    EXPECT_TRUE(task->OptionsDontSkipIfDateEqButSrcBiggerDst) << "not carried over: the new task's default";
    EXPECT_FALSE(task->DisableIndexFiles);
    EXPECT_EQ(task->MaxNumberOfRetries, 5) << "\\ErrorHandling is not carried over";
    EXPECT_EQ(task->HotKey, 0);

    ASSERT_EQ(task->Schedule.Count(), 2u);
    const TTaskScheduleItem& weekly = task->Schedule[0];
    EXPECT_TRUE(weekly.Enabled);
    EXPECT_EQ(weekly.Kind, skWeekly);
    EXPECT_EQ(weekly.WeeklyEveryNumWeek, ew2nd);
    EXPECT_TRUE(weekly.WeeklyMondays && weekly.WeeklyFridays);
    EXPECT_FALSE(weekly.WeeklyTuesdays) << "a missing flag of 3.x is False";
    EXPECT_TRUE(weekly.WeeklyUseStartTime);
    EXPECT_EQ(weekly.WeeklyStartTime, 0.75);
    for (int day = 1; day <= 7; ++day) EXPECT_TRUE(weekly.DailyDay(day)) << "3.x keeps no daily weekdays";
    EXPECT_EQ(task->Schedule[1].Kind, skOnce);
    EXPECT_EQ(task->Schedule[1].OnceRunDate, 45200.0);
    EXPECT_EQ(task->Schedule[1].OnceStartTime, 0.5);

    const TTaskFoldersMonitor& monitor = *task->FoldersMonitor;
    EXPECT_TRUE(monitor.Use);
    // Use and DoWait are derived: Use follows from the Monitor flags and DoWait from the seconds,
    // so 15 gives true here and 0 gives false in the next test. The stored switches of the same
    // names have no effect, as EdgeCases shows.
    EXPECT_TRUE(monitor.DoWait);
    EXPECT_EQ(monitor.WaitSeconds, 15);
    EXPECT_TRUE(monitor.MonitorFileName && monitor.MonitorFolderName && monitor.MonitorAttributes &&
                monitor.MonitorSize && monitor.MonitorLastWrite && monitor.MonitorSecurity);

    // The preview is built from the old item, not from the task: it names the first of the two
    // source folders, shows the FTP destination and reports encryption, though the task is local
    // and unencrypted. The folder is empty and the port 0, so the path and port shown come out of
    // the address, with the login left out.
    EXPECT_EQ(item.Preview(), (TImportPreview{"Full task", "Move", "/home/alice/mail",
                                              "ftp://files.example.org/pub/in/:2121", "Yes", "Yes", "n/a"}));
}

TEST_F(Import3xTest, ATaskWithoutValuesTakesTheDefaults)
{
    importFixture();
    TImportDataTidewatcher3x data;
    data.LoadTasks();
    const TImportItemTidewatcher3x& item = *data.Items[1];
    EXPECT_EQ(item.Preview(), (TImportPreview{"", "Backup", "", "", "No", "No", "n/a"}));
    EXPECT_EQ(item.DestFTP.Port, 21);
    EXPECT_EQ(item.DestFTP.ReconnectRetries, 1000);
    EXPECT_EQ(item.DestFTP.PauseBeforeRetry, 60);
    EXPECT_EQ(item.DestFTP.TimeOut, 60);
    EXPECT_EQ(item.DeleteKind, adkMoveArcFolder);

    const std::unique_ptr<TTask> task = item.CreateTaskForImport();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->CompressLevel, 0) << "the old default, not the new task's 7";
    EXPECT_EQ(task->VersionsKeepArcFolder, "");
    EXPECT_EQ(task->ArchiveFolder, "");
    EXPECT_EQ(task->DeleteKind, adkMoveArcFolder);
    EXPECT_EQ(task->SourceFolders.Count(), 0u);
    EXPECT_EQ(task->Filters.Count(), 0u);
    EXPECT_EQ(task->Schedule.Count(), 0u);
    EXPECT_FALSE(task->FoldersMonitor->Use);
    EXPECT_FALSE(task->FoldersMonitor->DoWait);
    EXPECT_EQ(task->FoldersMonitor->WaitSeconds, 0);
}

TEST_F(Import3xTest, WrongTypesAndUnknownTextsTakeTheirRowsFallbacks)
{
    importFixture();
    TImportDataTidewatcher3x data;
    data.LoadTasks();
    const TImportItemTidewatcher3x& item = *data.Items[2];
    EXPECT_EQ(item.Name, "") << "a number is no name";
    // A value of the wrong type or with an unknown text ends up like a missing one, so these
    // results equal the defaults in the test above.
    EXPECT_EQ(item.TaskAction, taBackup);
    EXPECT_FALSE(item.CompressUse);
    EXPECT_EQ(item.CompressLevel, 0);
    EXPECT_FALSE(item.CryptUse);
    EXPECT_EQ(item.DestType, 0) << "a DWORD is not the 1-byte binary";
    EXPECT_EQ(item.GetStrDestination(), "/srv/backup/");
    EXPECT_EQ(item.DestFTP.Port, 21);
    EXPECT_EQ(item.DestFTP.ReconnectRetries, 1000);
    EXPECT_EQ(item.VersionsKeepType, vkNone);
    EXPECT_EQ(item.DeleteKind, adkMoveArcFolder);

    ASSERT_EQ(item.Filters.size(), 1u);
    const TTaskFilterItem& f = item.Filters[0].Settings;
    // The fallback differs by table: a filter is enabled when the value cannot be read, while the
    // schedule further down is disabled.
    EXPECT_TRUE(f.Enabled) << "a text is no Boolean";
    EXPECT_EQ(f.FilterKind, fikSize);
    EXPECT_EQ(f.dtSelector, fidtsTimeBetween);
    EXPECT_EQ(f.szMeasure, szmMegabytes);
    ASSERT_EQ(item.Schedule.size(), 1u);
    const TTaskScheduleItem& s = item.Schedule[0].Settings;
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.Kind, skOnce);
    EXPECT_EQ(s.DailyEveryNumDays, ed14th);
    EXPECT_EQ(s.MonthlyEveryNumDay, nd31th);
    EXPECT_EQ(s.OnceRunDate, 0.0);
}

// The filter and schedule tables: each listed text, and one that matches
// none, read through the model's loads.
TEST_F(Import3xTest, FilterAndScheduleTextsRowByRow)
{
    // Exactly one of filter and schedule is set in each row, and the loop picks the loader by
    // which one it is. The expected value is an int so that one table can hold values of different
    // enum types.
    struct Row {
        const char* value;
        const char* text;
        std::function<int(const TTaskFilterItem&)> filter;
        std::function<int(const TTaskScheduleItem&)> schedule;
        int expected;
    };
    using FI = const TTaskFilterItem&;
    using SI = const TTaskScheduleItem&;
    const auto ft = [](FI f) { return int(f.FilterType); };
    const auto fk = [](FI f) { return int(f.FilterKind); };
    const auto fn = [](FI f) { return int(f.fnKind); };
    const auto fr = [](FI f) { return int(f.frKind); };
    const auto dk = [](FI f) { return int(f.dtKind); };
    const auto ds = [](FI f) { return int(f.dtSelector); };
    const auto sk = [](FI f) { return int(f.szKind); };
    const auto sm = [](FI f) { return int(f.szMeasure); };
    const auto kind = [](SI s) { return int(s.Kind); };
    const auto days = [](SI s) { return int(s.DailyEveryNumDays); };
    const auto weeks = [](SI s) { return int(s.WeeklyEveryNumWeek); };
    const auto mk = [](SI s) { return int(s.MonthlyKind); };
    const auto md = [](SI s) { return int(s.MonthlyEveryNumDay); };
    const auto wt = [](SI s) { return int(s.MonthlyWhichDayType); };
    const auto ww = [](SI s) { return int(s.MonthlyWhichDayWeek); };
    // Each group ends with a text that matches no entry and so shows the fallback. Matching needs
    // the exact spelling: include is not fitInclude, and nd21th is found while nd21st falls
    // through to nd31th. Long lists are probed at a few entries, such as ed1st and ed13th. Apart
    // from fitExclude, the fallback's own text has no row, since a match and a miss would give the
    // same result.
    const std::vector<Row> rows = {
        {"FilterType", "fitInclude", ft, nullptr, fitInclude},
        {"FilterType", "fitExclude", ft, nullptr, fitExclude},
        {"FilterType", "include", ft, nullptr, fitExclude},
        {"FilterKind", "fikFileName", fk, nullptr, fikFileName},
        {"FilterKind", "fikFolderName", fk, nullptr, fikFolderName},
        {"FilterKind", "fikDateTime", fk, nullptr, fikDateTime},
        {"FilterKind", "fikAttributes", fk, nullptr, fikAttributes},
        {"FilterKind", "fikOther", fk, nullptr, fikSize},
        {"fnKind", "fnkWildcard", fn, nullptr, fnkWildcard},
        {"fnKind", "fnkOther", fn, nullptr, fnkSingleFile},
        {"frKind", "frkContains", fr, nullptr, frkContains},
        {"frKind", "frkOther", fr, nullptr, frkEmpty},
        {"dtKind", "fidtkModified", dk, nullptr, fidtkModified},
        {"dtKind", "fidtkCreated", dk, nullptr, fidtkCreated},
        {"dtKind", "fidtkOther", dk, nullptr, fidtkLastAccessed},
        {"dtSelector", "fidtsMonths", ds, nullptr, fidtsMonths},
        {"dtSelector", "fidtsDays", ds, nullptr, fidtsDays},
        {"dtSelector", "fidtsHours", ds, nullptr, fidtsHours},
        {"dtSelector", "fidtsMinutes", ds, nullptr, fidtsMinutes},
        {"dtSelector", "fidtsDateBetween", ds, nullptr, fidtsDateBetween},
        {"dtSelector", "fidtsOther", ds, nullptr, fidtsTimeBetween},
        {"szKind", "fiskLessThan", sk, nullptr, fiskLessThan},
        {"szKind", "fiskEqual", sk, nullptr, fiskEqual},
        {"szKind", "fiskOther", sk, nullptr, fiskGreaterThan},
        {"szMeasure", "szmBytes", sm, nullptr, szmBytes},
        {"szMeasure", "szmKilobytes", sm, nullptr, szmKilobytes},
        {"szMeasure", "szmOther", sm, nullptr, szmMegabytes},
        {"Kind", "skMinutelly", nullptr, kind, skMinutelly},
        {"Kind", "skHourly", nullptr, kind, skHourly},
        {"Kind", "skDaily", nullptr, kind, skDaily},
        {"Kind", "skWeekly", nullptr, kind, skWeekly},
        {"Kind", "skMonthly", nullptr, kind, skMonthly},
        {"Kind", "skAtSystemStartup", nullptr, kind, skAtSystemStartup},
        {"Kind", "skAtProgramStartup", nullptr, kind, skAtProgramStartup},
        {"Kind", "skAtSystemShutdown", nullptr, kind, skAtSystemShutdown},
        {"Kind", "skOther", nullptr, kind, skOnce},
        {"DailyEveryNumDays", "ed1st", nullptr, days, ed1st},
        {"DailyEveryNumDays", "ed13th", nullptr, days, ed13th},
        {"DailyEveryNumDays", "ed15th", nullptr, days, ed14th},
        {"WeeklyEveryNumWeek", "ew1st", nullptr, weeks, ew1st},
        {"WeeklyEveryNumWeek", "ew9th", nullptr, weeks, ew9th},
        {"WeeklyEveryNumWeek", "ew11th", nullptr, weeks, ew10th},
        {"MonthlyKind", "mkEveryDay", nullptr, mk, mkEveryDay},
        {"MonthlyKind", "mkOther", nullptr, mk, mkWhichDay},
        {"MonthlyEveryNumDay", "nd1st", nullptr, md, nd1st},
        {"MonthlyEveryNumDay", "nd21th", nullptr, md, nd21th},
        {"MonthlyEveryNumDay", "nd30th", nullptr, md, nd30th},
        {"MonthlyEveryNumDay", "nd21st", nullptr, md, nd31th},
        {"MonthlyWhichDayType", "wwFirst", nullptr, wt, wwFirst},
        {"MonthlyWhichDayType", "wwFourth", nullptr, wt, wwFourth},
        {"MonthlyWhichDayType", "wwOther", nullptr, wt, wwLast},
        {"MonthlyWhichDayWeek", "wdMonday", nullptr, ww, wdMonday},
        {"MonthlyWhichDayWeek", "wdSaturday", nullptr, ww, wdSaturday},
        {"MonthlyWhichDayWeek", "wdOther", nullptr, ww, wdSunday},
    };
    TSafeRegistry reg;
    const std::string key = "\\Software\\Fern Wright\\Tidewatcher\\3.0\\Tasks\\t\\Row";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.value) + " = " + row.text);
        // The key is removed first so that it holds just the value of this row; otherwise texts
        // from earlier rows would be loaded along with it.
        reg.deleteKey(key);
        ASSERT_TRUE(reg.openKey(key, true));
        reg.writeString(row.value, row.text);
        // Closed before the load, because the loader gets the same registry object and the full
        // path of the key.
        reg.closeKey();
        // An empty std::function tests as false, so a row with nullptr for filter goes to the
        // schedule loader.
        if (row.filter) {
            TTidewatcher3xFilterItem item;
            item.LoadFromRegistry(reg, key);
            EXPECT_EQ(row.filter(item.Settings), row.expected);
        } else {
            TTidewatcher3xScheduleItem item;
            item.LoadFromRegistry(reg, key);
            EXPECT_EQ(row.schedule(item.Settings), row.expected);
        }
    }

    // Every value missing: the tables' defaults.
    reg.deleteKey(key);
    TTidewatcher3xFilterItem filter;
    filter.LoadFromRegistry(reg, key);
    // Starts from the model's own defaults and overwrites those the old tables define. Fields not
    // named here, such as the attribute flags, are expected to keep the model's default.
    TTaskFilterItem expected;
    expected.Enabled = true;
    expected.FilterType = fitExclude;
    expected.FilterKind = fikSize;
    expected.fnKind = fnkSingleFile;
    expected.fnWildcard = "";
    expected.frKind = frkEmpty;
    expected.dtKind = fidtkLastAccessed;
    expected.dtSelector = fidtsTimeBetween;
    expected.dtMonths = expected.dtDays = expected.dtHours = expected.dtMinutes = 0;
    expected.dtDateBetweenStart = expected.dtDateBetweenEnd = 0;
    expected.dtTimeBetweenStart = expected.dtTimeBetweenEnd = 0;
    expected.szKind = fiskGreaterThan;
    expected.szValue = 0;
    expected.szMeasure = szmMegabytes;
    EXPECT_EQ(filter.Settings, expected);

    TTidewatcher3xScheduleItem schedule;
    schedule.LoadFromRegistry(reg, key);
    const TTaskScheduleItem& s = schedule.Settings;
    EXPECT_FALSE(s.Enabled);
    // The enum values here are the same ones that unknown texts give in the table above, so
    // missing and unknown are treated alike.
    EXPECT_EQ(s.Kind, skOnce);
    EXPECT_EQ(s.MinutellyValue + s.HourlyValue, 0);
    EXPECT_EQ(s.DailyEveryNumDays, ed14th);
    EXPECT_EQ(s.WeeklyEveryNumWeek, ew10th);
    EXPECT_EQ(s.MonthlyKind, mkWhichDay);
    EXPECT_EQ(s.MonthlyEveryNumDay, nd31th);
    EXPECT_EQ(s.MonthlyWhichDayType, wwLast);
    EXPECT_EQ(s.MonthlyWhichDayWeek, wdSunday);
    for (int i = 1; i <= 7; ++i) {
        // DailyDay and WeeklyDay are separate sets of flags for days 1 to 7: with nothing stored,
        // the daily ones are all on and the weekly ones all off.
        EXPECT_TRUE(s.DailyDay(i));
        EXPECT_FALSE(s.WeeklyDay(i));
    }
    for (int m = 1; m <= 12; ++m) EXPECT_FALSE(s.MonthlyMonth(m));
    EXPECT_FALSE(s.DailyUseStartTime || s.WeeklyUseStartTime || s.MonthlyUseStartTime || s.OnceUseStartTime);
    EXPECT_EQ(s.DailyStartTime + s.WeeklyStartTime + s.MonthlyStartTime + s.OnceStartTime + s.OnceRunDate, 0.0);
    EXPECT_FALSE(s.AtSystemStartupWait || s.AtProgramStartupWait || s.SystemShutdownLimitExecTime);
    EXPECT_EQ(s.AtSystemStartupWaitSecValue + s.AtProgramStartupWaitSecValue + s.SystemShutdownMaxSec, 0);

    // A source folder without values includes its subfolders.
    TTidewatcher3xSourceFolder folder;
    folder.LoadFromRegistry(reg, key);
    EXPECT_EQ(folder.Folder, "");
    EXPECT_TRUE(folder.IncludeSubfolders);
}

TEST_F(Import3xTest, EdgeCases)
{
    struct Case {
        const char* name;
        std::string reg;  // below the task key "T"
        std::function<void(const TImportItemTidewatcher3x&, const TTask&)> check;
    };
    // Left open like kTasks: a case closes the bracket itself or goes on to a subkey, which
    // creates the task key T as well.
    const std::string t = kTasks + "\\T";
    const std::vector<Case> cases = {
        {"no TaskAction", t + "]\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(task.TaskAction, taBackup);
             EXPECT_EQ(item.GetStrType(), "Backup");
         }},
        {"taBackup", t + "]\n\"TaskAction\"=\"taBackup\"\n", [](auto&, auto& task) { EXPECT_EQ(task.TaskAction, taBackup); }},
        {"ttCopy", t + "]\n\"TaskAction\"=\"ttCopy\"\n", [](auto&, auto& task) { EXPECT_EQ(task.TaskAction, taBackup); }},
        {"taMove", t + "]\n\"TaskAction\"=\"taMove\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(task.TaskAction, taMove);
             EXPECT_EQ(item.GetStrType(), "Move");
         }},
        {"taSynchronize", t + "]\n\"TaskAction\"=\"taSynchronize\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(task.TaskAction, taSynchronize);
             EXPECT_EQ(item.GetStrType(), "Synchronize");
         }},
        {"FTP task",
         t + "\\Destination]\n\"DestType\"=hex:01\n\"DestLocal\"=\"/srv/b\"\n\"DestFTP_Address\"=\"host.example\"\n"
             "\"DestFTP_Folder\"=\" in \"\n\"DestFTP_Port\"=dword:00000015\n\"DestFTP_Login\"=\"u\"\n",
         [](auto& item, auto& task) {
             // The preview trims the folder, puts it between slashes and adds the port at the end;
             // dword 00000015 is hexadecimal and so 21. The task below gets the folder with its
             // blanks.
             EXPECT_EQ(item.GetStrDestination(), "ftp://host.example/in/:21");
             EXPECT_EQ(task.DestType, dstLocal);
             EXPECT_EQ(task.DestLocal, "/srv/b");
             EXPECT_EQ(task.FtpServer.Address, "host.example");
             EXPECT_EQ(task.FtpServer.Folder, " in ");
             EXPECT_EQ(task.FtpServer.Login, "u");
         }},
        {"filter keys 2 and 3",
         t + "\\Filters\\2]\n\"FilterType\"=\"fitInclude\"\n\"fnWildcard\"=\"two\"\n\n" + t +
             "\\Filters\\3]\n\"fnWildcard\"=\"three\"\n",
         [](auto&, auto& task) {
             // Filters are read by number, not by the names found. Two subkeys give two filters,
             // looked up as 1 and 2: key 1 does not exist, so the first filter has only defaults,
             // key 2 is the second, and key 3 is not read. Filters of 2.x, by contrast, are read
             // by their own names.
             ASSERT_EQ(task.Filters.Count(), 2u);
             const TTaskFilterItem& first = task.Filters[0];
             EXPECT_TRUE(first.Enabled);
             EXPECT_EQ(first.FilterType, fitExclude);
             EXPECT_EQ(first.FilterKind, fikSize);
             EXPECT_EQ(first.szKind, fiskGreaterThan);
             EXPECT_EQ(first.szValue, 0);
             EXPECT_EQ(first.szMeasure, szmMegabytes);
             EXPECT_EQ(task.Filters[1].fnWildcard, "two");
             EXPECT_EQ(task.Filters[1].FilterType, fitInclude);
         }},
        {"filter without FilterType", t + "\\Filters\\1]\n\"FilterKind\"=\"fikFileName\"\n",
         [](auto&, auto& task) {
             ASSERT_EQ(task.Filters.Count(), 1u);
             EXPECT_EQ(task.Filters[0].FilterType, fitExclude);
         }},
        {"schedule without Enabled and Kind", t + "\\AutoRun\\Schedule\\s]\n\"HourlyValue\"=dword:00000003\n",
         [](auto&, auto& task) {
             // A schedule key need not be a number, here it is s, whereas filter keys are read by
             // number. The stored hourly value is kept although the kind falls back to skOnce.
             ASSERT_EQ(task.Schedule.Count(), 1u);
             EXPECT_FALSE(task.Schedule[0].Enabled);
             EXPECT_EQ(task.Schedule[0].Kind, skOnce);
             EXPECT_EQ(task.Schedule[0].HourlyValue, 3);
         }},
        {"encrypted", t + "\\Encrypt]\n\"CryptUse\"=dword:00000001\n\"CryptPassword\"=\"x\"\n",
         [](auto& item, auto& task) {
             // The item reports the old setting, but neither the switch nor the password reaches
             // the task, so the imported task starts unencrypted.
             EXPECT_EQ(item.GetStrEncrypt(), "Yes");
             EXPECT_FALSE(task.CryptUse);
             EXPECT_EQ(task.CryptPassword, "");
         }},
        {"monitor Use and DoWait are not read",
         t + "\\AutoRun\\FolderMonitor]\n\"Use\"=dword:00000001\n\"DoWait\"=dword:00000001\n",
         [](auto&, auto& task) {
             // Both switches are stored as 1 and still come out false, because there is no Monitor
             // flag and no number of seconds to derive them from.
             EXPECT_FALSE(task.FoldersMonitor->Use);
             EXPECT_FALSE(task.FoldersMonitor->DoWait);
         }},
        {"one monitor flag switches the monitor on",
         t + "\\AutoRun\\FolderMonitor]\n\"MonitorSecurity\"=dword:00000001\n",
         [](auto&, auto& task) {
             EXPECT_TRUE(task.FoldersMonitor->Use);
             EXPECT_FALSE(task.FoldersMonitor->DoWait);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nested inside the fixture's registry_. The cases all write to the same key T, so without
        // a new scope the two filters of one case would still be there when the next one expects a
        // single filter.
        fwtest::ScopedRegistry fresh;
        const TImportDataTidewatcher3x data = read(c.reg);
        ASSERT_EQ(data.Items.size(), 1u);
        const std::unique_ptr<TTask> task = data.Items[0]->CreateTaskForImport();
        ASSERT_TRUE(task);
        c.check(*data.Items[0], *task);
    }
}

// Needs no registry, because GetStrDestination works on the fields of an item filled by hand, so
// this is a plain TEST.
TEST(Import3xDestination, PreviewTexts)
{
    struct Row {
        int type;
        const char* local;
        const char* address;
        const char* folder;
        int port;
        const char* expected;
    };
    // Type 0 gives the local path with one closing separator that suits the path; none is added to
    // an empty path or after an existing one. Type 1 builds an FTP text: scheme and login are cut
    // from the address, its path is used when the folder is blank, and backslashes become slashes.
    // The port goes last. If the field is 0, it comes from the address, as in host:990, or is 21
    // when that part is absent, empty or not a number. Types 2 and 3 ignore the path, and an
    // unknown type gives an empty text.
    const Row rows[] = {
        {0, "D:\\Backup", "", "", 21, "D:\\Backup\\"},
        {0, "C:\\", "", "", 21, "C:\\"},
        {0, "/srv/backup", "", "", 21, "/srv/backup/"},
        {0, "", "", "", 21, ""},
        {1, "", "files.example.org", "pub", 21, "ftp://files.example.org/pub/:21"},
        {1, "", "FTP://Files.example.org/Pub", "", 2121, "ftp://Files.example.org/Pub/:2121"},
        {1, "", "user:pw@host:990/in", "  ", 0, "ftp://host/in/:990"},
        {1, "", "host", "", 21, "ftp://host:21"},
        {1, "", "host", "", 0, "ftp://host:21"},
        {1, "", "host:", "", 0, "ftp://host:21"},
        {1, "", "host:abc/x", "", 0, "ftp://host/x/:21"},
        {1, "", "host", "a\\b", 21, "ftp://host/a/b/:21"},
        {2, "/x", "", "", 21, "CD/DVD"},
        {3, "/x", "", "", 21, "Email: "},
        {7, "/x", "host", "", 21, ""},
    };
    for (const Row& row : rows) {
        TImportItemTidewatcher3x item;
        item.DestType = static_cast<std::uint8_t>(row.type);
        item.DestLocal = row.local;
        item.DestFTP.Address = row.address;
        item.DestFTP.Folder = row.folder;
        item.DestFTP.Port = row.port;
        EXPECT_EQ(item.GetStrDestination(), row.expected) << row.type << " " << row.local << row.address;
    }
}

TEST_F(Import3xTest, MissingRootOrTasksKeyGivesNoItem)
{
    // One data object is loaded three times while the registry fills up: first nothing at all,
    // then a 3.0 root without a Tasks key, then a 2.x task as well. The earlier import stays in
    // place, so the last load also shows that 2.x tasks do not stand in for the missing 3.x key.
    TImportDataTidewatcher3x data;
    data.LoadTasks();
    EXPECT_TRUE(data.Items.empty());
    importReg("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tidewatcher\\3.0\\Groups]\n\"g\"=\"\"\n");
    data.LoadTasks();
    EXPECT_TRUE(data.Items.empty());
    // The 2.x tasks above the 3.x root are not this reader's.
    importReg("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tidewatcher\\Tasks\\Old]\n\"Name\"=\"x\"\n");
    data.LoadTasks();
    EXPECT_TRUE(data.Items.empty());
}
