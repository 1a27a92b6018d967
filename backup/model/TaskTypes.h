#pragma once

// One backup, synchronise or move task: every setting the user gives it, its
// run-time state, and the operations that turn its settings into the paths,
// names and captions the runner and the main window use.
//
// Threads: every field is written on the main thread. While a run lasts its
// worker reads the task through the getters; before the worker starts, the
// main thread pins the settings snapshot of the run (PinSettings) and fills
// every expanded-path cache (FillExpandedPaths), so the worker only reads.
// A getter whose cache is still empty when a worker asks computes the value
// without storing it. While a run holds the task (`Running` or `Thread`),
// nothing changes its settings or caches in place: a load waits for the
// run's end and the caches stay as the run's start filled them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/ExpandedPath.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskRunnerLinks.h"
#include "backup/model/TaskTimer.h"
#include "backup/model/TaskTypesFilters.h"
#include "backup/model/TaskTypesFoldersMonitor.h"
#include "backup/model/TaskTypesScheduler.h"
#include "backup/model/TaskTypesSourceFolders.h"
#include "platform/core/DateTime.h"
#include "platform/security/ProtectionPassword.h"

enum TTaskAction : std::uint8_t { taBackup, taSynchronize, taMove };
enum TDestType : std::uint8_t { dstLocal, dstFtp, dstCdDvd, dstEmail };
enum TVersionsKeepType : std::uint8_t { vkNone, vkSameFolder, vkArcFolder };
enum TDeleteKind : std::uint8_t { adkLeave, adkDelete, adkDeleteRecycle, adkMoveSameFolder, adkMoveArcFolder };
enum TFlagAutoResetUnit : std::uint8_t { ertuSeconds, ertuMinutes, ertuHours, ertuDays };
enum TBandwidthMeasureKind : std::uint8_t { bmkKBits, bmkMBits };
// Which alert set applies to a run; derived, never stored.
enum TRunMode : std::uint8_t { rmScheduled, rmManual, rmSilent };

// ---- Alert settings ----

enum class TAlertEvent : std::uint8_t { Start, File, DiskSpan, Error, Warning, Finish };
enum class TAlertField : std::uint8_t { Dialog, Balloon, Sound, SoundFile, EmailUse, Email, EmailSendLog };

inline constexpr std::size_t kAlertEventCount = 6;
inline constexpr std::size_t kRunModeCount = 3;

// The alert settings of one event. Not every event uses every field: the
// slot table below says which ones exist.
namespace platform::registry {
class Database;
}

struct TEventAlert {
    bool Dialog = false;
    bool Balloon = false;
    bool Sound = false;
    std::string SoundFile;
    bool EmailUse = false;
    std::string Email;
    bool EmailSendLog = false;

    bool operator==(const TEventAlert&) const = default;
};

// The alert settings of one run mode, indexed by event.
struct TEventAlertsRec {
    std::array<TEventAlert, kAlertEventCount> Events;

    TEventAlert& operator[](TAlertEvent e) { return Events[static_cast<std::size_t>(e)]; }
    const TEventAlert& operator[](TAlertEvent e) const { return Events[static_cast<std::size_t>(e)]; }
    bool operator==(const TEventAlertsRec&) const = default;
};

// The one list of alert slots: every (event, field) pair that exists, in
// stored order, with the kind of its value (Flag or Text). The getters, the
// task's value names ("ScheduledStartDialog") and the defaults' value names
// ("EventsScheduledStartDialog") are all generated from it.
// clang-format off
#define FW_EVENT_ALERT_SLOTS(X, Mode) \
    X(Mode, Start,    Dialog,    Flag) X(Mode, Start,    Balloon, Flag) X(Mode, Start,    Sound, Flag) \
    X(Mode, Start,    SoundFile, Text) X(Mode, Start,    EmailUse, Flag) X(Mode, Start,    Email, Text) \
    X(Mode, File,     Dialog,    Flag) X(Mode, File,     Balloon, Flag) X(Mode, File,     Sound, Flag) \
    X(Mode, File,     SoundFile, Text) \
    X(Mode, DiskSpan, Dialog,    Flag) X(Mode, DiskSpan, Balloon, Flag) X(Mode, DiskSpan, Sound, Flag) \
    X(Mode, DiskSpan, SoundFile, Text) X(Mode, DiskSpan, EmailUse, Flag) X(Mode, DiskSpan, Email, Text) \
    X(Mode, Error,    Dialog,    Flag) X(Mode, Error,    Balloon, Flag) X(Mode, Error,    Sound, Flag) \
    X(Mode, Error,    SoundFile, Text) X(Mode, Error,    EmailUse, Flag) X(Mode, Error,    Email, Text) \
    X(Mode, Warning,  Dialog,    Flag) X(Mode, Warning,  Balloon, Flag) X(Mode, Warning,  Sound, Flag) \
    X(Mode, Warning,  SoundFile, Text) X(Mode, Warning,  EmailUse, Flag) X(Mode, Warning,  Email, Text) \
    X(Mode, Finish,   Dialog,    Flag) X(Mode, Finish,   Balloon, Flag) X(Mode, Finish,   Sound, Flag) \
    X(Mode, Finish,   SoundFile, Text) X(Mode, Finish,   EmailUse, Flag) X(Mode, Finish,   Email, Text) \
    X(Mode, Finish,   EmailSendLog, Flag)
// clang-format on

#define FW_ALERT_TYPE_Flag bool
#define FW_ALERT_TYPE_Text std::string

struct TAlertSlot {
    TAlertEvent event;
    TAlertField field;
};

#define FW_ALERT_SLOT_ROW(Mode, Event, Field, Kind) TAlertSlot{TAlertEvent::Event, TAlertField::Field},
inline constexpr TAlertSlot kAlertSlots[] = {FW_EVENT_ALERT_SLOTS(FW_ALERT_SLOT_ROW, _)};
#undef FW_ALERT_SLOT_ROW
inline constexpr std::size_t kAlertSlotCount = std::size(kAlertSlots);  // 35 per run mode

// The position of a pair in kAlertSlots; -1 for a pair that does not exist
// (the file event has no e-mail, only the finish event sends the log).
int AlertSlotIndex(TAlertEvent event, TAlertField field);
bool IsTextAlertField(TAlertField field);
// The member of TEventAlert that holds a field: the flag member for a flag
// field, the text member for a text field, null for the other kind.
bool TEventAlert::*AlertFlagMember(TAlertField field);
std::string TEventAlert::*AlertTextMember(TAlertField field);

std::string_view RunModeName(TRunMode mode);  // "Scheduled", "Manual", "Silent"
std::string_view AlertEventName(TAlertEvent event);
std::string_view AlertFieldName(TAlertField field);
// "ScheduledStartDialog": the value under a task's "\EventAlerts" key.
std::string AlertValueName(TRunMode mode, TAlertEvent event, TAlertField field);
// "EventsScheduledStartDialog": the program default of that value.
std::string AlertDefaultValueName(TRunMode mode, TAlertEvent event, TAlertField field);

// The program defaults of the alerts (TGlobalSettings::Events<Mode><Event><Field>),
// reached through the slot table: the member of a flag or text slot (null for
// the other kind or a pair that does not exist), and one run mode's values as
// a record, read and written whole.
bool TGlobalSettings::*DefaultAlertFlagMember(TRunMode mode, TAlertEvent event, TAlertField field);
std::string TGlobalSettings::*DefaultAlertTextMember(TRunMode mode, TAlertEvent event, TAlertField field);
TEventAlertsRec DefaultAlerts(const TGlobalSettings& settings, TRunMode mode);
void SetDefaultAlerts(TGlobalSettings& settings, TRunMode mode, const TEventAlertsRec& alerts);

// ---- FTP destination ----

struct TFtpServerConnection {
    std::string Address;  // [ftp://][user[:password]@]host[:port][/folder]
    std::string Folder;   // may hold task variables
    TExpandedPath FolderExpanded;
    std::int32_t Port = 21;  // 0: the port of Address
    std::string Login;
    std::string Password;
    bool PassiveMode = false;
    bool ProxyUse = false;
    std::string ProxyAddress;
    std::int32_t ProxyPort = 21;
    bool ProxyAuthUse = false;
    std::string ProxyAuthLogin;
    std::string ProxyAuthPassword;
    std::int32_t ReconnectRetries = 1000;
    std::int32_t PauseBeforeRetry = 60;  // seconds
    std::int32_t TimeOut = 60;
};

inline constexpr std::int32_t kDefaultFtpPort = 21;
inline constexpr std::string_view kNotApplicable = "n/a";
inline constexpr std::string_view kTaskIdCharacters = "1234567890ABCDEF";
inline constexpr std::size_t kTaskIdLength = 21;

// ---- The task ----

class TTask {
public:
    TTask();
    // A new task created at that time.
    explicit TTask(platform::TDateTime created);
    ~TTask();
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // Run-time state, never stored.
    std::atomic<bool> Running{false};
    std::atomic<bool> ManualRun{false};
    bool Editing = false;               // the task dialog is open on the task
    TaskThreadView* Thread = nullptr;   // the current run's worker; not owned
    std::unique_ptr<TTaskTimer> Timer;  // delayed starts
    // The shut-down limit has a timer of its own, so that a delayed start
    // armed during a shut-down run cannot replace it.
    std::unique_ptr<TTaskTimer> ShutdownTimer;
    std::unique_ptr<TTaskTimer> MediaTimer;  // the short wait after a volume arrives
    // Run once the run has ended and its worker is gone (main thread). The
    // handler may destroy the task.
    std::function<void()> OnRunEnded;
    bool ErrorFlag = false;             // the last start failed validation
    platform::TDateTime ErrorTime = 0;  // when ErrorFlag was set; 0 = none
    // The run time a schedule item was due at when it last started the task;
    // interval items count their next run from it, not from the poll that
    // noticed it. 0 = none.
    platform::TDateTime ScheduledRun = 0;
    // When the task dialog last saved the schedule; a run time before it was
    // never missed. 0 = not in this session.
    platform::TDateTime ScheduleSavedAt = 0;

    // \ExtendedData
    std::string BelongToGroup;
    std::string SourceVolLabel;
    std::string SourceSerialNum;
    std::string DestinationVolLabel;
    std::string DestinationSerialNum;
    platform::TDateTime Created = 0;
    platform::TDateTime LastRun = 0;  // 0 = never

    std::unique_ptr<TaskLogSink> Logger;

    std::string Name;
    std::string ID;
    TTaskAction TaskAction = taBackup;
    std::string AuthUser;
    std::string AuthPassword;

    TSourceFoldersList SourceFolders;

    // \Destination
    TDestType DestType = dstLocal;
    std::string DestLocal;  // may hold task variables
    TExpandedPath DestLocalExpanded;
    TFtpServerConnection FtpServer;

    TTaskFiltersList Filters;

    // \Compress
    bool CompressUse = false;
    std::string CompressType = "BUILTIN";
    bool CompressSeparate = false;
    std::string CompressFilename;
    TExpandedPath CompressFilenameExpanded;
    std::string CompressPassword;
    std::int32_t CompressLevel = 7;

    // \Encrypt
    bool CryptUse = false;
    std::string CryptType = "RC4 (128 Bit)";
    std::string CryptPassword;

    // \Versions
    TVersionsKeepType VersionsKeepType = vkNone;
    std::string VersionsKeepArcFolder = "%destination%File Versions Archive";
    TExpandedPath VersionsKeepArcFolderExpanded;
    bool VersionsKeepArcFolderKeepStruct = false;
    std::int32_t VersionsKeepFilesNum = 0;

    // \Obsolete
    TDeleteKind DeleteKind = adkLeave;
    std::string ArchiveFolder = "%destination%Deleted Files Archive";
    TExpandedPath ArchiveFolderExpanded;
    bool DeleteEmptyFolders = true;
    bool ArchiveFolderKeepStruct = false;
    std::int32_t KeepDeletedFilesNum = 0;

    // \Options
    bool BackupOverwriteNeverDestination = false;
    bool BackupSynchronizeFileDeletions = false;
    bool BackupCopyInUseFiles = false;
    bool BackupCompareAfterCopy = false;
    bool KeepStructureFromRoot = false;
    bool CopyIfSourceLengthIsZero = false;
    bool OptionsDontSkipIfDateEqButSrcBiggerDst = true;
    bool ClearSourceArchiveBit = false;
    bool DisableIndexFiles = false;

    // \ErrorHandling
    std::int32_t MaxNumberOfRetries = 5;
    std::int32_t PauseBeforeRetry = 1;
    std::int32_t MaxNumberBeforeStop = 99;
    bool FlagAutoReset = true;
    std::int32_t FlagAutoResetValue = 1;
    TFlagAutoResetUnit FlagAutoResetUnit = ertuHours;

    TTaskScheduleList Schedule;
    bool ScheduleSkipMissed = true;  // \AutoRun\Schedule

    // \AutoRun\SmartDetect
    bool SmartDetectUse = false;
    std::string SmartDetectDriveLetter;
    std::string SmartDetectVolumeInfo;
    std::string SmartDetectSerialNumber;
    bool SmartDetectNoMediaNoRun = false;

    std::unique_ptr<TTaskFoldersMonitor> FoldersMonitor;

    // \AutoRun\HotKey: key code in the low byte, Shift 0x2000, Ctrl 0x4000, Alt 0x8000.
    std::uint16_t HotKey = 0;
    bool HotKeyBringToFront = false;

    // \RunPrograms
    bool RunProgramsUseDefault = true;
    bool Before = false;
    std::string BeforeProgramName;
    bool BeforeWaitProgram = true;
    bool After = false;
    std::string AfterProgramName;
    bool AfterWaitProgram = true;

    // \Dial
    bool DialUseDefault = true;
    std::string DialEntry;
    bool DisconnectAfter = true;

    // \HardwareProfile
    bool HardwareProfileUseDefault = true;
    std::string SkipList;

    // \Bandwidth
    bool BandwidthUseDefault = true;
    bool BandwidthUse = false;
    std::int32_t BandwidthValue = 1;
    TBandwidthMeasureKind BandwidthMeasureKind = bmkMBits;

    // \Protection: kept as a salted hash, only ever compared.
    bool ProtectionUseDefault = true;
    platform::security::ProtectionPassword ProtectionPassword;
    std::string ProtectionReminder;

    // \Log
    bool LogUseDefault = true;
    bool LogEnabled = true;
    std::string LogFileName = "Vellumkeep.log";
    std::int32_t LogMaxSize = 0;  // KB
    bool LogIncludeSummary = true;
    bool LogIncludeFiles = true;
    bool LogIncludeSkipping = true;
    bool LogIncludeWarnings = true;
    bool LogIncludeErrors = true;
    bool LogIncludeFtp = true;
    bool LogIncludeConsole = true;

    // \EventAlerts
    bool EventAlertsUseDefault = true;
    TEventAlertsRec ScheduledAlerts;
    TEventAlertsRec ManualAlerts;
    TEventAlertsRec SilentAlerts;

    // \Performance
    bool PerformanceUseDefault = true;
    std::uint8_t CpuPerformance = 2;

    // \PowerManagement
    bool PowerManagementUseDefault = true;
    bool DontStartOnBatteries = false;
    bool WakeToRun = false;
    std::string BatteryMode = "C";

    // \EmailSettings
    bool EmailSettingsUseDefault = true;
    std::string SmtpServer;
    std::int32_t SmtpServerPort = 25;
    bool SmtpServerAuthUse = false;
    std::string SmtpServerAuthUser;
    std::string SmtpServerAuthPassword;
    std::string EmailTo;
    std::string EmailFrom;
    std::string EmailSubject = "Automatic Backup Notification";

    // ---- Identity ----

    // A new identifier: 21 characters drawn from "1234567890ABCDEF".
    void GenerateID();
    std::string GetIndexFileName() const;  // ID + ".idx"
    // Beside the index file: what a synchronise run recorded since it was saved.
    std::string GetIndexJournalName() const;  // ID + ".idx.journal"
    std::string GetIndexLockName() const;     // ID + ".idx.lock"

    // ---- Registry (TaskTypesRegistry.cpp) ----

    // Writes the whole task under the key (an absolute path), making keys as
    // needed; the numbered lists are rewritten whole. Passwords are stored
    // protected, and a plain protection password is hashed in the task too.
    // A failed write is skipped and the rest written; false when any key or
    // value could not be written. A database that cannot be written throws
    // DatabaseError.
    bool SaveToRegistry(std::string_view keyPath);
    // Into another database than the user's (none: the user's).
    bool SaveToRegistry(std::string_view keyPath, const SecretProtection& secrets,
                        std::shared_ptr<platform::registry::Database> database = nullptr);
    // Reads the whole task from the key into this one; what is missing takes
    // its load default or keeps the task's value, as the layout says. Then
    // rebuilds the folder watches. On a task that a run holds, the load waits
    // for the run's end (the latest load wins; see ApplyPendingLoad).
    void LoadFromRegistry(std::string_view keyPath);
    void LoadFromRegistry(std::string_view keyPath, const SecretProtection& secrets);
    // Main thread, from the run's end handler once `Running` and `Thread` are
    // cleared: carries out a load that waited. The key is read then; a key
    // that no longer exists leaves the task as it is.
    void ApplyPendingLoad();
    bool HasPendingLoad() const { return static_cast<bool>(pendingLoad_); }

    // ---- Settings of the run ----

    // The program defaults that the "use default" getters read: the pinned
    // snapshot while a run holds one, else the current one.
    std::shared_ptr<const TGlobalSettings> Settings() const;
    void PinSettings(std::shared_ptr<const TGlobalSettings> snapshot);
    void UnpinSettings();

    // ---- Source folders and paths ----

    int GetSourceFoldersCount() const;
    // Expanded, ending in "/"; empty for an index out of range.
    std::string GetSourceFolder(int index) const;
    bool GetSourceIncludeSubfolders(int index) const;
    // The first source folder that is the path or one of its parent folders,
    // comparing whole path components exactly; -1 for none.
    int FindSourceFolderIndex(std::string_view path) const;
    // Destination folder for the files of a source folder; -1 gives the root.
    std::string GetDestinationFolder(int index) const;
    std::string GetFtpDestinationFolder(int index) const;
    std::string SourceToDestination(std::string_view path) const;
    std::string DestinationToSource(std::string_view path) const;
    std::string SourceToFtpDestination(std::string_view path) const;
    std::string RebaseOnFtpDestination(std::string_view path) const;

    std::string GetCompressFilename() const;
    std::string GetArchiveFileName() const;
    std::string GetEncryptedArchiveFileName() const;
    std::string AddProcessingExtension(std::string_view name) const;
    std::string GetVersionsArchiveFolder() const;  // or "n/a"
    std::string GetObsoleteArchiveFolder() const;  // or "n/a"

    // Rebuilds the folder-change watches from the monitor's switches and the
    // task's folders; after a load and after the user accepts an edit.
    void UpdateFoldersMonitor();

    // Empties every expanded-path cache, so that date variables are taken
    // afresh for the next run. Nothing while a run holds the task: its worker
    // reads them.
    void ResetExpandedPaths();
    // Fills every cache; main thread, before a worker reads the task.
    void FillExpandedPaths();

    std::string GetFtpHost() const;
    std::string GetFtpFolder() const;
    std::string GetFtpLogin() const;
    std::string GetFtpPassword() const;
    // Port, else the port of Address, else 21.
    std::int32_t GetFtpPort() const;

    // ---- What the task does ----

    bool CanCompress() const;
    bool CanEncrypt() const;
    bool IsCompressed() const;
    bool IsEncrypted() const;
    bool CanKeepVersions() const;
    bool CanProcessObsolete() const;
    std::string GetCompressorExtension() const;
    std::string GetEncryptorExtension() const;

    const std::string& GetCompressType() const { return CompressType; }
    bool GetCompressSeparate() const { return CompressSeparate; }
    const std::string& GetCompressPassword() const { return CompressPassword; }
    std::int32_t GetCompressLevel() const { return CompressLevel; }
    const std::string& GetCryptType() const { return CryptType; }
    const std::string& GetCryptPassword() const { return CryptPassword; }
    std::uint16_t GetHotKey() const { return HotKey; }
    void SetHotKey(std::uint16_t shortcut) { HotKey = shortcut; }
    bool GetHotKeyBringToFront() const { return HotKeyBringToFront; }
    void SetHotKeyBringToFront(bool value) { HotKeyBringToFront = value; }

    // ---- Settings with program defaults ----

    bool GetRunBefore() const;
    std::string GetBeforeProgramName() const;
    bool GetBeforeWaitProgram() const;
    bool GetRunAfter() const;
    std::string GetAfterProgramName() const;
    bool GetAfterWaitProgram() const;
    std::string GetDialEntry() const;
    std::string GetHardwareProfileSkipList() const;
    bool GetBandwidthUse() const;
    std::int32_t GetBandwidthValue() const;
    TBandwidthMeasureKind GetBandwidthMeasureKind() const;

    // The protection password that applies (the program's one while the
    // task uses the defaults) is never handed out, only tested.
    bool IsProtected() const;
    bool ProtectionMatches(std::string_view password) const;
    // Sets the task's own password; empty removes it. False when it could
    // not be hashed (the old one stays).
    bool SetProtectionPassword(std::string_view password,
                               const platform::security::PasswordHashLimits& limits =
                                   platform::security::PasswordHashLimits::interactive());
    std::string GetProtectionReminder() const;

    bool GetLogEnabled() const;
    std::string GetLogFileName() const;
    std::int32_t GetLogMaxSize() const;
    bool GetLogIncludeSummary() const;
    bool GetLogIncludeFiles() const;
    bool GetLogIncludeSkipping() const;
    bool GetLogIncludeWarnings() const;
    bool GetLogIncludeErrors() const;
    bool GetLogIncludeFtp() const;
    bool GetLogIncludeConsole() const;

    std::string GetSmtpServer() const;
    std::int32_t GetSmtpServerPort() const;
    bool GetSmtpServerAuthUse() const;
    std::string GetSmtpServerAuthUser() const;
    std::string GetSmtpServerAuthPassword() const;
    std::string GetEmailFrom() const;
    std::string GetEmailSubject() const;

    // The alert set of a run mode, and one alert value of it: the program
    // default while EventAlertsUseDefault is set. A pair that does not exist
    // gives false or an empty text.
    TEventAlertsRec& Alerts(TRunMode mode);
    const TEventAlertsRec& Alerts(TRunMode mode) const;
    bool GetAlertFlag(TRunMode mode, TAlertEvent event, TAlertField field) const;
    std::string GetAlertText(TRunMode mode, TAlertEvent event, TAlertField field) const;

    // GetScheduledStartDialog() ... GetSilentFinishEmailSendLog(): 105 getters.
#define FW_TASK_ALERT_GETTER(Mode, Event, Field, Kind)                          \
    FW_ALERT_TYPE_##Kind Get##Mode##Event##Field() const                        \
    {                                                                           \
        return GetAlert##Kind(rm##Mode, TAlertEvent::Event, TAlertField::Field); \
    }
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_GETTER, Scheduled)
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_GETTER, Manual)
    FW_EVENT_ALERT_SLOTS(FW_TASK_ALERT_GETTER, Silent)
#undef FW_TASK_ALERT_GETTER

    // Silent while the program runs silent, else manual for a manual start.
    TRunMode GetRunMode() const;
    bool GetDiskSpanDialog() const;

    // ---- Captions ----

    std::string GetActionCaption() const;
    std::string GetLastRunCaption() const;
    std::string GetScheduleCaption() const;
    std::string GetNextRunCaption() const;
    std::string GetSourceCaption() const;
    std::string GetDestinationCaption() const;
    int GetStateImageIndex() const;
    std::string GetCurrentOperation() const;
    std::string GetCurrentProgress() const;

    // ---- Start and triggers (TaskTypesRun.cpp); main thread ----

    // Starts a run now unless the task refuses it; `manual` for the user's
    // own starts. Refusals are logged, never thrown.
    void Run(bool manual);
    // A trigger's start: honours the Disable Scheduler switch.
    void RunScheduled();
    // The configuration errors joined by "; "; empty when there is none.
    std::string Validate();
    void Stop();
    void SetSuspended(bool suspend);
    bool IsSuspended() const;
    void ApplyGlobalSuspend();
    void CheckSchedules();
    void CheckSchedules(platform::TDateTime now);

    void RunAtSystemStartup();
    void RunAtProgramStartup();
    void RunAtSystemShutdown();
    bool GetSystemStartupWait(bool& wait, std::int32_t& seconds) const;
    bool GetProgramStartupWait(bool& wait, std::int32_t& seconds) const;
    bool GetSystemShutdownLimit(bool& limit, std::int32_t& seconds) const;

    // A volume arrived: its mount point, label and serial (8 upper-case hex
    // digits; both empty when they cannot be read).
    void MediaArrived(const std::string& driveLetter, const std::string& volumeLabel,
                      const std::string& serialNumber);
    // The check before a run: true when the task wants its volume and none
    // of the mounted ones matches.
    bool MediaMissing() const;
    void FolderChanged();
    void DelayedRunTimer();
    void ShutdownLimitTimer();

    // Stops every trigger of the task: timers and folder watches. For a task
    // that leaves the task list.
    void Disarm();
    // Called by the worker's end handler once the worker is gone.
    void RunEnded();
    // A run reads the task: `Running` is set, or a worker is attached.
    bool HeldByRun() const { return Running || Thread; }
    // A run's threads: the path, in a watched folder or not, is as the run
    // has just left it, so the folder monitor does not take it for a change.
    void NoteOwnChange(const std::string& path) const { FoldersMonitor->OwnChanges().Note(path); }

private:
    std::string destinationRoot() const;
    std::string ftpDestinationRoot() const;
    std::string subPath(int index) const;
    std::string archiveFolder(std::string_view folder) const;

    std::shared_ptr<const TGlobalSettings> pinnedSettings_;
    std::function<void()> pendingLoad_;  // a load that waits for the run's end
};

// The Type column's text of a task of `action`, compressed and encrypted or
// not, and every text that column shows.
std::string ActionCaption(TTaskAction action, bool compressed, bool encrypted);
std::vector<std::string> AllActionCaptions();
// The Next Run texts of a task whose only start has no time of its own (each
// start kind alone, manually, undefined); timed starts show a date and time.
std::vector<std::string> UntimedNextRunCaptions();

// SmartDetect's rule: the last criterion that is set decides, each compared
// exactly; with none set every volume matches. A drive criterion is a mount
// point, compared without a trailing "/".
bool SmartDetectMatches(std::string_view driveCriterion, std::string_view labelCriterion,
                        std::string_view serialCriterion, std::string_view drive, std::string_view label,
                        std::string_view serial);
