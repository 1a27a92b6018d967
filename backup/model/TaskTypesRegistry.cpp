/*
 * Stores a task's settings in the registry and reads them back, with one table of rows serving
 * both directions. A save builds a TaskSaver and a load a TaskLoader; describeTask then calls
 * group, value and list on that object in stored order. A group call opens a key and the calls
 * after it work on that key, so their order matters. Lists are kept as numbered subkeys, which a
 * save rewrites from 1 and a load reads in numeric order. A load requested while a run holds the
 * task is put aside until ApplyPendingLoad can carry it out.
 */
#include "backup/model/TaskTypesRegistry.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "backup/model/RegistrySecrets.h"
#include "backup/model/RegistryValueRows.h"
#include "backup/model/TaskTypes.h"

namespace {

// ---- Value kinds of the task beyond the plain ones ----

// A password the program uses again: sealed with the per-user key.
struct SecretValue {};
// The protection password: only compared, so stored as a salted hash.
struct HashValue {};

// Tells a layout object which of the task's lists belongs under the group just opened. A new list
// needs an enumerator here, a row in describeTask and a case in both the saver's and the loader's
// switch.
enum class TaskList { SourceFolders, Filters, Schedule };

// \EmailSettings is made by a load when it is missing.
enum class GroupOpen { ReadOnly, CreateOnLoad };

// ---- Enumeration texts ----

constexpr std::string_view kTaskActionTexts[] = {"taBackup", "taSynchronize", "taMove"};
// "ttCopy" is a second text for taBackup, so a task stored with it loads as a backup. The other
// enumerations have no such extra texts and pass an empty alias list.
constexpr EnumAlias<TTaskAction> kTaskActionAliases[] = {{"ttCopy", taBackup}};
constexpr std::string_view kFlagAutoResetUnitTexts[] = {"ertuSeconds", "ertuMinutes", "ertuHours", "ertuDays"};
constexpr std::string_view kVersionsKeepTypeTexts[] = {"vkNone", "vkSameFolder", "vkArcFolder"};
constexpr std::string_view kDeleteKindTexts[] = {"adkLeave", "adkDelete", "adkDeleteRecycle", "adkMoveSameFolder",
                                                 "adkMoveArcFolder"};
constexpr std::string_view kMeasureKindTexts[] = {"bmkKBits", "bmkMBits"};

// An unknown action or unit leaves the task's own value.
const EnumValue<TTaskAction> kTaskActionValue{kTaskActionTexts, kTaskActionAliases, std::nullopt};
const EnumValue<TFlagAutoResetUnit> kFlagAutoResetUnitValue{kFlagAutoResetUnitTexts, {}, std::nullopt};
// Unlike the two above, these three name a value to fall back on. An unknown delete kind, for
// example, becomes adkMoveArcFolder and not adkDelete, so unreadable text does not turn into a
// deletion.
const EnumValue<TVersionsKeepType> kVersionsKeepTypeValue{kVersionsKeepTypeTexts, {}, vkNone};
const EnumValue<TDeleteKind> kDeleteKindValue{kDeleteKindTexts, {}, adkMoveArcFolder};
const EnumValue<TBandwidthMeasureKind> kMeasureKindValue{kMeasureKindTexts, {}, bmkMBits};

// Has no load default, so the field keeps the number it already holds, as with the enumerations
// that pass nullopt. The FTP ports, retry count, pause and timeout use it; the other integer rows
// load as 0.
constexpr IntValue kKeepInt{std::nullopt};

// Gives the load default of one alert flag. DiskSpan with Dialog yields true; DiskSpan with
// another field, or another event with Dialog, yields false.
template <TAlertField F>
FlagValue alertFlag(TAlertEvent event)
{
    return {event == TAlertEvent::DiskSpan && F == TAlertField::Dialog};
}

// Picks the value kind of a text field in an alert. The two branches return different types, which
// works only because if constexpr drops the branch not taken. The event is not used, but the
// parameter lets the alert macro call this and alertFlag in the same way.
template <TAlertField F>
auto alertText(TAlertEvent)
{
    if constexpr (F == TAlertField::SoundFile)
        return SoundFileValue{};
    else
        return TextValue{};
}

// ---- The layout ----

// Every group and value of a task in stored order, with its kind and load
// default, and where the lists go. The layout object gets group(key),
// value(name, kind, field) and list(which) calls; saving and loading are
// two such objects.
template <class Layout>
void describeTask(TTask& t, Layout& l)
{
    // clang-format off
    l.group("");
    // The empty group above is the task's own key, so these rows sit directly in it and the later
    // groups are its subkeys. The quoted names are the stored format: after renaming one, values
    // saved under the old name are no longer found.
    l.value("Name",         TextValue{},      t.Name);
    l.value("ID",           TextValue{},      t.ID);
    l.value("AuthUser",     TextValue{},      t.AuthUser);
    l.value("AuthPassword", SecretValue{},    t.AuthPassword);
    l.value("TaskAction",   kTaskActionValue, t.TaskAction);

    l.group("\\Compress");
    l.value("CompressUse",      FlagValue{false}, t.CompressUse);
    l.value("CompressType",     TextValue{},      t.CompressType);
    l.value("CompressSeparate", FlagValue{false}, t.CompressSeparate);
    l.value("CompressFilename", TextValue{},      t.CompressFilename);
    l.value("CompressPassword", SecretValue{},    t.CompressPassword);
    l.value("CompressLevel",    IntValue{0},      t.CompressLevel);

    l.group("\\Encrypt");
    l.value("CryptUse",      FlagValue{false}, t.CryptUse);
    l.value("CryptType",     TextValue{},      t.CryptType);
    l.value("CryptPassword", SecretValue{},    t.CryptPassword);

    l.group("\\ExtendedData");
    l.value("BelongToGroup",        TextValue{}, t.BelongToGroup);
    l.value("SourceVolLabel",       TextValue{}, t.SourceVolLabel);
    l.value("SourceSerialNum",      TextValue{}, t.SourceSerialNum);
    l.value("DestinationVolLabel",  TextValue{}, t.DestinationVolLabel);
    l.value("DestinationSerialNum", TextValue{}, t.DestinationSerialNum);
    l.value("Created",              DateValue{}, t.Created);
    l.value("LastRun",              DateValue{}, t.LastRun);

    l.group("\\Source\\SourceFolders");
    l.list(TaskList::SourceFolders);

    // Only a shorthand for the rows below: the FTP settings live in the task's own FtpServer
    // object, and a load writes straight into it.
    TFtpServerConnection& ftp = t.FtpServer;
    l.group("\\Destination");
    l.value("DestType",                  BytesValue<TDestType>{dstEmail}, t.DestType);
    l.value("DestLocal",                 TextValue{},      t.DestLocal);
    l.value("DestFTP_Address",           TextValue{},      ftp.Address);
    l.value("DestFTP_Folder",            TextValue{},      ftp.Folder);
    l.value("DestFTP_Port",              kKeepInt,         ftp.Port);
    l.value("DestFTP_Login",             TextValue{},      ftp.Login);
    l.value("DestFTP_Password",          SecretValue{},    ftp.Password);
    l.value("DestFTP_PassiveMode",       FlagValue{false}, ftp.PassiveMode);
    l.value("DestFTP_ProxyUse",          FlagValue{false}, ftp.ProxyUse);
    l.value("DestFTP_ProxyAddress",      TextValue{},      ftp.ProxyAddress);
    l.value("DestFTP_ProxyPort",         kKeepInt,         ftp.ProxyPort);
    l.value("DestFTP_ProxyAuthUse",      FlagValue{false}, ftp.ProxyAuthUse);
    l.value("DestFTP_ProxyAuthLogin",    TextValue{},      ftp.ProxyAuthLogin);
    l.value("DestFTP_ProxyAuthPassword", SecretValue{},    ftp.ProxyAuthPassword);
    l.value("DestFTP_ReconnectRetries",  kKeepInt,         ftp.ReconnectRetries);
    l.value("DestFTP_PauseBeforeRetry",  kKeepInt,         ftp.PauseBeforeRetry);
    l.value("DestFTP_TimeOut",           kKeepInt,         ftp.TimeOut);

    l.group("\\Filters");
    l.list(TaskList::Filters);

    l.group("\\Options");
    l.value("BackupOverwriteNeverDestination",        FlagValue{false}, t.BackupOverwriteNeverDestination);
    l.value("BackupSynchronizeFileDeletions",         FlagValue{false}, t.BackupSynchronizeFileDeletions);
    l.value("BackupCopyInUseFiles",                   FlagValue{false}, t.BackupCopyInUseFiles);
    l.value("BackupCompareAfterCopy",                 FlagValue{false}, t.BackupCompareAfterCopy);
    l.value("KeepStructureFromRoot",                  FlagValue{false}, t.KeepStructureFromRoot);
    l.value("CopyIfSourceLengthIsZero",               FlagValue{false}, t.CopyIfSourceLengthIsZero);
    l.value("OptionsDontSkipIfDateEqButSrcBiggerDst", FlagValue{false}, t.OptionsDontSkipIfDateEqButSrcBiggerDst);
    l.value("ClearSourceArchiveBit",                  FlagValue{false}, t.ClearSourceArchiveBit);
    l.value("DisableIndexFiles",                      FlagValue{false}, t.DisableIndexFiles);

    l.group("\\ErrorHandling");
    l.value("MaxNumberOfRetries",  IntValue{0},             t.MaxNumberOfRetries);
    l.value("PauseBeforeRetry",    IntValue{0},             t.PauseBeforeRetry);
    l.value("MaxNumberBeforeStop", IntValue{0},             t.MaxNumberBeforeStop);
    l.value("FlagAutoReset",       FlagValue{false},        t.FlagAutoReset);
    l.value("FlagAutoResetValue",  IntValue{0},             t.FlagAutoResetValue);
    l.value("FlagAutoResetUnit",   kFlagAutoResetUnitValue, t.FlagAutoResetUnit);

    l.group("\\Versions");
    l.value("VersionsKeepType",                kVersionsKeepTypeValue, t.VersionsKeepType);
    l.value("VersionsKeepArcFolder",           TextValue{},            t.VersionsKeepArcFolder);
    l.value("VersionsKeepArcFolderKeepStruct", FlagValue{false},       t.VersionsKeepArcFolderKeepStruct);
    l.value("VersionsKeepFilesNum",            IntValue{0},            t.VersionsKeepFilesNum);

    l.group("\\Obsolete");
    l.value("DeleteKind",              kDeleteKindValue, t.DeleteKind);
    l.value("ArchiveFolder",           TextValue{},      t.ArchiveFolder);
    l.value("DeleteEmptyFolders",      FlagValue{false}, t.DeleteEmptyFolders);
    l.value("ArchiveFolderKeepStruct", FlagValue{false}, t.ArchiveFolderKeepStruct);
    l.value("KeepDeletedFilesNum",     IntValue{0},      t.KeepDeletedFilesNum);

    // FoldersMonitor must already point to an object when a save or load starts, since it is
    // dereferenced here without a test. A load changes the monitor's settings in place;
    // UpdateFoldersMonitor is called once the whole layout has been read.
    TTaskFoldersMonitor& monitor = *t.FoldersMonitor;
    l.group("\\AutoRun\\FolderMonitor");
    l.value("Use",               FlagValue{false}, monitor.Use);
    l.value("MonitorFileName",   FlagValue{false}, monitor.MonitorFileName);
    l.value("MonitorFolderName", FlagValue{false}, monitor.MonitorFolderName);
    l.value("MonitorAttributes", FlagValue{false}, monitor.MonitorAttributes);
    l.value("MonitorSize",       FlagValue{false}, monitor.MonitorSize);
    l.value("MonitorLastWrite",  FlagValue{false}, monitor.MonitorLastWrite);
    l.value("MonitorSecurity",   FlagValue{false}, monitor.MonitorSecurity);
    l.value("DoWait",            FlagValue{false}, monitor.DoWait);
    l.value("WaitSeconds",       IntValue{0},      monitor.WaitSeconds);

    l.group("\\AutoRun\\Schedule");
    // Stands before the list on purpose: the saver does not reopen the group's key after writing a
    // list, so a group's plain values belong ahead of its list call.
    l.value("ScheduleSkipMissed", FlagValue{false}, t.ScheduleSkipMissed);
    l.list(TaskList::Schedule);

    l.group("\\AutoRun\\SmartDetect");
    l.value("SmartDetectUse",          FlagValue{false}, t.SmartDetectUse);
    l.value("SmartDetectDriveLetter",  TextValue{},      t.SmartDetectDriveLetter);
    l.value("SmartDetectVolumeInfo",   TextValue{},      t.SmartDetectVolumeInfo);
    l.value("SmartDetectSerialNumber", TextValue{},      t.SmartDetectSerialNumber);
    l.value("SmartDetectNoMediaNoRun", FlagValue{false}, t.SmartDetectNoMediaNoRun);

    l.group("\\AutoRun\\HotKey");
    l.value("HotKey",             BytesValue<std::uint16_t>{0xFFFF}, t.HotKey);
    l.value("HotKeyBringToFront", FlagValue{false},                  t.HotKeyBringToFront);

    l.group("\\RunPrograms");
    // The name UseDefault recurs in ten groups and is told apart only by the key that is open. It
    // loads as true in each of them, so a task stored without the group uses the defaults, while
    // the other flags in these rows load as false, apart from the disk-span dialogs.
    l.value("UseDefault",        FlagValue{true},  t.RunProgramsUseDefault);
    l.value("Before",            FlagValue{false}, t.Before);
    l.value("BeforeProgramName", TextValue{},      t.BeforeProgramName);
    l.value("BeforeWaitProgram", FlagValue{false}, t.BeforeWaitProgram);
    l.value("After",             FlagValue{false}, t.After);
    l.value("AfterProgramName",  TextValue{},      t.AfterProgramName);
    l.value("AfterWaitProgram",  FlagValue{false}, t.AfterWaitProgram);

    l.group("\\Dial");
    l.value("UseDefault",      FlagValue{true},  t.DialUseDefault);
    l.value("DialEntry",       TextValue{},      t.DialEntry);
    l.value("DisconnectAfter", FlagValue{false}, t.DisconnectAfter);

    l.group("\\HardwareProfile");
    l.value("UseDefault", FlagValue{true}, t.HardwareProfileUseDefault);
    l.value("SkipList",   TextValue{},     t.SkipList);

    l.group("\\Bandwidth");
    l.value("UseDefault",  FlagValue{true},    t.BandwidthUseDefault);
    l.value("Use",         FlagValue{false},   t.BandwidthUse);
    l.value("Value",       IntValue{0},        t.BandwidthValue);
    l.value("MeasureKind", kMeasureKindValue,  t.BandwidthMeasureKind);

    l.group("\\Protection");
    l.value("UseDefault", FlagValue{true}, t.ProtectionUseDefault);
    l.value("Password",   HashValue{},     t.ProtectionPassword);
    l.value("Reminder",   TextValue{},     t.ProtectionReminder);

    l.group("\\Log");
    l.value("UseDefault",      FlagValue{true},  t.LogUseDefault);
    l.value("Enabled",         FlagValue{false}, t.LogEnabled);
    l.value("FileName",        TextValue{},      t.LogFileName);
    l.value("MaxSize",         IntValue{0},      t.LogMaxSize);
    l.value("IncludeSummary",  FlagValue{false}, t.LogIncludeSummary);
    l.value("IncludeFiles",    FlagValue{false}, t.LogIncludeFiles);
    l.value("IncludeSkipping", FlagValue{false}, t.LogIncludeSkipping);
    l.value("IncludeWarnings", FlagValue{false}, t.LogIncludeWarnings);
    l.value("IncludeErrors",   FlagValue{false}, t.LogIncludeErrors);
    l.value("IncludeFtp",      FlagValue{false}, t.LogIncludeFtp);
    l.value("IncludeConsole",  FlagValue{false}, t.LogIncludeConsole);

    // "ScheduledStartDialog" ... "SilentFinishEmailSendLog": run mode, event
    // and field; only the disk-span dialogs load as set.
    l.group("\\EventAlerts");
    l.value("UseDefault", FlagValue{true}, t.EventAlertsUseDefault);
// Builds the stored name, the kind and the field from the same identifiers. Scheduled, Start and
// Dialog, for instance, give the name "ScheduledStartDialog" and the field
// ScheduledAlerts[TAlertEvent::Start].Dialog, and Kind is joined to "alert" to choose alertFlag or
// alertText. Renaming a mode, an event or a field therefore also renames the stored value.
#define FW_TASK_ALERT_ROW(Mode, Event, Field, Kind)                         \
    l.value(#Mode #Event #Field, alert##Kind<TAlertField::Field>(TAlertEvent::Event), \
            t.Mode##Alerts[TAlertEvent::Event].Field);
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_ROW, Scheduled)
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_ROW, Manual)
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_ROW, Silent)
#undef FW_TASK_ALERT_ROW

    l.group("\\Performance");
    l.value("UseDefault",     FlagValue{true},                  t.PerformanceUseDefault);
    l.value("CpuPerformance", BytesValue<std::uint8_t>{0xFF},   t.CpuPerformance);

    l.group("\\PowerManagement");
    l.value("UseDefault",           FlagValue{true},  t.PowerManagementUseDefault);
    l.value("DontStartOnBatteries", FlagValue{false}, t.DontStartOnBatteries);
    l.value("WakeToRun",            FlagValue{false}, t.WakeToRun);
    l.value("BatteryMode",          TextValue{},      t.BatteryMode);

    // This is the one group a load opens for writing, so loading a task can change the registry.
    // The saver ignores the argument, because it creates missing keys in any case.
    l.group("\\EmailSettings", GroupOpen::CreateOnLoad);
    l.value("UseDefault",             FlagValue{true},  t.EmailSettingsUseDefault);
    l.value("SmtpServer",             TextValue{},      t.SmtpServer);
    l.value("SmtpServerPort",         IntValue{0},      t.SmtpServerPort);
    l.value("SmtpServerAuthUse",      FlagValue{false}, t.SmtpServerAuthUse);
    l.value("SmtpServerAuthUser",     TextValue{},      t.SmtpServerAuthUser);
    l.value("SmtpServerAuthPassword", SecretValue{},    t.SmtpServerAuthPassword);
    l.value("To",                     TextValue{},      t.EmailTo);
    l.value("From",                   TextValue{},      t.EmailFrom);
    l.value("Subject",                TextValue{},      t.EmailSubject);
    // clang-format on
}

// ---- Saving and loading ----

std::string withoutTrailingBackslashes(std::string_view path)
{
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return std::string(path);
}

// Turns a position counted from 0 into a key name counted from 1: index 0 under "...\Filters"
// gives "...\Filters\1".
std::string itemKey(const std::string& listKey, std::size_t index)
{
    return listKey + "\\" + std::to_string(index + 1);
}

// The layout object for saving. A failure does not stop it: the remaining groups and rows are
// still tried, and the result is asked for at the end through complete().
class TaskSaver {
public:
    // The task is not const because saving can replace its protection password by a hash. The
    // secrets are held by reference and must outlive the saver. A null database means the default
    // one is opened; otherwise the saver shares the one passed in.
    TaskSaver(TTask& task, std::string_view keyPath, const SecretProtection& secrets,
              std::shared_ptr<platform::registry::Database> database)
        : task_(task), taskKey_(withoutTrailingBackslashes(keyPath)), secrets_(secrets),
          reg_(database ? std::move(database) : platform::registry::Database::openDefault())
    {
    }
    ~TaskSaver() { reg_.closeKey(); }

    // Must come before the values and lists it covers, since they go to whichever key is open. The
    // task path has lost its trailing backslashes, so adding "\Compress" gives a single separator.
    void group(std::string_view key, GroupOpen = GroupOpen::ReadOnly)
    {
        groupKey_ = taskKey_ + std::string(key);
        if (!reg_.openKey(groupKey_, true)) failed_ = true;
    }

    // Takes the plain kinds. For SecretValue and HashValue the overloads below match equally well,
    // and C++ then prefers a non-template function, so passwords do not reach writeRow through
    // this one.
    template <class Kind, class Field>
    void value(std::string_view name, const Kind& kind, Field& field)
    {
        writeRow(reg_, name, kind, field);
    }
    void value(std::string_view name, SecretValue, std::string& field)
    {
        if (!WriteSecret(reg_, name, field, secrets_.box)) failed_ = true;
    }
    void value(std::string_view name, HashValue, platform::security::ProtectionPassword& field)
    {
        // A plain legacy password is hashed here, in the task as well.
        if (!WriteProtectionPassword(reg_, name, field, secrets_.hashLimits)) failed_ = true;
    }

    // Every subkey of the list goes, whatever its name; then item i is
    // written under its number i + 1.
    void list(TaskList which)
    {
        // Without this a shortened list would grow back: with five items stored and three left,
        // subkeys 4 and 5 would survive and be loaded again. An empty name is skipped because the
        // path built from it would point at the group's key rather than at an item.
        for (const std::string& name : reg_.getKeyNames())
            if (!name.empty() && !reg_.deleteKey(groupKey_ + "\\" + name)) failed_ = true;
        switch (which) {
        case TaskList::SourceFolders:
            for (std::size_t i = 0; i < task_.SourceFolders.Count(); ++i)
                task_.SourceFolders[i].SaveToRegistry(reg_, itemKey(groupKey_, i));
            break;
        case TaskList::Filters:
            for (std::size_t i = 0; i < task_.Filters.Count(); ++i)
                task_.Filters[i].SaveToRegistry(reg_, itemKey(groupKey_, i));
            break;
        case TaskList::Schedule:
            for (std::size_t i = 0; i < task_.Schedule.Count(); ++i)
                task_.Schedule[i].SaveToRegistry(reg_, itemKey(groupKey_, i));
            break;
        }
    }

    // Every key opened and every value written.
    bool complete() const { return !failed_ && reg_.FailedWrites() == 0; }

private:
    TTask& task_;
    std::string taskKey_;
    const SecretProtection& secrets_;
    TSafeRegistry reg_;
    std::string groupKey_;
    // Collects failures to open or delete a key and to write a password. Failed writes counted by
    // the registry object itself are added in complete().
    bool failed_ = false;
};

// The layout object for loading. It reports no errors: the result of opening a key is ignored, and
// what cannot be read is treated as missing, with the default its row gives.
class TaskLoader {
public:
    TaskLoader(TTask& task, std::string_view keyPath, const SecretProtection& secrets)
        : task_(task), taskKey_(withoutTrailingBackslashes(keyPath)), secrets_(secrets)
    {
    }
    ~TaskLoader() { reg_.closeKey(); }

    // A group that cannot be opened leaves no key open, so its values read
    // as missing rather than from the group before.
    void group(std::string_view key, GroupOpen open = GroupOpen::ReadOnly)
    {
        groupKey_ = taskKey_ + std::string(key);
        if (open == GroupOpen::CreateOnLoad)
            reg_.openKey(groupKey_, true);
        else
            reg_.openKeyReadOnly(groupKey_);
    }

    template <class Kind, class Field>
    void value(std::string_view name, const Kind& kind, Field& field)
    {
        readRow(reg_, name, kind, field);
    }
    void value(std::string_view name, SecretValue, std::string& field)
    {
        // The field is assigned whatever the read returns, so a password from before a reload does
        // not stay behind when the stored one is gone.
        field = ReadSecretDef(reg_, name, "", secrets_.box);
    }
    void value(std::string_view name, HashValue, platform::security::ProtectionPassword& field)
    {
        // No hashing limits are needed here, because a load does not hash: an old plain password
        // is turned into a hash by the next save.
        field = ReadProtectionPassword(reg_, name);
    }

    // The numbered items that exist, in numeric order.
    void list(TaskList which)
    {
        // The names must be collected while the group's key is still open, before the items open
        // their own. Each list is then cleared even if no names were found, so a reload replaces
        // the old items instead of adding to them. Gaps do no harm: subkeys 1 and 3 become items 0
        // and 1, and the next save numbers them 1 and 2.
        const std::vector<std::string> names = NumberedSubKeyNames(reg_);
        switch (which) {
        case TaskList::SourceFolders:
            task_.SourceFolders.Clear();
            for (const std::string& name : names)
                task_.SourceFolders.Add(TSourceFolder{}).LoadFromRegistry(reg_, groupKey_ + "\\" + name);
            break;
        case TaskList::Filters:
            task_.Filters.Clear();
            for (const std::string& name : names) task_.Filters.Add().LoadFromRegistry(reg_, groupKey_ + "\\" + name);
            break;
        case TaskList::Schedule:
            task_.Schedule.Clear();
            for (const std::string& name : names) task_.Schedule.Add().LoadFromRegistry(reg_, groupKey_ + "\\" + name);
            break;
        }
        // The items opened their own keys; the rest of the group reads from it again.
        reg_.openKeyReadOnly(groupKey_);
    }

private:
    TTask& task_;
    std::string taskKey_;
    const SecretProtection& secrets_;
    TSafeRegistry reg_;
    std::string groupKey_;
};

}  // namespace

// Lists the subkeys of the open key whose names are plain decimal numbers, ordered by value, so
// "2" comes before "10". The names are returned as stored, leading zeros included, because callers
// build key paths from them.
std::vector<std::string> NumberedSubKeyNames(const TSafeRegistry& reg)
{
    std::vector<std::pair<std::uint32_t, std::string>> numbered;
    for (std::string& name : reg.getKeyNames()) {
        std::uint32_t number = 0;
        const char* end = name.data() + name.size();
        // from_chars stops at the first character that is not a digit and would accept "12abc" as
        // 12, so the whole name is checked first. A number above 4294967295 does not fit, gives an
        // error and is left out.
        const bool digitsOnly = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (digitsOnly && std::from_chars(name.data(), end, number).ec == std::errc())
            numbered.emplace_back(number, std::move(name));
    }
    // Pairs compare by number first and then by text, so "01" and "1" are both kept, in that
    // order.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    names.reserve(numbered.size());
    for (auto& entry : numbered) names.push_back(std::move(entry.second));
    return names;
}

// Returns the last part of a key path: "Tasks\abc\" gives "abc", and a path without a backslash is
// returned whole. The result is a view into the caller's text, so copy it if it must live longer.
std::string_view KeyPathName(std::string_view keyPath)
{
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    const std::size_t slash = keyPath.rfind('\\');
    return slash == std::string_view::npos ? keyPath : keyPath.substr(slash + 1);
}

// ---- TTask ----

bool TTask::SaveToRegistry(std::string_view keyPath)
{
    return SaveToRegistry(keyPath, SecretProtection::forCurrentUser());
}

// Returns true only if the keys were opened, the old list items deleted and the values written.
// After false, part of the task may already be stored, since the save goes on past a failure.
bool TTask::SaveToRegistry(std::string_view keyPath, const SecretProtection& secrets,
                           std::shared_ptr<platform::registry::Database> database)
{
    TaskSaver saver(*this, keyPath, secrets, std::move(database));
    describeTask(*this, saver);
    return saver.complete();
}

void TTask::LoadFromRegistry(std::string_view keyPath)
{
    LoadFromRegistry(keyPath, SecretProtection::forCurrentUser());
}

// Replaces the task's settings by the stored ones, at once or, while a run holds the task, later.
// A caller therefore cannot rely on the new values being there on return.
void TTask::LoadFromRegistry(std::string_view keyPath, const SecretProtection& secrets)
{
    // The worker reads these fields and caches until its end.
    if (HeldByRun()) {
        // The path and the secrets are copied because the caller's may be gone when this runs; the
        // task is captured by address. A second request replaces the first, so the last one wins.
        // The key is checked again because the task may have been deleted meanwhile: loading it
        // then would fill the fields with defaults and, through \EmailSettings, create the key
        // anew.
        pendingLoad_ = [this, key = std::string(keyPath), secrets] {
            if (TSafeRegistry().keyExists(key)) LoadFromRegistry(key, secrets);
        };
        return;
    }
    // A load done now makes one still waiting out of date, so that one is dropped.
    pendingLoad_ = nullptr;
    {
        // The inner block ends the loader, and so closes its key, before the steps below work on
        // the loaded task.
        TaskLoader loader(*this, keyPath, secrets);
        describeTask(*this, loader);
    }
    // Without a stored identifier the next save would write into the parent
    // key; the key's own name is the task's identifier.
    if (ID.empty()) ID = std::string(KeyPathName(keyPath));
    // These two come last so that they start from the new settings and not from those being
    // replaced.
    ResetExpandedPaths();
    UpdateFoldersMonitor();
}

// Carries out a load that was put aside during a run. It has to be called once the run has let go
// of the task; if called too early it does nothing and the load keeps waiting.
void TTask::ApplyPendingLoad()
{
    if (!pendingLoad_ || HeldByRun()) return;
    // The function is moved out before it is called because LoadFromRegistry clears pendingLoad_.
    // Called in place, it would be destroyed while running, together with the key text it is
    // loading from. An exchange also leaves the member free to take a new request.
    const std::function<void()> load = std::exchange(pendingLoad_, nullptr);
    load();
}
