#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>
#include <variant>

#include "backup/model/MainWindowServices.h"
#include "platform/core/LocaleText.h"
#include "backup/model/TaskTypes.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/backup/model/TaskTestSupport.h"

namespace {

using tasktest::TaskFixture;
using AlertValue = std::variant<bool, std::string>;

bool isCharset(const std::string& id)
{
    return id.find_first_not_of(kTaskIdCharacters) == std::string::npos;
}

// ---- Identity and defaults ----

class TaskTest : public TaskFixture {};

TEST_F(TaskTest, NewTaskDefaults)
{
    const platform::TDateTime before = platform::now();
    TTask task;
    const platform::TDateTime after = platform::now();

    EXPECT_EQ(task.ID.size(), 21u);
    EXPECT_TRUE(isCharset(task.ID)) << task.ID;
    EXPECT_EQ(task.Name, "Untitled");
    EXPECT_GE(task.Created, before);
    EXPECT_LE(task.Created, after);
    EXPECT_EQ(task.LastRun, 0);
    EXPECT_EQ(task.GetLastRunCaption(), "Never");
    EXPECT_EQ(task.GetIndexFileName(), task.ID + ".idx");

    EXPECT_EQ(task.TaskAction, taBackup);
    EXPECT_EQ(task.DestType, dstLocal);
    EXPECT_EQ(task.CompressType, "BUILTIN");
    EXPECT_EQ(task.CompressLevel, 7);
    EXPECT_EQ(task.CryptType, "RC4 (128 Bit)");
    EXPECT_EQ(task.DeleteKind, adkLeave);
    EXPECT_EQ(task.FlagAutoResetUnit, ertuHours);
    EXPECT_EQ(task.FtpServer.Port, 21);
    EXPECT_EQ(task.FtpServer.ReconnectRetries, 1000);
    EXPECT_EQ(task.EmailSubject, "Automatic Backup Notification");
    EXPECT_EQ(task.HotKey, 0);
    EXPECT_FALSE(task.Running);
    EXPECT_EQ(task.GetStateImageIndex(), -1);

    ASSERT_TRUE(task.FoldersMonitor);
    EXPECT_TRUE(task.FoldersMonitor->DoWait);
    EXPECT_EQ(task.FoldersMonitor->WaitSeconds, 30);
    EXPECT_FALSE(task.FoldersMonitor->Use);
    ASSERT_TRUE(task.Timer);
    EXPECT_FALSE(task.Timer->Enabled());
    EXPECT_EQ(task.Timer->Interval(), 1000);
    EXPECT_EQ(task.SourceFolders.Count(), 0u);
    EXPECT_EQ(task.Schedule.Count(), 0u);
    EXPECT_EQ(task.Filters.Count(), 0u);
}

TEST_F(TaskTest, NewTaskAlertSets)
{
    // D = Dialog, B = Balloon, L = send the log with the finish e-mail.
    const std::map<std::pair<TRunMode, TAlertEvent>, std::string> marks = {
        {{rmScheduled, TAlertEvent::Start}, "B"},  {{rmScheduled, TAlertEvent::DiskSpan}, "DB"},
        {{rmScheduled, TAlertEvent::Error}, "B"},  {{rmScheduled, TAlertEvent::Warning}, "B"},
        {{rmScheduled, TAlertEvent::Finish}, "BL"}, {{rmManual, TAlertEvent::DiskSpan}, "DB"},
        {{rmManual, TAlertEvent::Error}, "B"},     {{rmManual, TAlertEvent::Warning}, "B"},
        {{rmManual, TAlertEvent::Finish}, "BL"},   {{rmSilent, TAlertEvent::File}, "B"},
        {{rmSilent, TAlertEvent::DiskSpan}, "B"},  {{rmSilent, TAlertEvent::Finish}, "L"},
    };
    TTask task;
    for (TRunMode mode : {rmScheduled, rmManual, rmSilent}) {
        for (std::size_t e = 0; e < kAlertEventCount; ++e) {
            const auto event = static_cast<TAlertEvent>(e);
            const auto it = marks.find({mode, event});
            const std::string m = it == marks.end() ? "" : it->second;
            const TEventAlert& a = task.Alerts(mode)[event];
            SCOPED_TRACE(AlertValueName(mode, event, TAlertField::Dialog));
            EXPECT_EQ(a.Dialog, m.find('D') != std::string::npos);
            EXPECT_EQ(a.Balloon, m.find('B') != std::string::npos);
            EXPECT_EQ(a.EmailSendLog, m.find('L') != std::string::npos);
            EXPECT_FALSE(a.Sound);
            EXPECT_FALSE(a.EmailUse);
            EXPECT_EQ(a.SoundFile, "");
            EXPECT_EQ(a.Email, "");
        }
    }
}

TEST(TaskId, FormatAndSpread)
{
    SeedIdGenerator();
    TTask task;
    std::set<std::string> ids;
    std::array<std::array<int, 16>, kTaskIdLength> perPosition{};
    constexpr int kCount = 4000;
    for (int i = 0; i < kCount; ++i) {
        task.GenerateID();
        ASSERT_EQ(task.ID.size(), kTaskIdLength);
        ASSERT_TRUE(isCharset(task.ID)) << task.ID;
        ids.insert(task.ID);
        for (std::size_t p = 0; p < kTaskIdLength; ++p) ++perPosition[p][kTaskIdCharacters.find(task.ID[p])];
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
    // Every character at every position, none far off its share of 250.
    for (std::size_t p = 0; p < kTaskIdLength; ++p)
        for (int n : perPosition[p]) {
            EXPECT_GT(n, 150) << "position " << p;
            EXPECT_LT(n, 350) << "position " << p;
        }
}

TEST(TaskId, SeedDecidesTheSequence)
{
    TTask a, b;
    SeedIdGenerator(42);
    a.GenerateID();
    SeedIdGenerator(42);
    b.GenerateID();
    EXPECT_EQ(a.ID, b.ID);
    SeedIdGenerator(43);
    b.GenerateID();
    EXPECT_NE(a.ID, b.ID);
    SeedIdGenerator();
}

// ---- The alert table ----

// The test's own view of the storage: which member an (event, field) is.
AlertValue taskField(const TTask& task, TRunMode mode, TAlertEvent event, TAlertField field)
{
    const TEventAlert& a = task.Alerts(mode)[event];
    switch (field) {
    case TAlertField::Dialog: return a.Dialog;
    case TAlertField::Balloon: return a.Balloon;
    case TAlertField::Sound: return a.Sound;
    case TAlertField::SoundFile: return a.SoundFile;
    case TAlertField::EmailUse: return a.EmailUse;
    case TAlertField::Email: return a.Email;
    case TAlertField::EmailSendLog: return a.EmailSendLog;
    }
    return false;
}

void setTaskField(TTask& task, TRunMode mode, TAlertEvent event, TAlertField field, const AlertValue& value)
{
    TEventAlert& a = task.Alerts(mode)[event];
    switch (field) {
    case TAlertField::Dialog: a.Dialog = std::get<bool>(value); break;
    case TAlertField::Balloon: a.Balloon = std::get<bool>(value); break;
    case TAlertField::Sound: a.Sound = std::get<bool>(value); break;
    case TAlertField::SoundFile: a.SoundFile = std::get<std::string>(value); break;
    case TAlertField::EmailUse: a.EmailUse = std::get<bool>(value); break;
    case TAlertField::Email: a.Email = std::get<std::string>(value); break;
    case TAlertField::EmailSendLog: a.EmailSendLog = std::get<bool>(value); break;
    }
}

// Sets a program default by its value name, through the settings' own table.
void setGlobalByName(TGlobalSettings& settings, const std::string& name, const AlertValue& value)
{
    bool found = false;
    forEachSetting(settings, [&](const auto& info, auto& field) {
        if (info.name != name) return;
        using Field = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, bool> || std::is_same_v<Field, std::string>) {
            field = std::get<Field>(value);
            found = true;
        }
    });
    ASSERT_TRUE(found) << name;
}

struct AlertGetterRow {
    const char* name;  // the getter's name without "Get"
    TRunMode mode;
    TAlertEvent event;
    TAlertField field;
    std::function<AlertValue(const TTask&)> get;
};

#define FW_TEST_ALERT_ROW(Mode, Event, Field, Kind)                                           \
    AlertGetterRow{#Mode #Event #Field, rm##Mode, TAlertEvent::Event, TAlertField::Field,     \
                   [](const TTask& t) { return AlertValue(t.Get##Mode##Event##Field()); }},
const std::vector<AlertGetterRow> kAlertGetters = {
    FW_EVENT_ALERT_SLOTS(FW_TEST_ALERT_ROW, Scheduled)
    FW_EVENT_ALERT_SLOTS(FW_TEST_ALERT_ROW, Manual)
    FW_EVENT_ALERT_SLOTS(FW_TEST_ALERT_ROW, Silent)
};
#undef FW_TEST_ALERT_ROW

AlertValue emptyLike(TAlertField field)
{
    return IsTextAlertField(field) ? AlertValue(std::string()) : AlertValue(false);
}

AlertValue markFor(const AlertGetterRow& row, const char* prefix)
{
    return IsTextAlertField(row.field) ? AlertValue(std::string(prefix) + row.name) : AlertValue(true);
}

void clearTaskAlerts(TTask& task)
{
    for (TRunMode mode : {rmScheduled, rmManual, rmSilent}) task.Alerts(mode) = TEventAlertsRec{};
}

void clearGlobalAlerts(TGlobalSettings& settings)
{
    for (const AlertGetterRow& row : kAlertGetters)
        setGlobalByName(settings, AlertDefaultValueName(row.mode, row.event, row.field), emptyLike(row.field));
}

class AlertTableTest : public TaskFixture {};

TEST_F(AlertTableTest, NamesComeFromOneTable)
{
    ASSERT_EQ(kAlertGetters.size(), 105u);
    EXPECT_EQ(kAlertSlotCount, 35u);
    std::set<std::string> names, defaultNames;
    for (const AlertGetterRow& row : kAlertGetters) {
        EXPECT_EQ(AlertValueName(row.mode, row.event, row.field), row.name);
        EXPECT_GE(AlertSlotIndex(row.event, row.field), 0);
        names.insert(AlertValueName(row.mode, row.event, row.field));
        defaultNames.insert(AlertDefaultValueName(row.mode, row.event, row.field));
    }
    EXPECT_EQ(names.size(), 105u);
    EXPECT_EQ(defaultNames.size(), 105u);
    EXPECT_TRUE(names.count("ScheduledStartDialog"));
    EXPECT_TRUE(names.count("ManualFileSoundFile"));
    EXPECT_TRUE(names.count("SilentFinishEmailSendLog"));
    EXPECT_TRUE(defaultNames.count("EventsScheduledStartDialog"));
    EXPECT_EQ(AlertSlotIndex(TAlertEvent::File, TAlertField::Email), -1);
    EXPECT_EQ(AlertSlotIndex(TAlertEvent::Error, TAlertField::EmailSendLog), -1);
}

TEST_F(AlertTableTest, EveryGetterReadsItsOwnTaskField)
{
    TTask task;
    task.EventAlertsUseDefault = false;
    for (const AlertGetterRow& target : kAlertGetters) {
        SCOPED_TRACE(target.name);
        clearTaskAlerts(task);
        setTaskField(task, target.mode, target.event, target.field, markFor(target, "task:"));
        ASSERT_EQ(taskField(task, target.mode, target.event, target.field), markFor(target, "task:"));
        for (const AlertGetterRow& row : kAlertGetters) {
            const AlertValue expected = &row == &target ? markFor(row, "task:") : emptyLike(row.field);
            ASSERT_EQ(row.get(task), expected) << "getter " << row.name;
        }
    }
}

TEST_F(AlertTableTest, EveryGetterSwitchesToItsOwnDefault)
{
    TTask task;
    // The task's own values are all set and must never show.
    for (const AlertGetterRow& row : kAlertGetters)
        setTaskField(task, row.mode, row.event, row.field, markFor(row, "task:"));
    task.EventAlertsUseDefault = true;

    TGlobalSettings cleared;
    clearGlobalAlerts(cleared);
    for (const AlertGetterRow& target : kAlertGetters) {
        SCOPED_TRACE(target.name);
        auto settings = std::make_shared<TGlobalSettings>(cleared);
        setGlobalByName(*settings, AlertDefaultValueName(target.mode, target.event, target.field),
                        markFor(target, "global:"));
        task.PinSettings(settings);
        for (const AlertGetterRow& row : kAlertGetters) {
            const AlertValue expected = &row == &target ? markFor(row, "global:") : emptyLike(row.field);
            ASSERT_EQ(row.get(task), expected) << "getter " << row.name;
        }
    }
}

// Each default reaches its own member both ways: the record of a run mode
// reads it into the right event and field, and writing a record changes
// that member and nothing else.
TEST_F(AlertTableTest, DefaultRecordsReachTheirOwnMembers)
{
    TGlobalSettings cleared;
    clearGlobalAlerts(cleared);
    for (const AlertGetterRow& target : kAlertGetters) {
        SCOPED_TRACE(target.name);
        TGlobalSettings settings = cleared;
        setGlobalByName(settings, AlertDefaultValueName(target.mode, target.event, target.field),
                        markFor(target, "global:"));
        TTask reader;
        reader.EventAlertsUseDefault = false;
        for (TRunMode mode : {rmScheduled, rmManual, rmSilent}) reader.Alerts(mode) = DefaultAlerts(settings, mode);
        for (const AlertGetterRow& row : kAlertGetters) {
            const AlertValue expected = &row == &target ? markFor(row, "global:") : emptyLike(row.field);
            ASSERT_EQ(taskField(reader, row.mode, row.event, row.field), expected) << row.name;
        }

        TGlobalSettings written = cleared;
        for (TRunMode mode : {rmScheduled, rmManual, rmSilent}) SetDefaultAlerts(written, mode, reader.Alerts(mode));
        EXPECT_TRUE(written == settings);
        if (IsTextAlertField(target.field)) {
            EXPECT_EQ(settings.*DefaultAlertTextMember(target.mode, target.event, target.field), std::string("global:") + target.name);
            EXPECT_EQ(DefaultAlertFlagMember(target.mode, target.event, target.field), nullptr);
        } else {
            EXPECT_TRUE(settings.*DefaultAlertFlagMember(target.mode, target.event, target.field));
            EXPECT_EQ(DefaultAlertTextMember(target.mode, target.event, target.field), nullptr);
        }
    }
    EXPECT_EQ(DefaultAlertFlagMember(rmManual, TAlertEvent::File, TAlertField::EmailUse), nullptr);
    EXPECT_EQ(&TGlobalSettings::EventsManualErrorSoundFile,
              DefaultAlertTextMember(rmManual, TAlertEvent::Error, TAlertField::SoundFile));
}

TEST_F(AlertTableTest, GenericAccessAndRunMode)
{
    TTask task;
    task.EventAlertsUseDefault = false;
    task.ScheduledAlerts[TAlertEvent::DiskSpan].Dialog = true;
    task.ManualAlerts[TAlertEvent::DiskSpan].Dialog = false;
    task.SilentAlerts[TAlertEvent::DiskSpan].Dialog = true;
    task.ManualAlerts[TAlertEvent::Error].Email = "ops@example.org";

    EXPECT_EQ(task.GetAlertText(rmManual, TAlertEvent::Error, TAlertField::Email), "ops@example.org");
    EXPECT_EQ(task.GetAlertText(rmManual, TAlertEvent::File, TAlertField::Email), "");  // no such slot
    EXPECT_FALSE(task.GetAlertFlag(rmManual, TAlertEvent::Error, TAlertField::Email));

    EXPECT_EQ(task.GetRunMode(), rmScheduled);
    EXPECT_TRUE(task.GetDiskSpanDialog());
    task.ManualRun = true;
    EXPECT_EQ(task.GetRunMode(), rmManual);
    EXPECT_FALSE(task.GetDiskSpanDialog());
    SetSilentRun(true);
    EXPECT_EQ(task.GetRunMode(), rmSilent);
    EXPECT_TRUE(task.GetDiskSpanDialog());
    SetSilentRun(false);
}

// ---- Other settings with program defaults ----

TEST_F(TaskTest, DefaultGroupsFallBackToTheProgramDefaults)
{
    auto settings = freshSettings();
    settings->RunBefore = true;
    settings->RunBeforeProgramName = "global-before";
    settings->RunBeforeWaitProgram = false;
    settings->RunAfter = true;
    settings->RunAfterProgramName = "global-after";
    settings->RunAfterWaitProgram = false;
    settings->DialEntry = "global-dial";
    settings->HardwareSkipList = "Docked";
    settings->BandwidthUse = true;
    settings->BandwidthValue = 42;
    settings->BandwidthMeasure = "KBits";
    settings->PasswordReminder = "global-hint";
    settings->LogEnabled = false;
    settings->LogFileName = "global.log";
    settings->LogMaxSize = 64;
    settings->LogIncludeSummary = settings->LogIncludeFiles = settings->LogIncludeSkipping = false;
    settings->LogIncludeWarnings = settings->LogIncludeErrors = settings->LogIncludeFtp = false;
    settings->LogIncludeConsole = false;
    settings->EmailSmtpServer = "smtp.global";
    settings->EmailSmtpServerPort = 2525;
    settings->EmailSmtpServerAuthUse = true;
    settings->EmailSmtpServerAuthUser = "gu";
    settings->EmailSmtpServerAuthPassword = "gp";
    settings->EmailFrom = "global@from";
    settings->EmailSubject = "global subject";

    TTask task;
    task.PinSettings(settings);
    task.BeforeProgramName = "own-before";
    task.AfterProgramName = "own-after";
    task.DialEntry = "own-dial";
    task.SkipList = "Undocked";
    task.BandwidthValue = 7;
    task.ProtectionReminder = "own-hint";
    task.LogFileName = "own.log";
    task.LogMaxSize = 8;
    task.SmtpServer = "smtp.own";
    task.SmtpServerAuthUser = "ou";
    task.SmtpServerAuthPassword = "op";
    task.EmailFrom = "own@from";

    // Each getter with the program defaults, then with the task's own value.
    EXPECT_TRUE(task.GetRunBefore());
    EXPECT_EQ(task.GetBeforeProgramName(), "global-before");
    EXPECT_FALSE(task.GetBeforeWaitProgram());
    EXPECT_TRUE(task.GetRunAfter());
    EXPECT_EQ(task.GetAfterProgramName(), "global-after");
    EXPECT_FALSE(task.GetAfterWaitProgram());
    EXPECT_EQ(task.GetDialEntry(), "global-dial");
    EXPECT_EQ(task.GetHardwareProfileSkipList(), "Docked");
    EXPECT_TRUE(task.GetBandwidthUse());
    EXPECT_EQ(task.GetBandwidthValue(), 42);
    EXPECT_EQ(task.GetBandwidthMeasureKind(), bmkKBits);
    EXPECT_EQ(task.GetProtectionReminder(), "global-hint");
    EXPECT_FALSE(task.GetLogEnabled());
    EXPECT_EQ(task.GetLogFileName(), "global.log");
    EXPECT_EQ(task.GetLogMaxSize(), 64);
    EXPECT_FALSE(task.GetLogIncludeSummary() || task.GetLogIncludeFiles() || task.GetLogIncludeSkipping()
                 || task.GetLogIncludeWarnings() || task.GetLogIncludeErrors() || task.GetLogIncludeFtp()
                 || task.GetLogIncludeConsole());
    EXPECT_EQ(task.GetSmtpServer(), "smtp.global");
    EXPECT_EQ(task.GetSmtpServerPort(), 2525);
    EXPECT_TRUE(task.GetSmtpServerAuthUse());
    EXPECT_EQ(task.GetSmtpServerAuthUser(), "gu");
    EXPECT_EQ(task.GetSmtpServerAuthPassword(), "gp");
    EXPECT_EQ(task.GetEmailFrom(), "global@from");
    EXPECT_EQ(task.GetEmailSubject(), "global subject");

    task.RunProgramsUseDefault = task.DialUseDefault = task.HardwareProfileUseDefault = false;
    task.BandwidthUseDefault = task.ProtectionUseDefault = task.LogUseDefault = false;
    task.EmailSettingsUseDefault = false;
    EXPECT_FALSE(task.GetRunBefore());
    EXPECT_EQ(task.GetBeforeProgramName(), "own-before");
    EXPECT_TRUE(task.GetBeforeWaitProgram());
    EXPECT_FALSE(task.GetRunAfter());
    EXPECT_EQ(task.GetAfterProgramName(), "own-after");
    EXPECT_TRUE(task.GetAfterWaitProgram());
    EXPECT_EQ(task.GetDialEntry(), "own-dial");
    EXPECT_EQ(task.GetHardwareProfileSkipList(), "Undocked");
    EXPECT_FALSE(task.GetBandwidthUse());
    EXPECT_EQ(task.GetBandwidthValue(), 7);
    EXPECT_EQ(task.GetBandwidthMeasureKind(), bmkMBits);
    EXPECT_EQ(task.GetProtectionReminder(), "own-hint");
    EXPECT_TRUE(task.GetLogEnabled());
    EXPECT_EQ(task.GetLogFileName(), "own.log");
    EXPECT_EQ(task.GetLogMaxSize(), 8);
    EXPECT_TRUE(task.GetLogIncludeSummary() && task.GetLogIncludeFiles() && task.GetLogIncludeSkipping()
                && task.GetLogIncludeWarnings() && task.GetLogIncludeErrors() && task.GetLogIncludeFtp()
                && task.GetLogIncludeConsole());
    EXPECT_EQ(task.GetSmtpServer(), "smtp.own");
    EXPECT_EQ(task.GetSmtpServerPort(), 25);
    EXPECT_FALSE(task.GetSmtpServerAuthUse());
    EXPECT_EQ(task.GetSmtpServerAuthUser(), "ou");
    EXPECT_EQ(task.GetSmtpServerAuthPassword(), "op");
    EXPECT_EQ(task.GetEmailFrom(), "own@from");
    EXPECT_EQ(task.GetEmailSubject(), "Automatic Backup Notification");
}

TEST_F(TaskTest, BandwidthUnitOfTheProgramDefault)
{
    const std::pair<const char*, TBandwidthMeasureKind> cases[] = {
        {"KBits", bmkKBits}, {"KBit", bmkKBits}, {"MBits", bmkMBits}, {"", bmkMBits}, {"kbits", bmkMBits}};
    TTask task;
    for (const auto& [text, kind] : cases) {
        auto settings = freshSettings();
        settings->BandwidthMeasure = text;
        task.PinSettings(settings);
        EXPECT_EQ(task.GetBandwidthMeasureKind(), kind) << text;
    }
}

TEST_F(TaskTest, RunKeepsTheSnapshotItPinned)
{
    TTask task;
    auto pinned = freshSettings();
    pinned->DialEntry = "at start";
    task.PinSettings(pinned);
    EXPECT_EQ(task.GetDialEntry(), "at start");
    task.UnpinSettings();
    EXPECT_EQ(task.GetDialEntry(), CurrentSettings()->DialEntry);
}

TEST_F(TaskTest, ProtectionPassword)
{
    const auto limits = platform::security::PasswordHashLimits::minimum();
    TTask task;
    auto settings = freshSettings();
    task.PinSettings(settings);

    // Empty: not protected, and only the empty text matches.
    EXPECT_FALSE(task.IsProtected());
    EXPECT_TRUE(task.ProtectionMatches(""));
    EXPECT_FALSE(task.ProtectionMatches("x"));

    // The task's own password, once it stops using the default.
    ASSERT_TRUE(task.SetProtectionPassword("own secret", limits));
    EXPECT_FALSE(task.IsProtected()) << "the default, still empty, applies";
    task.ProtectionUseDefault = false;
    EXPECT_TRUE(task.IsProtected());
    EXPECT_TRUE(task.ProtectionMatches("own secret"));
    EXPECT_FALSE(task.ProtectionMatches("Own secret"));
    EXPECT_FALSE(task.ProtectionMatches(""));
    EXPECT_EQ(task.ProtectionPassword.storedText().find("own secret"), std::string::npos);

    // The program's default one.
    ASSERT_TRUE(settings->Password.set("global secret", limits));
    task.ProtectionUseDefault = true;
    EXPECT_TRUE(task.IsProtected());
    EXPECT_TRUE(task.ProtectionMatches("global secret"));
    EXPECT_FALSE(task.ProtectionMatches("own secret"));

    // Setting an empty one removes the task's protection.
    task.ProtectionUseDefault = false;
    ASSERT_TRUE(task.SetProtectionPassword("", limits));
    EXPECT_FALSE(task.IsProtected());
}

// ---- Paths ----

class TaskPathTest : public TaskFixture {
protected:
    TaskPathTest()
    {
        task.SourceFolders.Add("/data");
        task.DestLocal = "/backup";
    }
    TTask task;
};

TEST_F(TaskPathTest, SourceFolders)
{
    task.SourceFolders.Add("   ", false);
    EXPECT_EQ(task.GetSourceFoldersCount(), 2);
    EXPECT_EQ(task.GetSourceFolder(0), "/data/");
    EXPECT_EQ(task.GetSourceFolder(1), "   /");
    EXPECT_EQ(task.GetSourceFolder(-1), "");
    EXPECT_EQ(task.GetSourceFolder(2), "");
    EXPECT_TRUE(task.GetSourceIncludeSubfolders(0));
    EXPECT_FALSE(task.GetSourceIncludeSubfolders(1));
    EXPECT_FALSE(task.GetSourceIncludeSubfolders(2));

    TTask blank;
    blank.SourceFolders.Add("");
    EXPECT_EQ(blank.GetSourceFolder(0), "/");
    EXPECT_FALSE(blank.SourceFolders.HasFolders());
    blank.SourceFolders.Add(" \t");
    EXPECT_FALSE(blank.SourceFolders.HasFolders());
    blank.SourceFolders.Add("/x");
    EXPECT_TRUE(blank.SourceFolders.HasFolders());
}

TEST_F(TaskPathTest, FindSourceFolderIndexMatchesWholeLeadingComponents)
{
    task.SourceFolders.Add("/data/sub");
    task.SourceFolders.Add("/home/x");
    const std::pair<const char*, int> cases[] = {
        {"/data/x", 0},
        {"/data", 0},
        {"/data/", 0},
        {"/data/sub/f.txt", 0},  // the first folder in list order wins
        {"/home/x/data2", 2},
        {"/home/x/data/f", 2},
        {"/data2/x", -1},
        {"/Data/x", -1},
        {"/srv/data/x", -1},
        {"", -1},
        {"data/x", -1},
    };
    for (const auto& [path, index] : cases) EXPECT_EQ(task.FindSourceFolderIndex(path), index) << path;
    // The same with the folders expanded for a run.
    task.FillExpandedPaths();
    for (const auto& [path, index] : cases) EXPECT_EQ(task.FindSourceFolderIndex(path), index) << path;
}

TEST_F(TaskPathTest, MappingBetweenSourceAndDestination)
{
    task.SourceFolders.Add("/mnt/usb/photos");
    struct Case {
        bool keepStructure;
        TTaskAction action;
        const char* source;
        const char* destination;
    };
    const Case cases[] = {
        {false, taBackup, "/data/a/b.txt", "/backup/a/b.txt"},
        {true, taBackup, "/data/a/b.txt", "/backup/data/a/b.txt"},
        {true, taMove, "/data/a/b.txt", "/backup/data/a/b.txt"},
        {true, taSynchronize, "/data/a/b.txt", "/backup/a/b.txt"},
        // The root of the second folder is the stick's mount point.
        {true, taBackup, "/mnt/usb/photos/x.jpg", "/backup/photos/x.jpg"},
        {false, taBackup, "/mnt/usb/photos/x.jpg", "/backup/x.jpg"},
        // Under no source folder: the destination root and the whole path.
        {true, taBackup, "/other/x.txt", "/backup//other/x.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        task.KeepStructureFromRoot = c.keepStructure;
        task.TaskAction = c.action;
        EXPECT_EQ(task.SourceToDestination(c.source), c.destination);
    }

    task.KeepStructureFromRoot = true;
    task.TaskAction = taBackup;
    EXPECT_EQ(task.GetDestinationFolder(-1), "/backup/");
    EXPECT_EQ(task.GetDestinationFolder(0), "/backup/data/");
    EXPECT_EQ(task.GetDestinationFolder(1), "/backup/photos/");
    EXPECT_EQ(task.DestinationToSource("/backup/a/b.txt"), "/data/a/b.txt");
    EXPECT_EQ(task.DestinationToSource(""), "/data/");
}

TEST_F(TaskPathTest, FtpDestination)
{
    task.DestType = dstFtp;
    task.FtpServer.Address = "ftp://user:secret@files.example:2121/remote/base";
    task.FtpServer.Port = 0;
    EXPECT_EQ(task.GetFtpHost(), "files.example");
    EXPECT_EQ(task.GetFtpFolder(), "remote/base");
    EXPECT_EQ(task.GetFtpLogin(), "user");
    EXPECT_EQ(task.GetFtpPassword(), "secret");
    EXPECT_EQ(task.GetFtpPort(), 2121);

    task.FtpServer.Folder = "  %ProjectName%\\%Year% ";
    task.FtpServer.Login = " me ";
    task.FtpServer.Password = "pw";
    task.FtpServer.Port = 21;
    task.Name = "Docs";
    EXPECT_EQ(task.GetFtpFolder(), "%ProjectName%\\%Year%");
    EXPECT_EQ(task.GetFtpLogin(), "me");
    EXPECT_EQ(task.GetFtpPassword(), "pw");
    EXPECT_EQ(task.GetFtpPort(), 21);

    EXPECT_EQ(task.GetFtpDestinationFolder(-1), "/Docs/2024/");
    task.KeepStructureFromRoot = true;
    EXPECT_EQ(task.GetFtpDestinationFolder(0), "/Docs/2024/data/");
    EXPECT_EQ(task.SourceToFtpDestination("/data/a/b.txt"), "/Docs/2024/data/a/b.txt");
    // The folder the task names is the user's text; below it, the source's
    // names as they are: a backslash or a blank at the end is part of a name.
    EXPECT_EQ(task.SourceToFtpDestination("/data/a\\b.txt"), "/Docs/2024/data/a\\b.txt");
    EXPECT_EQ(task.SourceToFtpDestination("/data/dir\\x/end "), "/Docs/2024/data/dir\\x/end ");
    EXPECT_EQ(task.RebaseOnFtpDestination("/Docs/2024/data/a/b.txt"), "/Docs/2024/data/a/b.txt");
    EXPECT_EQ(task.RebaseOnFtpDestination("/Docs/2024/data/"), "/Docs/2024/data/");
}

TEST_F(TaskPathTest, FtpPortFromTheAddress)
{
    task.FtpServer.Port = 0;
    const std::pair<const char*, int> cases[] = {
        {"h:2121", 2121}, {"ftp://h:990/x", 990}, {"h", 21},       {"h:", 21},
        {"h:abc", 21},    {"h:21x", 21},         {"h:0", 21},      {"h:70000", 21},
        {"u:p@h", 21},    {"", 21},
    };
    for (const auto& [address, port] : cases) {
        task.FtpServer.Address = address;
        EXPECT_EQ(task.GetFtpPort(), port) << address;
    }
}

TEST_F(TaskPathTest, ArchiveAndProcessingNames)
{
    task.CompressFilename = "arc-%Date%.zip";
    EXPECT_EQ(task.GetCompressFilename(), "arc-20240305.zip");
    EXPECT_EQ(task.GetArchiveFileName(), "/backup/arc-20240305.zip");

    const std::string zip = task.GetCompressorExtension();
    const std::string enc = task.GetEncryptorExtension();
    EXPECT_EQ(zip, "zip");
    EXPECT_EQ(enc, "crypt");
    EXPECT_EQ(task.GetEncryptedArchiveFileName(), "/backup/arc-20240305.crypt");

    struct Case {
        TTaskAction action;
        bool compress, encrypt;
        const char* stored;
    };
    const Case cases[] = {
        {taBackup, false, false, "a.txt"},
        {taBackup, true, false, "a.txt.zip"},
        {taBackup, false, true, "a.txt.crypt"},
        {taBackup, true, true, "a.txt.crypt"},  // encrypted wins: one extension only
        {taSynchronize, true, true, "a.txt"},
    };
    for (const Case& c : cases) {
        task.TaskAction = c.action;
        task.CompressUse = c.compress;
        task.CryptUse = c.encrypt;
        EXPECT_EQ(task.AddProcessingExtension("a.txt"), c.stored) << c.stored;
    }
}

TEST_F(TaskPathTest, VersionsAndObsoleteFolders)
{
    EXPECT_EQ(task.GetVersionsArchiveFolder(), "n/a");
    EXPECT_EQ(task.GetObsoleteArchiveFolder(), "n/a");
    task.VersionsKeepType = vkSameFolder;
    task.DeleteKind = adkMoveSameFolder;
    EXPECT_EQ(task.GetVersionsArchiveFolder(), "n/a");
    EXPECT_EQ(task.GetObsoleteArchiveFolder(), "n/a");

    task.VersionsKeepType = vkArcFolder;
    task.DeleteKind = adkMoveArcFolder;
    EXPECT_EQ(task.GetVersionsArchiveFolder(), "/backup/File Versions Archive/");
    EXPECT_EQ(task.GetObsoleteArchiveFolder(), "/backup/Deleted Files Archive/");

    TTask ftp;
    ftp.DestType = dstFtp;
    ftp.FtpServer.Address = "h/remote";
    ftp.VersionsKeepType = vkArcFolder;
    ftp.DeleteKind = adkMoveArcFolder;
    EXPECT_EQ(ftp.GetVersionsArchiveFolder(), "/remote/File Versions Archive");
    EXPECT_EQ(ftp.GetObsoleteArchiveFolder(), "/remote/Deleted Files Archive");

    ftp.DestType = dstCdDvd;
    ftp.ResetExpandedPaths();
    EXPECT_EQ(ftp.GetVersionsArchiveFolder(), "n/a");
}

TEST_F(TaskPathTest, ActionPredicates)
{
    struct Case {
        TTaskAction action;
        TDestType dest;
        bool compress;
        bool canKeepVersions;
    };
    const Case cases[] = {
        {taBackup, dstLocal, false, true},  {taBackup, dstFtp, false, true},
        {taBackup, dstCdDvd, false, false}, {taBackup, dstLocal, true, false},
        {taMove, dstLocal, false, false},   {taSynchronize, dstLocal, true, false},
    };
    for (const Case& c : cases) {
        task.TaskAction = c.action;
        task.DestType = c.dest;
        task.CompressUse = c.compress;
        EXPECT_EQ(task.CanKeepVersions(), c.canKeepVersions);
        EXPECT_EQ(task.CanProcessObsolete(), c.canKeepVersions);
        EXPECT_EQ(task.CanCompress(), c.action != taSynchronize);
        EXPECT_EQ(task.IsCompressed(), c.compress && c.action != taSynchronize);
    }
}

// ---- The expanded-path caches ----

TEST_F(TaskPathTest, CachesHoldUntilReset)
{
    task.DestLocal = "/backup/%Time%";
    task.CompressFilename = "%EMPTYVAR%";
    host().setEnv("EMPTYVAR", "");

    EXPECT_EQ(task.GetDestinationFolder(-1), "/backup/140709/");
    EXPECT_EQ(task.GetCompressFilename(), "");

    // Later calls keep what the first one found, an empty name included.
    host().now += platform::encodeTime(0, 0, 1);
    host().setEnv("EMPTYVAR", "filled");
    EXPECT_EQ(task.GetDestinationFolder(-1), "/backup/140709/");
    EXPECT_EQ(task.GetCompressFilename(), "");

    task.ResetExpandedPaths();
    EXPECT_EQ(task.GetDestinationFolder(-1), "/backup/140710/");
    EXPECT_EQ(task.GetCompressFilename(), "filled");
}

TEST_F(TaskPathTest, WorkersOnlyReadTheCaches)
{
    task.SourceFolders.Add("/src/%Time%");
    task.CompressFilename = "a-%Time%";
    task.DeleteKind = adkMoveArcFolder;
    task.VersionsKeepType = vkArcFolder;

    // A worker that asks before the caches are filled stores nothing.
    std::string early;
    std::thread([&] { early = task.GetSourceFolder(1); }).join();
    EXPECT_EQ(early, "/src/140709/");
    EXPECT_FALSE(task.SourceFolders[1].FolderExpanded.Filled);

    task.FillExpandedPaths();
    for (const TSourceFolder& folder : task.SourceFolders) EXPECT_TRUE(folder.FolderExpanded.Filled);
    EXPECT_TRUE(task.DestLocalExpanded.Filled);
    EXPECT_TRUE(task.FtpServer.FolderExpanded.Filled);
    EXPECT_TRUE(task.CompressFilenameExpanded.Filled);
    EXPECT_TRUE(task.VersionsKeepArcFolderExpanded.Filled);
    EXPECT_TRUE(task.ArchiveFolderExpanded.Filled);

    // Time moves on; the run keeps reading what was filled at its start.
    host().now += platform::encodeTime(0, 1, 0);
    std::string source, archive, obsolete;
    std::thread([&] {
        source = task.GetSourceFolder(1);
        archive = task.GetArchiveFileName();
        obsolete = task.GetObsoleteArchiveFolder();
    }).join();
    EXPECT_EQ(source, "/src/140709/");
    EXPECT_EQ(archive, "/backup/a-140709");
    EXPECT_EQ(obsolete, "/backup/Deleted Files Archive/");

    task.ResetExpandedPaths();
    EXPECT_FALSE(task.SourceFolders[1].FolderExpanded.Filled);
    EXPECT_FALSE(task.ArchiveFolderExpanded.Filled);
    EXPECT_EQ(task.GetSourceFolder(1), "/src/140809/");
}

// ---- Captions ----

// A real item of that kind; timed kinds come as once items, whose next run
// is the date-time given.
std::unique_ptr<TTaskScheduleItem> scheduleItem(TScheduleKind kind, bool enabled,
                                                platform::TDateTime next = kScheduleNever)
{
    auto item = std::make_unique<TTaskScheduleItem>(platform::encodeDate(2024, 1, 1));
    item->Kind = kind;
    item->Enabled = enabled;
    if (kind == skOnce) {
        item->OnceRunDate = platform::dateOf(next);
        item->OnceUseStartTime = true;
        item->OnceStartTime = platform::timeOf(next);
    }
    if (kind == skWeekly)
        for (int day = 1; day <= 7; ++day) item->WeeklyDay(day) = false;  // never comes
    return item;
}

struct ItemSetup {
    TScheduleKind kind;
    bool enabled;
    platform::TDateTime next = kScheduleNever;
};

TEST_F(TaskTest, ScheduleAndNextRunCaptions)
{
    const platform::TDateTime monday = platform::encodeDateTime(2024, 3, 11, 9, 30, 0);
    const platform::TDateTime friday = platform::encodeDateTime(2024, 3, 8, 18, 0, 0);
    const std::string mondayText = platform::formatLocalDateTime(monday);
    const std::string fridayText = platform::formatLocalDateTime(friday);

    struct Case {
        std::vector<ItemSetup> items;
        std::string schedule;
    };
    const Case cases[] = {
        {{}, "?"},
        {{{skAtSystemStartup, true}}, "At system startup"},
        {{{skOnce, false, monday}, {skAtProgramStartup, false}}, "undefined"},
        {{{skWeekly, true}}, "undefined"},  // an item that never comes
        {{{skOnce, true, monday}, {skOnce, true, friday}}, fridayText},
        {{{skOnce, true, monday}, {skOnce, false, friday}}, mondayText},
        {{{skAtProgramStartup, true}, {skOnce, true, monday}, {skAtSystemShutdown, true}},
         mondayText + ", at program startup, at system shutdown"},
        {{{skAtSystemShutdown, true}, {skAtSystemStartup, true}}, "At system shutdown, at system startup"},
    };
    for (const Case& c : cases) {
        TTask task;
        for (const ItemSetup& setup : c.items) task.Schedule.Add(scheduleItem(setup.kind, setup.enabled, setup.next));
        EXPECT_EQ(task.GetScheduleCaption(), c.schedule);
    }

    // Items computed from the task's last run: an hourly item two hours on
    // beats a daily one due the next midnight.
    TTask task;
    task.LastRun = platform::encodeDateTime(2024, 3, 8, 17, 0, 0);
    task.Schedule.Add(scheduleItem(skDaily, true));
    EXPECT_EQ(task.GetScheduleCaption(), platform::formatLocalDateTime(platform::encodeDate(2024, 3, 9)));
    task.Schedule.Add(scheduleItem(skHourly, true));
    EXPECT_EQ(task.GetScheduleCaption(), platform::formatLocalDateTime(platform::encodeDateTime(2024, 3, 8, 19, 0, 0)));

    struct NextCase {
        bool withItem, monitor, smartDetect;
        std::uint16_t hotKey;
        std::string next;
    };
    const NextCase next[] = {
        {false, false, false, 0, "Manually"},
        {false, true, false, 0, "On folder contents change"},
        {false, true, true, 0x4041, "On folder contents change, On media detection, On Hot Key"},
        {false, false, false, 0x4041, "On Hot Key"},
        {true, false, true, 0, mondayText + ", On media detection"},
    };
    for (const NextCase& c : next) {
        TTask task;
        if (c.withItem) task.Schedule.Add(scheduleItem(skOnce, true, monday));
        task.FoldersMonitor->Use = c.monitor;
        task.SmartDetectUse = c.smartDetect;
        task.SetHotKey(c.hotKey);
        EXPECT_EQ(task.GetNextRunCaption(), c.next);
    }
}

TEST_F(TaskTest, ActionAndLastRunCaptions)
{
    struct Case {
        TTaskAction action;
        bool compress, encrypt;
        const char* caption;
    };
    const Case cases[] = {
        {taBackup, false, false, "Backup"},
        {taBackup, true, false, "Backup (Compress)"},
        {taBackup, false, true, "Backup (Encrypt)"},
        {taMove, true, true, "Move (Compress + Encrypt)"},
        {taSynchronize, true, true, "Synchronize"},
    };
    TTask task;
    for (const Case& c : cases) {
        task.TaskAction = c.action;
        task.CompressUse = c.compress;
        task.CryptUse = c.encrypt;
        EXPECT_EQ(task.GetActionCaption(), c.caption);
    }

    task.LastRun = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(task.GetLastRunCaption(), platform::formatLocalDateTime(task.LastRun));
    EXPECT_NE(task.GetLastRunCaption(), "Never");
}

TEST_F(TaskTest, SourceAndDestinationCaptions)
{
    TTask task;
    task.SourceFolders.Add("/data/%ProjectName%");
    task.Name = "Docs";
    EXPECT_EQ(task.GetSourceCaption(), "/data/Docs/");
    task.SourceFolders.Add("/more");
    EXPECT_EQ(task.GetSourceCaption(), "/data/Docs/...");

    struct Case {
        TDestType type;
        const char* local;
        const char* address;
        const char* folder;
        int port;
        const char* caption;
    };
    const Case cases[] = {
        {dstLocal, "/backup", "", "", 21, "/backup/"},
        {dstLocal, "/backup/%Date%/", "", "", 21, "/backup/%Date%/"},
        {dstFtp, "", "h", "backup", 21, "ftp://h/backup/:21"},
        {dstFtp, "", "ftp://h:2121/in/box", "", 0, "ftp://h/in/box/:2121"},
        {dstFtp, "", "FTP://user:s3cret@h/x", "", 0, "ftp://h/x/:21"},
        {dstFtp, "", "user:s3cret@h:bad", "", 0, "ftp://h:21"},
        {dstCdDvd, "/backup", "", "", 21, "CD/DVD"},
        {dstEmail, "/backup", "", "", 21, "Email: "},
    };
    for (const Case& c : cases) {
        task.DestType = c.type;
        task.DestLocal = c.local;
        task.FtpServer.Address = c.address;
        task.FtpServer.Folder = c.folder;
        task.FtpServer.Port = c.port;
        const std::string caption = task.GetDestinationCaption();
        EXPECT_EQ(caption, c.caption) << c.address;
        EXPECT_EQ(caption.find("s3cret"), std::string::npos);
    }
}

using FakeThread = modeltest::RecordingTaskThread;

TEST_F(TaskTest, StateImageAndProgress)
{
    TTask task;
    FakeThread thread;
    thread.text = "Copying a.txt";
    thread.done = 2;
    thread.total = 3;

    EXPECT_EQ(task.GetStateImageIndex(), -1);
    EXPECT_EQ(task.GetCurrentOperation(), "");
    task.ErrorFlag = true;
    EXPECT_EQ(task.GetStateImageIndex(), 7);

    task.Running = true;
    EXPECT_EQ(task.GetStateImageIndex(), 3);
    EXPECT_EQ(task.GetCurrentProgress(), "");  // no thread yet
    task.Thread = &thread;
    EXPECT_EQ(task.GetStateImageIndex(), 3);
    EXPECT_EQ(task.GetCurrentOperation(), "Copying a.txt");
    EXPECT_EQ(task.GetCurrentProgress(), "66");
    thread.suspended = true;
    EXPECT_EQ(task.GetStateImageIndex(), 4);
    thread.total = 0;
    EXPECT_EQ(task.GetCurrentProgress(), "");
    thread.done = 5'000'000'000'000'000'000ULL;  // no overflow on huge counts
    thread.total = 10'000'000'000'000'000'000ULL;
    EXPECT_EQ(task.GetCurrentProgress(), "50");

    task.Running = false;
    EXPECT_EQ(task.GetCurrentOperation(), "");
    EXPECT_EQ(task.GetStateImageIndex(), 7);
    task.Thread = nullptr;
}

// ---- Logger link ----

class NamedRecordingLog : public TaskLogSink {
public:
    explicit NamedRecordingLog(std::string seenName) : seenName(std::move(seenName)) {}
    void Log(TLogType type, const std::string& text) override { lines.emplace_back(type, text); }
    void TrimAtProgramStart() override {}
    std::string seenName;
    std::vector<std::pair<TLogType, std::string>> lines;
};

TEST_F(TaskTest, LoggerIsMadeLastFromTheInstalledFactory)
{
    TTask without;
    EXPECT_EQ(without.Logger, nullptr);

    SetTaskLogSinkFactory([](TTask& task) {
        // Every other field has its default by now.
        return std::make_unique<NamedRecordingLog>(task.Name + "/" + std::to_string(task.ID.size()) + "/"
                                              + (task.FoldersMonitor ? "monitor" : "none"));
    });
    TTask task;
    SetTaskLogSinkFactory(nullptr);
    ASSERT_NE(task.Logger, nullptr);
    EXPECT_EQ(static_cast<NamedRecordingLog&>(*task.Logger).seenName, "Untitled/21/monitor");
    task.Logger->Log(ltStarted, "");
    EXPECT_EQ(static_cast<NamedRecordingLog&>(*task.Logger).lines.size(), 1u);
}

}  // namespace
