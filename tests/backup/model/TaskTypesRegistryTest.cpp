/*
 * Tests how tasks are written to the registry and read back, against a registry set up for each
 * test and, where passwords matter, a key file in a temporary folder. Data goes in by one of two
 * routes: a TTask saved under a key below the Tasks key, or REGEDIT4 text brought in by import. It
 * is then checked as fields of a freshly made TTask and as the exported text of the key, so both
 * the meaning and the exact stored form are covered. Several tests save, take an export, load and
 * save again, and expect an identical export, which shows that a load followed by a save alters
 * nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/SoundFileName.h"
#include "backup/model/TaskSecrets.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesRegistry.h"
#include "platform/files/FakeFolderWatch.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/security/PasswordHash.h"
#include "platform/security/SecretBox.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

using tasktest::dt;

using platform::TDateTime;
using platform::registry::Database;
using platform::registry::Hive;
using platform::security::PasswordHashLimits;
using platform::security::SecretBox;

// Full path of the key above the tasks. It starts with a backslash, which exportKey relies on when
// it cuts off the first character.
const std::string kTasksKey(kSectionTasks.view());

// The id is joined to the path as it is, so a backslash inside it would name a deeper key instead
// of a task key.
std::string taskKey(std::string_view id)
{
    return kTasksKey + "\\" + std::string(id);
}

std::string exportKey(std::string_view key)
{
    // The export wants the path without its leading backslash, hence substr(1): "\A\B" is passed
    // as "A\B". When there is no export text the result is "", so a search for a text that must be
    // present fails instead of the call throwing.
    return platform::registry::exportRegText(*Database::openDefault(), Hive::CurrentUser, key.substr(1)).value_or("");
}

// REGEDIT4 text written with "\n" for readability; the format wants CR LF.
std::string withCrlf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Each line feed gets a carriage return in front, so "a\nb" becomes "a\r\nb". The input
        // must hold bare line feeds only; text that already has CR LF would come out with two
        // carriage returns.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Shared ground for the registry tests. The helpers work on the default database, so they see
// whichever registry is in force at the time of the call, including a second ScopedRegistry made
// inside a test.
class TaskRegistryTest : public tasktest::TaskFixture {
protected:
    // The path of the key file is built from keys_, so keys_ has to be declared before secrets_:
    // members are initialised in the order of their declaration, not in the order of this list.
    TaskRegistryTest() : secrets_{SecretBox(keys_ / "secrets.key"), PasswordHashLimits::minimum()} {}

    void import(std::string_view text)
    {
        // The assertion returns from this helper only. A test whose import fails is marked as
        // failed but still runs on with whatever the registry then holds.
        const auto result = platform::registry::importRegText(*Database::openDefault(), withCrlf(text));
        ASSERT_TRUE(result.ok) << result.describe();
    }

    std::vector<std::string> subKeys(const std::string& key)
    {
        TSafeRegistry reg;
        // A key that cannot be opened gives an empty list, the same answer as a key without
        // subkeys. Where the difference matters, the key's existence has to be checked separately.
        if (!reg.openKeyReadOnly(key)) return {};
        return reg.getKeyNames();
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir keys_;
    // Keep this below keys_, whose path its initialiser uses.
    SecretProtection secrets_;
};

// ---- Golden export ----

TEST_F(TaskRegistryTest, ADefaultTaskExportsAsTheGoldenFile)
{
    // Every value name, type, order and default of a new task; a renamed,
    // retyped or reordered value shows up here.
    TTask task(dt(2024, 3, 5, 14, 7, 9));
    // A fixed identifier is needed because it appears in the golden text twice, as the last part
    // of the key path and as the "ID" value.
    task.ID = "0123456789ABCDEF01234";
    task.SaveToRegistry(taskKey(task.ID), secrets_);

    const std::string golden = fwtest::readFile(std::filesystem::path(FW_TASK_GOLDEN_DIR) / "DefaultTask.reg");
    const std::string exported = exportKey(taskKey(task.ID));
    EXPECT_EQ(exported, golden);
    EXPECT_FALSE(std::filesystem::exists(keys_ / "secrets.key")) << "empty passwords need no key";

    // And the golden file loads back as the same task.
    fwtest::ScopedRegistry fresh;
    import(golden);
    // Made with another date than the saved task, so that the comparison of Created below can
    // succeed only if the value really came from the registry.
    TTask loaded(dt(2030, 1, 1));
    loaded.LoadFromRegistry(taskKey(task.ID), secrets_);
    EXPECT_EQ(loaded.ID, task.ID);
    EXPECT_EQ(loaded.Created, task.Created);
    // Compared once before the save and once after it, because a load can write as well: it
    // creates a missing "\EmailSettings" key. A change would thus be traced to the step that made
    // it.
    EXPECT_EQ(exportKey(taskKey(task.ID)), golden) << "load and save change nothing";
    loaded.SaveToRegistry(taskKey(task.ID), secrets_);
    EXPECT_EQ(exportKey(taskKey(task.ID)), golden);
}

// ---- Randomised round trip ----

class Randomizer {
public:
    // Equal seeds give equal draws within one standard library, so a failing seed can be run
    // again. The standard does not fix the algorithm of uniform_int_distribution, so another
    // library may produce other tasks from the same seed.
    explicit Randomizer(unsigned seed) : gen_(seed) {}

    // Gives 0 to n - 1, both included. n must be at least 1, since the distribution needs its
    // lower bound not to exceed its upper one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    bool flag() { return below(2) == 1; }

    void operator()(bool& v) { v = flag(); }
    // The range takes in negative numbers and zero, so the round trip also covers values that make
    // no sense as a count or a number of seconds.
    void operator()(std::int32_t& v) { v = std::uniform_int_distribution<std::int32_t>(-100000, 100000)(gen_); }
    // Drawn as an int and then narrowed, since uniform_int_distribution is not specified for 8-bit
    // types. The bound of 256 gives the full range 0 to 255 without loss.
    void operator()(std::uint8_t& v) { v = static_cast<std::uint8_t>(below(256)); }
    void operator()(std::uint16_t& v) { v = static_cast<std::uint16_t>(below(65536)); }
    // A date and time between 1990 and 2040, to the millisecond.
    void operator()(TDateTime& v) { v = dt(1990, 1, 1) + below(18262) + below(86400000) / 86400000.0; }
    void operator()(std::string& v)
    {
        // The pieces are chosen to strain the text form of the registry: quotes and backslashes
        // need escaping, "[x]", "=" and ";" look like syntax, and the non-ASCII ones take several
        // bytes in UTF-8. Strings are built from whole pieces, so a multi-byte character is never
        // cut in two.
        static const std::vector<std::string> pieces = {"a", "Z", "9", " ", "\"", "\\", "%Date%", "ü", "€", "/", ";",
                                                        "=", "[x]", "\t"};
        v.clear();
        // Zero to five pieces, so empty strings turn up as well. Code that needs a non-empty text
        // has to add something of its own, as randomize does for the protection password.
        const int count = below(6);
        for (int i = 0; i < count; ++i) v += pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
    }
    template <class E>
        requires std::is_enum_v<E>
    void pick(E& v, int count)
    {
        // The draw is cast directly, so the enumerators must be numbered from 0 without gaps and
        // count must not exceed how many there are. A larger count could give a value that has no
        // stored form and would not load back equal; an enumerator added at the end is not drawn
        // until the count is raised.
        v = static_cast<E>(below(count));
    }
    void operator()(TTaskAction& v) { pick(v, 3); }
    void operator()(TDestType& v) { pick(v, 4); }
    void operator()(TVersionsKeepType& v) { pick(v, 3); }
    void operator()(TDeleteKind& v) { pick(v, 5); }
    void operator()(TFlagAutoResetUnit& v) { pick(v, 4); }
    void operator()(TBandwidthMeasureKind& v) { pick(v, 2); }
    void operator()(TEventAlertsRec& rec)
    {
        // The slot table decides what is filled: each slot names one event and one field of its
        // alert. A field without a slot keeps its default here, so this part, unlike the list of
        // task fields below, follows the table and not a hand-written list.
        for (const TAlertSlot& slot : kAlertSlots) {
            TEventAlert& alert = rec[slot.event];
            switch (slot.field) {
            case TAlertField::Dialog: (*this)(alert.Dialog); break;
            case TAlertField::Balloon: (*this)(alert.Balloon); break;
            case TAlertField::Sound: (*this)(alert.Sound); break;
            case TAlertField::SoundFile:
                // In the form a load gives: an old "\" form would come back with "/".
                (*this)(alert.SoundFile);
                alert.SoundFile = SoundFileName(alert.SoundFile);
                break;
            case TAlertField::EmailUse: (*this)(alert.EmailUse); break;
            case TAlertField::Email: (*this)(alert.Email); break;
            case TAlertField::EmailSendLog: (*this)(alert.EmailSendLog); break;
            }
        }
    }

    // Draws an item whose fields are independent of one another. The values for all kinds of
    // schedule are filled whatever Kind says, because the store has to keep the settings of the
    // kinds that are not selected too.
    TTaskScheduleItem scheduleItem()
    {
        TTaskScheduleItem i(dt(2024, 1, 1));
        (*this)(i.Enabled);
        pick(i.Kind, 9);
        (*this)(i.MinutellyValue);
        (*this)(i.HourlyValue);
        // These repeat settings are enums, not numbers, so they go through pick with the number of
        // their choices. The int32 overload could not bind to them.
        pick(i.DailyEveryNumDays, 14);
        pick(i.WeeklyEveryNumWeek, 10);
        pick(i.MonthlyKind, 2);
        pick(i.MonthlyEveryNumDay, 31);
        pick(i.MonthlyWhichDayType, 5);
        pick(i.MonthlyWhichDayWeek, 7);
        // Days and months are counted from 1, so the loops run from 1 to 7 and from 1 to 12
        // inclusive. The accessors hand out references, through which the draw writes into the
        // item.
        for (int d = 1; d <= 7; ++d) {
            (*this)(i.DailyDay(d));
            (*this)(i.WeeklyDay(d));
        }
        for (int m = 1; m <= 12; ++m) (*this)(i.MonthlyMonth(m));
        // Lists of pointers let one loop fill the members of a type. A field added to the item
        // must be put in one of these lists, or it keeps its default and the round trip shows
        // nothing about it.
        for (bool* f : {&i.DailyUseStartTime, &i.WeeklyUseStartTime, &i.MonthlyUseStartTime, &i.OnceUseStartTime,
                        &i.AtSystemStartupWait, &i.AtProgramStartupWait, &i.SystemShutdownLimitExecTime})
            (*this)(*f);
        for (TDateTime* t : {&i.DailyStartTime, &i.WeeklyStartTime, &i.MonthlyStartTime, &i.OnceStartTime,
                             &i.OnceRunDate})
            (*this)(*t);
        for (std::int32_t* n : {&i.AtSystemStartupWaitSecValue, &i.AtProgramStartupWaitSecValue,
                                &i.SystemShutdownMaxSec})
            (*this)(*n);
        return i;
    }

    // Returned as a unique_ptr because the caller passes it straight on to Filters.Add. As with
    // the schedule items, the fields for every filter kind are drawn, not only those of the
    // selected one.
    std::unique_ptr<TTaskFilterItem> filter()
    {
        auto f = std::make_unique<TTaskFilterItem>(dt(2024, 1, 1));
        (*this)(f->Enabled);
        pick(f->FilterType, 2);
        pick(f->FilterKind, 5);
        pick(f->fnKind, 2);
        (*this)(f->fnWildcard);
        (*this)(f->fnSingleFile);
        pick(f->frKind, 2);
        (*this)(f->frContains);
        pick(f->dtKind, 3);
        pick(f->dtSelector, 6);
        for (std::int32_t* n : {&f->dtMonths, &f->dtDays, &f->dtHours, &f->dtMinutes, &f->szValue}) (*this)(*n);
        // Start and end are drawn separately, so an end may lie before its start. The comparison
        // after the load therefore also shows that such a pair is kept as stored and is neither
        // swapped nor corrected.
        for (TDateTime* t : {&f->dtDateBetweenStart, &f->dtDateBetweenEnd, &f->dtTimeBetweenStart,
                             &f->dtTimeBetweenEnd})
            (*this)(*t);
        for (bool* b : {&f->atReadOnly, &f->atArchive, &f->atHidden, &f->atSystem, &f->atCompressed,
                        &f->atEncrypted})
            (*this)(*b);
        pick(f->szKind, 3);
        pick(f->szMeasure, 3);
        return f;
    }

private:
    // The one source for all draws. Adding, removing or reordering a draw shifts the values that
    // follow it, so a seed then stands for a different task.
    std::mt19937 gen_;
};

// Every stored field of a task, listed by hand rather than taken from the
// layout, so that a field the layout leaves out is caught.
// clang-format off
#define FW_TEST_TASK_FIELDS(X) \
    X(Name) X(ID) X(TaskAction) X(AuthUser) X(AuthPassword) \
    X(BelongToGroup) X(SourceVolLabel) X(SourceSerialNum) X(DestinationVolLabel) X(DestinationSerialNum) \
    X(Created) X(LastRun) \
    X(DestType) X(DestLocal) X(FtpServer.Address) X(FtpServer.Folder) X(FtpServer.Port) X(FtpServer.Login) \
    X(FtpServer.Password) X(FtpServer.PassiveMode) X(FtpServer.ProxyUse) X(FtpServer.ProxyAddress) \
    X(FtpServer.ProxyPort) X(FtpServer.ProxyAuthUse) X(FtpServer.ProxyAuthLogin) X(FtpServer.ProxyAuthPassword) \
    X(FtpServer.ReconnectRetries) X(FtpServer.PauseBeforeRetry) X(FtpServer.TimeOut) \
    X(CompressUse) X(CompressType) X(CompressSeparate) X(CompressFilename) X(CompressPassword) X(CompressLevel) \
    X(CryptUse) X(CryptType) X(CryptPassword) \
    X(VersionsKeepType) X(VersionsKeepArcFolder) X(VersionsKeepArcFolderKeepStruct) X(VersionsKeepFilesNum) \
    X(DeleteKind) X(ArchiveFolder) X(DeleteEmptyFolders) X(ArchiveFolderKeepStruct) X(KeepDeletedFilesNum) \
    X(BackupOverwriteNeverDestination) X(BackupSynchronizeFileDeletions) X(BackupCopyInUseFiles) \
    X(BackupCompareAfterCopy) X(KeepStructureFromRoot) X(CopyIfSourceLengthIsZero) \
    X(OptionsDontSkipIfDateEqButSrcBiggerDst) X(ClearSourceArchiveBit) X(DisableIndexFiles) \
    X(MaxNumberOfRetries) X(PauseBeforeRetry) X(MaxNumberBeforeStop) X(FlagAutoReset) X(FlagAutoResetValue) \
    X(FlagAutoResetUnit) \
    X(ScheduleSkipMissed) \
    X(SmartDetectUse) X(SmartDetectDriveLetter) X(SmartDetectVolumeInfo) X(SmartDetectSerialNumber) \
    X(SmartDetectNoMediaNoRun) \
    X(FoldersMonitor->Use) X(FoldersMonitor->MonitorFileName) X(FoldersMonitor->MonitorFolderName) \
    X(FoldersMonitor->MonitorAttributes) X(FoldersMonitor->MonitorSize) X(FoldersMonitor->MonitorLastWrite) \
    X(FoldersMonitor->MonitorSecurity) X(FoldersMonitor->DoWait) X(FoldersMonitor->WaitSeconds) \
    X(HotKey) X(HotKeyBringToFront) \
    X(RunProgramsUseDefault) X(Before) X(BeforeProgramName) X(BeforeWaitProgram) X(After) X(AfterProgramName) \
    X(AfterWaitProgram) \
    X(DialUseDefault) X(DialEntry) X(DisconnectAfter) \
    X(HardwareProfileUseDefault) X(SkipList) \
    X(BandwidthUseDefault) X(BandwidthUse) X(BandwidthValue) X(BandwidthMeasureKind) \
    X(ProtectionUseDefault) X(ProtectionReminder) \
    X(LogUseDefault) X(LogEnabled) X(LogFileName) X(LogMaxSize) X(LogIncludeSummary) X(LogIncludeFiles) \
    X(LogIncludeSkipping) X(LogIncludeWarnings) X(LogIncludeErrors) X(LogIncludeFtp) X(LogIncludeConsole) \
    X(EventAlertsUseDefault) X(ScheduledAlerts) X(ManualAlerts) X(SilentAlerts) \
    X(PerformanceUseDefault) X(CpuPerformance) \
    X(PowerManagementUseDefault) X(DontStartOnBatteries) X(WakeToRun) X(BatteryMode) \
    X(EmailSettingsUseDefault) X(SmtpServer) X(SmtpServerPort) X(SmtpServerAuthUse) X(SmtpServerAuthUser) \
    X(SmtpServerAuthPassword) X(EmailTo) X(EmailFrom) X(EmailSubject)
// clang-format on

void randomize(TTask& task, Randomizer& random)
{
// Each entry of the list becomes one call, for example X(FtpServer.Port) becomes
// random(task.FtpServer.Port), and the type of the field selects the overload. The overloads take
// non-const references, so a field of a type without its own overload does not compile instead of
// being skipped.
#define FW_RANDOMIZE_FIELD(field) random(task.field);
    FW_TEST_TASK_FIELDS(FW_RANDOMIZE_FIELD)
#undef FW_RANDOMIZE_FIELD
    task.GenerateID();  // it names the key
    std::string password;
    random(password);
    // The added "!" guarantees a non-empty password even when the draw is empty, so there is
    // always a protection hash to store. A failure returns from randomize only, leaving the lists
    // below unfilled.
    ASSERT_TRUE(task.SetProtectionPassword(password + "!", PasswordHashLimits::minimum()));

    // The limit is drawn anew at each test of the condition, so the loop runs 12 to 14 times: at i
    // = 12 it goes on for a draw of 1 or 2, at i = 13 only for a 2, and i = 14 always ends it.
    // Twelve at least means key names with two digits, where text order and numeric order differ.
    for (int i = 0; i < 12 + random.below(3); ++i) {
        TSourceFolder& folder = task.SourceFolders.Add("");
        random(folder.Folder);
        random(folder.IncludeSubfolders);
    }
    // Works like the loop above with 11 to 13 rounds, again enough to reach the keys "10" and
    // "11".
    for (int i = 0; i < 11 + random.below(3); ++i) task.Filters.Add(random.filter());
    for (int i = 0; i < 11 + random.below(3); ++i)
        task.Schedule.Add(std::make_unique<TTaskScheduleItem>(random.scheduleItem()));
}

void expectEqualTasks(const TTask& loaded, const TTask& saved)
{
// Runs over the same list as randomize, so a field named there is both filled and compared. #field
// puts its name into the message, which would otherwise show two values without saying where they
// belong.
#define FW_COMPARE_FIELD(field) EXPECT_EQ(loaded.field, saved.field) << #field;
    FW_TEST_TASK_FIELDS(FW_COMPARE_FIELD)
#undef FW_COMPARE_FIELD
    EXPECT_EQ(loaded.ProtectionPassword, saved.ProtectionPassword);

    // The counts are asserted, not just expected, because the loops index both lists by the saved
    // count. With a shorter loaded list they would read past its end.
    ASSERT_EQ(loaded.SourceFolders.Count(), saved.SourceFolders.Count());
    for (std::size_t i = 0; i < saved.SourceFolders.Count(); ++i) {
        EXPECT_EQ(loaded.SourceFolders[i].Folder, saved.SourceFolders[i].Folder) << i;
        EXPECT_EQ(loaded.SourceFolders[i].IncludeSubfolders, saved.SourceFolders[i].IncludeSubfolders) << i;
    }
    ASSERT_EQ(loaded.Filters.Count(), saved.Filters.Count());
    // Filters and schedule items are compared whole through their operator==, so a field added to
    // them is checked here only if that operator takes it into account.
    for (std::size_t i = 0; i < saved.Filters.Count(); ++i) EXPECT_EQ(loaded.Filters[i], saved.Filters[i]) << i;
    ASSERT_EQ(loaded.Schedule.Count(), saved.Schedule.Count());
    for (std::size_t i = 0; i < saved.Schedule.Count(); ++i) EXPECT_EQ(loaded.Schedule[i], saved.Schedule[i]) << i;
}

TEST_F(TaskRegistryTest, RandomTasksWithLongListsLoadEqualAndSaveBackUnchanged)
{
    // A load rebuilds the folder watches, and the draw may switch monitoring on for made-up folder
    // names. The fake is created before the loop, so it is in place for every task and outlives
    // them all.
    platform::files::ScopedFakeFolderWatches watches;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        Randomizer random(seed);
        TTask task(dt(2024, 1, 1));
        randomize(task, random);
        task.AuthPassword += "pw";  // at least one secret to protect
        const std::string key = taskKey(task.ID);
        task.SaveToRegistry(key, secrets_);
        // Taken before the load, so the comparison further down covers anything that either the
        // load or the second save writes.
        const std::string stored = exportKey(key);

        // Keys "10", "11", ... come back after "9", not after "1".
        EXPECT_EQ(subKeys(key + "\\Source\\SourceFolders").size(), task.SourceFolders.Count());

        // The differing date again makes sure that Created is read and not merely left over from
        // the constructor.
        TTask loaded(dt(2030, 1, 1));
        loaded.LoadFromRegistry(key, secrets_);
        expectEqualTasks(loaded, task);

        // The task dialog's load-then-save leaves every stored byte as it was:
        // no password is sealed or hashed a second time.
        loaded.SaveToRegistry(key, secrets_);
        EXPECT_EQ(exportKey(key), stored);
        EXPECT_NE(stored.find("\"AuthPassword\"=\"{sodium-secretbox}"), std::string::npos);
        EXPECT_NE(stored.find("\"Password\"=\"{sodium-pwhash}"), std::string::npos);
    }
}

// ---- Passwords ----

TEST_F(TaskRegistryTest, PasswordsAreStoredProtectedAndPlainOnesAreProtectedAtTheNextSave)
{
    // A task as an older version stored it: every password in plain text.
    import(R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY]
"ID"="LEGACY"
"AuthPassword"="log-on secret"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY\Compress]
"CompressPassword"="zip secret"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY\Encrypt]
"CryptPassword"="crypt secret"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY\Destination]
"DestFTP_Password"="ftp secret"
"DestFTP_ProxyAuthPassword"=""

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY\Protection]
"UseDefault"=dword:00000000
"Password"="guard"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\LEGACY\EmailSettings]
"SmtpServerAuthPassword"="smtp secret"
)");
    const std::string key = taskKey("LEGACY");
    TTask task(dt(2024, 1, 1));
    task.LoadFromRegistry(key, secrets_);
    EXPECT_EQ(task.AuthPassword, "log-on secret");
    EXPECT_EQ(task.CompressPassword, "zip secret");
    EXPECT_EQ(task.CryptPassword, "crypt secret");
    EXPECT_EQ(task.FtpServer.Password, "ftp secret");
    EXPECT_EQ(task.SmtpServerAuthPassword, "smtp secret");
    // A stored plain text works as the protection password at once, before any save has hashed it,
    // and the comparison respects letter case.
    EXPECT_TRUE(task.ProtectionMatches("guard"));
    EXPECT_FALSE(task.ProtectionMatches("Guard"));

    task.SaveToRegistry(key, secrets_);
    const std::string stored = exportKey(key);
    // The search runs over the whole export, names included. A sample password must therefore not
    // be a word that occurs in a key or value name, or the check would fail without any leak.
    for (const char* plain : {"log-on secret", "zip secret", "crypt secret", "ftp secret", "smtp secret", "guard"})
        EXPECT_EQ(stored.find(plain), std::string::npos) << plain << " left in the clear";
    // The closing quote, the equals sign and the marker are matched together, so the marker has to
    // stand at the very start of the value with that name.
    for (const char* name : {"AuthPassword", "CompressPassword", "CryptPassword", "DestFTP_Password",
                             "SmtpServerAuthPassword"})
        EXPECT_NE(stored.find("\"" + std::string(name) + "\"=\"{sodium-secretbox}"), std::string::npos) << name;
    EXPECT_NE(stored.find("\"Password\"=\"{sodium-pwhash}"), std::string::npos);
    EXPECT_NE(stored.find("\"DestFTP_ProxyAuthPassword\"=\"\""), std::string::npos) << "empty stays empty";
    EXPECT_TRUE(platform::security::isPasswordHash(task.ProtectionPassword.storedText())) << "hashed in memory too";

    TTask again(dt(2024, 1, 1));
    again.LoadFromRegistry(key, secrets_);
    EXPECT_EQ(again.AuthPassword, "log-on secret");
    EXPECT_EQ(again.SmtpServerAuthPassword, "smtp secret");
    EXPECT_TRUE(again.ProtectionMatches("guard"));
    again.SaveToRegistry(key, secrets_);
    // An identical export after another load and save means that the protected texts were carried
    // over as stored.
    EXPECT_EQ(exportKey(key), stored);

    // Saved under another key (the dialog's scratch copy) and loaded back,
    // the passwords are the same.
    again.SaveToRegistry(std::string(kEditTaskKey), secrets_);
    TTask copy(dt(2024, 1, 1));
    copy.LoadFromRegistry(std::string(kEditTaskKey), secrets_);
    EXPECT_EQ(copy.CryptPassword, "crypt secret");
    EXPECT_TRUE(copy.ProtectionMatches("guard"));
}

// Settings restored for another user: the sealed passwords are kept as they
// are stored, and a run that would use one hears which and what to do.
TEST_F(TaskRegistryTest, PasswordsThatCannotBeOpenedAreKeptButNeverUsed)
{
    TTask task(dt(2024, 1, 1));
    task.ID = "SEALED";
    task.DestType = dstFtp;
    task.FtpServer.Password = "ftp secret";
    // With an FTP destination, the proxy switched on and a user account set, a run needs three of
    // the passwords. The SMTP password is stored as well but does not appear in the messages
    // expected below; the end of the test checks that it survives.
    task.FtpServer.ProxyUse = true;
    task.FtpServer.ProxyAuthPassword = "proxy secret";
    task.AuthUser = "someone";
    task.AuthPassword = "log-on secret";
    task.SmtpServerAuthPassword = "smtp secret";
    const std::string key = taskKey(task.ID);
    task.SaveToRegistry(key, secrets_);
    const std::string stored = exportKey(key);
    // The baseline: on the side that owns the key nothing is reported, so the messages below are
    // due to the other key and not to the settings.
    EXPECT_TRUE(UnopenedTaskSecrets(task).empty());

    fwtest::TempDir otherKeys;
    // A box with a key file of its own stands in for the other user, reading the same registry.
    // What the first key sealed does not open with this one.
    const SecretProtection otherUser{SecretBox(otherKeys / "secrets.key"), PasswordHashLimits::minimum()};
    TTask elsewhere(dt(2024, 1, 1));
    elsewhere.LoadFromRegistry(key, otherUser);
    EXPECT_FALSE(UsableSecret(elsewhere.FtpServer.Password));
    // The whole vector is compared, so the order counts too: account first, then server, then
    // proxy.
    EXPECT_EQ(UnopenedTaskSecrets(elsewhere),
              (std::vector<std::string>{
                  "The password of the task's user account cannot be opened on this computer; enter it again in the "
                  "task's properties",
                  "The password of the FTP server cannot be opened on this computer; enter it again in the task's "
                  "properties",
                  "The password of the FTP proxy cannot be opened on this computer; enter it again in the task's "
                  "properties"}));
    // A password the run does not use stops nothing.
    elsewhere.AuthUser.clear();
    // The local destination rules out both the server and the proxy password, and the cleared user
    // name rules out the account's, which leaves nothing to report although all of them are still
    // sealed.
    elsewhere.DestType = dstLocal;
    EXPECT_TRUE(UnopenedTaskSecrets(elsewhere).empty());

    // Written back, nothing is lost: the owner's key still opens every one.
    elsewhere.AuthUser = "someone";
    // User name and destination type are stored values themselves. Both must be back as they were
    // before the save, or the export would differ for reasons that have nothing to do with
    // passwords.
    elsewhere.DestType = dstFtp;
    elsewhere.SaveToRegistry(key, otherUser);
    EXPECT_EQ(exportKey(key), stored);
    TTask home(dt(2024, 1, 1));
    home.LoadFromRegistry(key, secrets_);
    EXPECT_EQ(home.FtpServer.Password, "ftp secret");
    EXPECT_EQ(home.SmtpServerAuthPassword, "smtp secret");
}

// ---- Raw fixtures ----

TEST_F(TaskRegistryTest, OldTextsWrongTypesMissingValuesAndGaps)
{
    import(R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK]
"Name"="Nightly"
"TaskAction"="ttCopy"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Compress]
"CompressUse"="1"
"CompressType"="BUILTIN"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\ExtendedData]
"LastRun"=hex:00,00,00,00

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Source\SourceFolders\10]
"Folder"="/ten"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Source\SourceFolders\2]
"Folder"="/two"
"IncludeSubfolders"=dword:00000000

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Source\SourceFolders\x]
"Folder"="/not a number"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Destination]
"DestType"=hex:01
"DestFTP_Port"="2121"
"DestFTP_TimeOut"=dword:0000001e

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Filters\1]
"FilterType"="fitExclude"
"FilterKind"="fikFileName"
"fnWildcard"="*.tmp"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Filters\3]
"FilterType"="fitInclude"
"FilterKind"="fikFileName"
"fnWildcard"="*.*"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Filters\copy of 1]
"FilterType"="fitExclude"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\ErrorHandling]
"FlagAutoResetUnit"="ertuWeeks"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Versions]
"VersionsKeepType"="vksamefolder"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\AutoRun\Schedule]
"ScheduleSkipMissed"=dword:00000001

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\AutoRun\Schedule\2]
"Enabled"=dword:00000001
"Kind"="skMinutelly"
"MinutellyValue"=dword:0000000f

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\AutoRun\HotKey]
"HotKey"=hex:41

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\RunPrograms]
"UseDefault"=dword:00000000

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Bandwidth]
"MeasureKind"="bmkKBits"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Log]
"Enabled"=dword:00000002

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\OLDTASK\Performance]
"CpuPerformance"=hex:00,01
)");
    const std::string key = taskKey("OLDTASK");
    TTask task(dt(2024, 1, 1));
    // Gives the hot key a known high byte, so that the single stored byte 41 can be seen to
    // replace only the low one: 0x4000 becomes 0x4041.
    task.SetHotKey(0x4000);
    task.LoadFromRegistry(key, secrets_);

    // No stored identifier: the key's name, so a save stays in this key.
    EXPECT_EQ(task.ID, "OLDTASK");
    EXPECT_EQ(task.Name, "Nightly");
    EXPECT_EQ(task.TaskAction, taBackup);          // "ttCopy"
    EXPECT_FALSE(task.CompressUse);                // a text, not a DWORD
    EXPECT_EQ(task.CompressLevel, 0);              // missing: 0, not a new task's 7
    EXPECT_EQ(task.Created, 0);                    // missing
    EXPECT_EQ(task.LastRun, 0);                    // 4 bytes are no date
    // Stored as the raw byte 01, which reads as dstFtp.
    EXPECT_EQ(task.DestType, dstFtp);
    EXPECT_EQ(task.FtpServer.Port, 21);            // a text: the task's own value stays
    // dword:0000001e is hexadecimal, 16 + 14 = 30.
    EXPECT_EQ(task.FtpServer.TimeOut, 30);
    EXPECT_EQ(task.FlagAutoResetUnit, ertuHours);  // unknown: unchanged
    EXPECT_EQ(task.VersionsKeepType, vkNone);      // letter case counts
    EXPECT_EQ(task.HotKey, 0x4041);                // one byte replaces the low byte only
    EXPECT_EQ(task.CpuPerformance, 2);             // two bytes do not fit one: unchanged
    EXPECT_EQ(task.BandwidthMeasureKind, bmkKBits);
    EXPECT_TRUE(task.LogEnabled);                  // any non-zero value
    EXPECT_TRUE(task.ScheduleSkipMissed);

    // A missing group reads as missing, not from the group before it
    // ("\RunPrograms" also holds a "UseDefault").
    EXPECT_FALSE(task.RunProgramsUseDefault);
    EXPECT_TRUE(task.DialUseDefault);
    // "\Obsolete" is missing: its load defaults, not a new task's.
    EXPECT_EQ(task.DeleteKind, adkMoveArcFolder);
    EXPECT_FALSE(task.DeleteEmptyFolders);
    EXPECT_EQ(task.ArchiveFolder, "");
    EXPECT_FALSE(task.OptionsDontSkipIfDateEqButSrcBiggerDst);

    // Lists: numbered keys that exist, in numeric order; other names left out.
    ASSERT_EQ(task.SourceFolders.Count(), 2u);
    EXPECT_EQ(task.SourceFolders[0].Folder, "/two");
    EXPECT_FALSE(task.SourceFolders[0].IncludeSubfolders);
    EXPECT_EQ(task.SourceFolders[1].Folder, "/ten");
    ASSERT_EQ(task.Filters.Count(), 2u) << "a gap is no default filter";
    EXPECT_EQ(task.Filters[0].FilterType, fitExclude);
    EXPECT_EQ(task.Filters[0].fnWildcard, "*.tmp");
    EXPECT_EQ(task.Filters[1].FilterType, fitInclude);
    EXPECT_EQ(task.Filters[1].fnWildcard, "*.*");
    ASSERT_EQ(task.Schedule.Count(), 1u);
    EXPECT_EQ(task.Schedule[0].Kind, skMinutelly);
    EXPECT_EQ(task.Schedule[0].MinutellyValue, 15);

    // The load made "\EmailSettings"; the save renumbers the lists.
    EXPECT_TRUE(TSafeRegistry().keyExists(key + "\\EmailSettings"));
    task.SaveToRegistry(key, secrets_);
    EXPECT_EQ(subKeys(key + "\\Source\\SourceFolders"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(subKeys(key + "\\Filters"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(subKeys(key + "\\AutoRun\\Schedule"), (std::vector<std::string>{"1"}));
    TSafeRegistry reg;
    ASSERT_TRUE(reg.openKeyReadOnly(key));
    EXPECT_EQ(reg.readString("ID"), "OLDTASK");
    // The save writes the present name of the action in place of the old text "ttCopy".
    EXPECT_EQ(reg.readString("TaskAction"), "taBackup");
    // Opening another key moves the same object on to it. Values found here would mean that a
    // group's values had been written one level too high.
    ASSERT_TRUE(reg.openKeyReadOnly(kTasksKey));
    EXPECT_TRUE(reg.getValueNames().empty()) << "nothing written into \\Tasks itself";
}

TEST_F(TaskRegistryTest, UnknownActionKeepsTheReceivingTasksAndAnEmptyIdTakesTheKeyName)
{
    import(R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\ODD]
"ID"=""
"TaskAction"="taCopy"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\ODD\Versions]
"VersionsKeepType"="vkSameFolder"

[HKEY_CURRENT_USER\Software\Fern Wright\Vellumkeep\1.0\Tasks\ODD\Obsolete]
"DeleteEmptyFolders"=dword:00000001
)");
    TTask task(dt(2024, 1, 1));
    // Set before the load so that the unknown text "taCopy" can be seen to leave the receiving
    // task's action alone.
    task.TaskAction = taMove;
    task.LoadFromRegistry(taskKey("ODD"), secrets_);
    EXPECT_EQ(task.ID, "ODD");
    EXPECT_EQ(task.TaskAction, taMove);
    EXPECT_EQ(task.VersionsKeepType, vkSameFolder);
    EXPECT_EQ(task.DeleteKind, adkMoveArcFolder) << "an \\Obsolete key without DeleteKind";
    EXPECT_TRUE(task.DeleteEmptyFolders);
}

TEST_F(TaskRegistryTest, AMissingTaskKeyLoadsLoadDefaultsAndEmptyLists)
{
    TTask task(dt(2024, 1, 1));
    // The lists are filled first to show that a load replaces them: with no key to read, they must
    // end up empty and not keep what the task held.
    task.SourceFolders.Add("/old");
    task.Schedule.Add();
    task.LoadFromRegistry(taskKey("GONE"), secrets_);
    EXPECT_EQ(task.ID, "GONE");
    EXPECT_EQ(task.Name, "");
    EXPECT_EQ(task.SourceFolders.Count(), 0u);
    EXPECT_EQ(task.Schedule.Count(), 0u);
    // The default for a missing value belongs to the individual field: the FTP port keeps 21,
    // while the SMTP port below falls to 0.
    EXPECT_EQ(task.FtpServer.Port, 21);
    EXPECT_TRUE(task.EmailSettingsUseDefault);
    EXPECT_EQ(task.SmtpServerPort, 0);
    // Loading is not read-only. Even for a task that does not exist it leaves this key behind, and
    // with it the task's own key.
    EXPECT_TRUE(TSafeRegistry().keyExists(taskKey("GONE") + "\\EmailSettings"));
}

TEST_F(TaskRegistryTest, SoundFileNamesFromWindowsLoadAndSaveAsTheFilesAreFoundHere)
{
    struct Case {
        const char* value;
        const char* stored;
        const char* loaded;  // also what the next save stores
    };
    const Case cases[] = {
        {"ScheduledStartSoundFile", "Media\\Male Voice\\MaleTaskStarted.wav", "Media/Male Voice/MaleTaskStarted.wav"},
        {"SilentErrorSoundFile", "C:\\Sounds\\ding.wav", "C:/Sounds/ding.wav"},
        // A name with "/" is a Linux name already, and "\" is a legal character in it.
        {"ManualWarningSoundFile", "/home/me/sounds/odd\\name.wav", "/home/me/sounds/odd\\name.wav"},
        {"ManualFinishSoundFile", "Media/Ambient/TaskFinished.wav", "Media/Ambient/TaskFinished.wav"},
        // Only sound names: other texts stay as they are.
        {"ManualErrorEmail", "me\\backup@example.org", "me\\backup@example.org"},
    };
    const std::string key = taskKey("SOUNDS");
    {
        TSafeRegistry reg;
        // The second argument lets the missing key be created, since no task has been saved under
        // it yet.
        ASSERT_TRUE(reg.openKey(key + "\\EventAlerts", true));
        for (const Case& c : cases) ASSERT_TRUE(reg.writeString(c.value, c.stored));
    }
    TTask task(dt(2024, 1, 1));
    task.LoadFromRegistry(key, secrets_);
    const auto& scheduled = task.ScheduledAlerts;
    const auto& manual = task.ManualAlerts;
    // The entries must stand in the order of cases, because the loop below pairs the two by index.
    // They are copied before the save, so they show what the load produced and nothing the save
    // may have changed.
    const std::string loaded[] = {scheduled[TAlertEvent::Start].SoundFile, task.SilentAlerts[TAlertEvent::Error].SoundFile,
                                  manual[TAlertEvent::Warning].SoundFile, manual[TAlertEvent::Finish].SoundFile,
                                  manual[TAlertEvent::Error].Email};
    task.SaveToRegistry(key, secrets_);
    TSafeRegistry reg;
    ASSERT_TRUE(reg.openKeyReadOnly(key + "\\EventAlerts"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(loaded[i], cases[i].loaded);
        // The expected text is the loaded form, not the one written at the start, so the converted
        // name is what stays in the registry.
        EXPECT_EQ(reg.readString(cases[i].value), cases[i].loaded);
    }
}

// ---- Saving ----

TEST_F(TaskRegistryTest, ListsAreRewrittenWhole)
{
    TTask task(dt(2024, 1, 1));
    for (const char* folder : {"/a", "/b", "/c", "/d", "/e"}) task.SourceFolders.Add(folder);
    const std::string key = taskKey(task.ID);
    task.SaveToRegistry(key, secrets_);
    // Two keys that the task itself knows nothing of: one without a number, and a numbered one in
    // a list that is empty. Both must go at the next save.
    TSafeRegistry().createKey(key + "\\Source\\SourceFolders\\stray");
    TSafeRegistry().createKey(key + "\\Filters\\7");

    // The higher index goes first, since removing item 0 moves the others down. Here 4 takes out
    // "/e" and 0 takes out "/a", leaving "/b", "/c" and "/d".
    task.SourceFolders.Delete(4);
    task.SourceFolders.Delete(0);
    task.SaveToRegistry(key, secrets_);
    // Three items give the keys 1 to 3. The former "4" and "5" must be gone together with "stray",
    // or a later load would bring deleted folders back.
    EXPECT_EQ(subKeys(key + "\\Source\\SourceFolders"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(subKeys(key + "\\Filters").empty());

    TTask loaded(dt(2024, 1, 1));
    loaded.LoadFromRegistry(key, secrets_);
    ASSERT_EQ(loaded.SourceFolders.Count(), 3u);
    EXPECT_EQ(loaded.SourceFolders[0].Folder, "/b");
    EXPECT_EQ(loaded.SourceFolders[2].Folder, "/d");
}

TEST_F(TaskRegistryTest, AFailedWriteIsSkippedAndTheSaveGoesOn)
{
    ASSERT_TRUE(TSafeRegistry().createKey(kTasksKey));  // the database exists from the first use on
    fwtest::RegistryFaults faults(registry_.databasePath());
    // One fault hits a single value and the other a whole key, so the test covers both sizes of
    // loss within one save.
    faults.failValueWrites("CompressType");
    faults.failKeyCreation("Versions");
    TTask task(dt(2024, 1, 1));
    task.CompressFilename = "archive.zip";
    const std::string key = taskKey(task.ID);
    // The result is false although the rest has been written, so a false return does not mean that
    // the registry is unchanged.
    EXPECT_FALSE(task.SaveToRegistry(key, secrets_));
    // Lifted before the checks and the second save, which is expected to succeed completely.
    faults.clear();

    TSafeRegistry reg;
    // The value with the fault is absent, yet its neighbour in the same key is there: a failure
    // skips one value and not its group. The groups "\Obsolete" and "\EmailSettings" are looked at
    // for the same reason.
    ASSERT_TRUE(reg.openKeyReadOnly(key + "\\Compress"));
    EXPECT_FALSE(reg.valueExists("CompressType"));
    EXPECT_EQ(reg.readString("CompressFilename"), "archive.zip");
    EXPECT_FALSE(reg.keyExists(key + "\\Versions"));
    ASSERT_TRUE(reg.openKeyReadOnly(key + "\\Obsolete"));
    EXPECT_EQ(reg.readString("DeleteKind"), "adkLeave");
    ASSERT_TRUE(reg.openKeyReadOnly(key + "\\EmailSettings"));
    EXPECT_EQ(reg.readString("Subject"), "Automatic Backup Notification");
    reg.closeKey();

    // Only a save that wrote everything reports success; a list item's
    // value counts too.
    EXPECT_TRUE(task.SaveToRegistry(key, secrets_));
    // "IncludeSubfolders" belongs to a source folder, and the list was empty until now. Without
    // this item the fault would have nothing to strike and the save would succeed.
    task.SourceFolders.Add("/data");
    faults.failValueWrites("IncludeSubfolders");
    EXPECT_FALSE(task.SaveToRegistry(key, secrets_));
}

TEST_F(TaskRegistryTest, LoadingRebuildsTheFolderWatches)
{
    // Declared before the tasks so that it is destroyed after them, as their notifiers are made
    // while it is in force.
    platform::files::ScopedFakeFolderWatches watches;
    fwtest::TempDir source;
    TTask task(dt(2024, 1, 1));
    task.SourceFolders.Add(source.path().string());
    task.FoldersMonitor->Use = true;
    task.FoldersMonitor->MonitorLastWrite = true;
    const std::string key = taskKey(task.ID);
    task.SaveToRegistry(key, secrets_);

    TTask loaded(dt(2024, 1, 1));
    // Shows that a new task starts without notifiers, so the one counted after the load must come
    // from the load.
    EXPECT_TRUE(loaded.FoldersMonitor->Notifiers().empty());
    loaded.LoadFromRegistry(key, secrets_);
    ASSERT_EQ(loaded.FoldersMonitor->Notifiers().size(), 1u);
    EXPECT_EQ(loaded.FoldersMonitor->Notifiers()[0].Folder, source.path().string());
}

TEST(NumberedSubKeys, NumbersInNumericOrderOthersLeftOut)
{
    // This test does not use the fixture, so it needs its own registry to keep the "\List" key out
    // of any other.
    fwtest::ScopedRegistry registry;
    TSafeRegistry reg;
    // Besides plain numbers there are a word, a negative number, a number with a letter after it,
    // one with leading zeros, and one too large for 32 bits.
    for (const char* name : {"10", "2", "1", "x", "-3", "1a", "007", "99999999999"})
        ASSERT_TRUE(reg.createKey(std::string("\\List\\") + name));
    ASSERT_TRUE(reg.openKeyReadOnly("\\List"));
    // "007" counts as 7 and so falls between 2 and 10, but it is returned as spelled, because the
    // name is needed to open the key. The overlong number is left out like the names that are not
    // numbers.
    EXPECT_EQ(NumberedSubKeyNames(reg), (std::vector<std::string>{"1", "2", "007", "10"}));
    EXPECT_EQ(KeyPathName("\\Software\\Tasks\\ABC"), "ABC");
    // A backslash at the end does not make the last part empty; the name before it is returned.
    EXPECT_EQ(KeyPathName("ABC\\"), "ABC");
}

}  // namespace
