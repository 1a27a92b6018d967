/*
 * Holds the program-wide settings as lists that do nothing until a caller supplies a macro X,
 * which is then called once per setting with five arguments: section, name, kind, default and read
 * rule. Code that needs something made for each setting, such as a field, a load or a save, can
 * expand the same rows with its own X, so those uses cannot drift apart. FW_GLOBAL_SETTINGS joins
 * the section lists in order. The alert rows are not written out one by one: smaller macros paste
 * a run mode and an event into the value name.
 */
#pragma once

// The one table of the program-wide settings. Each row gives the section,
// the value name (which is also the field name), the stored kind, the
// default and the read rule:
//   Table  a missing or unreadable value gives the default; a binary value
//          is set to its default first and then overlaid by what is stored
//   Keep   a missing or unreadable value keeps the field's current content
//          (the default is only the field's value at program start)
// Kinds: Bool, Int, Str as the safe registry stores them; Sound a sound file
// name (text, read through SoundFileName); Bin1, Bin2, Bin4 binary values of exactly that many bytes (little-endian; a shorter stored
// value replaces the leading bytes, a longer one is ignored); Secret a
// password the program uses (stored sealed); Hash a password only compared
// (stored hashed).
//
// Rows are in stored order; sections follow each other in load and save order.

// clang-format off

// Alert settings of one run mode and event ("Events" + mode + event + setting).
#define FW_SETTINGS_EVENT_ALERTS(X, Mode, Event, dialog, balloon, sound, soundFile) \
    X(TasksDefaults, Events##Mode##Event##Dialog,    Bool, dialog,    Table) \
    X(TasksDefaults, Events##Mode##Event##Balloon,   Bool, balloon,   Table) \
    X(TasksDefaults, Events##Mode##Event##Sound,     Bool, sound,     Table) \
    X(TasksDefaults, Events##Mode##Event##SoundFile, Sound, soundFile, Table)
// With Manual and Error these rows become EventsManualErrorEmailUse and EventsManualErrorEmail.
// The defaults are fixed here and are not parameters, so changing one changes it for each mode and
// event that has e-mail rows.
#define FW_SETTINGS_EVENT_EMAIL(X, Mode, Event) \
    X(TasksDefaults, Events##Mode##Event##EmailUse,  Bool, false,     Table) \
    X(TasksDefaults, Events##Mode##Event##Email,     Str,  "",        Table)
// Gives six rows for one event, the four alert rows first. Mode and Event pass through this macro
// before the inner ones paste them, and an argument is macro-expanded on that way. They must
// therefore be plain words that no header defines as a macro, or the pasted value name changes.
#define FW_SETTINGS_EVENT(X, Mode, Event, dialog, balloon, sound, soundFile) \
    FW_SETTINGS_EVENT_ALERTS(X, Mode, Event, dialog, balloon, sound, soundFile) \
    FW_SETTINGS_EVENT_EMAIL(X, Mode, Event)
// The file event sends no e-mail; the finish event may attach the log.
#define FW_SETTINGS_FILE_EVENT(X, Mode) \
    FW_SETTINGS_EVENT_ALERTS(X, Mode, File, false, false, false, "")
// Gives seven rows: the six of an ordinary event and one that only Finish has, for example
// EventsSilentFinishEmailSendLog. That last default is true in the three modes, Silent included,
// although EmailUse starts false.
#define FW_SETTINGS_FINISH_EVENT(X, Mode, dialog, balloon, sound, soundFile) \
    FW_SETTINGS_EVENT(X, Mode, Finish, dialog, balloon, sound, soundFile) \
    X(TasksDefaults, Events##Mode##FinishEmailSendLog, Bool, true, Table)

// A row's name is also the name it is stored under, so renaming a row makes the stored value
// unreachable and these Table rows fall back to their defaults. A row added at the end needs a
// backslash on the row before it and none of its own, since the backslashes keep the list one
// macro.
#define FW_SETTINGS_MAIN(X) \
    X(Main, ViewStyle,           Bin1, 3,           Table) \
    X(Main, SortColumn,          Int,  0,           Table) \
    X(Main, SortOrderAZ,         Bool, true,        Table) \
    X(Main, CurrentGroup,        Str,  "All Tasks", Table) \
    X(Main, CurrentProject,      Str,  "",          Table) \
    X(Main, Suspend,             Bool, false,       Table) \
    X(Main, DisableScheduler,    Bool, false,       Table) \
    X(Main, LastTip,             Int,  0,           Table) \
    X(Main, FirstStart,          Bool, true,        Table) \
    X(Main, ViewSizeName,        Int,  130,         Table) \
    X(Main, ViewSizeType,        Int,  90,          Table) \
    X(Main, ViewSizeLastRun,     Int,  120,         Table) \
    X(Main, ViewSizeNextRun,     Int,  120,         Table) \
    X(Main, ViewSizeSource,      Int,  250,         Table) \
    X(Main, ViewSizeDestination, Int,  250,         Table)

// StartupHotKey is the one Keep row here: loading without a stored value leaves the key that the
// field already holds, where a Table row would set it back to 0. It takes exactly two bytes, low
// byte first.
#define FW_SETTINGS_STARTUP(X) \
    X(Startup, StartupRunMinimized,    Bool, false, Table) \
    X(Startup, StartupHideTrayIcon,    Bool, false, Table) \
    X(Startup, StartupShutDownAtClose, Bool, true,  Table) \
    X(Startup, StartupConfirmShutdown, Bool, true,  Table) \
    X(Startup, StartupHotKeyUse,       Bool, false, Table) \
    X(Startup, StartupHotKey,          Bin2, 0,     Keep) \
    X(Startup, StartupShowSplash,      Bool, true,  Table)

// A switch and the value it governs are separate rows, as with SchedulePauseUse and
// SchedulePauseMin, so the number or the folder text is stored whatever the switch says. The rows
// carry no range for their numbers.
#define FW_SETTINGS_PERFORMANCE(X) \
    X(Performance, DisallowSimultaneousBackup, Bool, false, Table) \
    X(Performance, SchedulePauseUse,           Bool, true,  Table) \
    X(Performance, SchedulePauseMin,           Int,  5,     Table) \
    X(Performance, TempDirDefault,             Bool, true,  Table) \
    X(Performance, TempDirCustom,              Str,  "",    Table)

// The colours are four-byte values with unsigned defaults, because 0xFF000005 does not fit a
// signed 32-bit number. A short stored value overlays the default from its low end: for
// LogSummaryColorBg the default bytes are CC CC E6 00, so two stored bytes 11 22 give 0x00E62211.
// LogGrid is the only Keep row of this section, so a missing value leaves the grid as it is.
#define FW_SETTINGS_LOG_DISPLAY(X) \
    X(LogDisplay, LogSummaryColorBg,  Bin4, 0x00E6CCCCu, Table) \
    X(LogDisplay, LogSummaryColorFg,  Bin4, 0x00000000u, Table) \
    X(LogDisplay, LogFilesColorBg,    Bin4, 0xFF000005u, Table) \
    X(LogDisplay, LogFilesColorFg,    Bin4, 0x00000000u, Table) \
    X(LogDisplay, LogSkippingColorBg, Bin4, 0x00BFFFFFu, Table) \
    X(LogDisplay, LogSkippingColorFg, Bin4, 0x00000000u, Table) \
    X(LogDisplay, LogWarningsColorBg, Bin4, 0x00CACAFFu, Table) \
    X(LogDisplay, LogWarningsColorFg, Bin4, 0x00000000u, Table) \
    X(LogDisplay, LogErrorsColorBg,   Bin4, 0x007575FFu, Table) \
    X(LogDisplay, LogErrorsColorFg,   Bin4, 0x00000000u, Table) \
    X(LogDisplay, LogFtpSendColorBg,  Bin4, 0x00FFFFFFu, Table) \
    X(LogDisplay, LogFtpSendColorFg,  Bin4, 0x00BFBFBFu, Table) \
    X(LogDisplay, LogFtpRecvColorBg,  Bin4, 0x00FFFFFFu, Table) \
    X(LogDisplay, LogFtpRecvColorFg,  Bin4, 0x007F7F7Fu, Table) \
    X(LogDisplay, LogConsoleColorBg,  Bin4, 0x00FFFFFFu, Table) \
    X(LogDisplay, LogConsoleColorFg,  Bin4, 0x00800080u, Table) \
    X(LogDisplay, LogFontSize,        Int,  9,           Table) \
    X(LogDisplay, LogFontName,        Str,  "Tahoma",    Table) \
    X(LogDisplay, LogGrid,            Bool, false,       Keep) \
    X(LogDisplay, LogViewSizeNum,     Int,  50,          Table) \
    X(LogDisplay, LogViewSizeDate,    Int,  80,          Table) \
    X(LogDisplay, LogViewSizeTime,    Int,  80,          Table) \
    X(LogDisplay, LogViewSizeEvent,   Int,  440,         Table)

// Section and value share one word here, so an X that builds identifiers from the section alone
// and from the name alone would make the same one twice.
#define FW_SETTINGS_LANGUAGE(X) \
    X(Language, Language, Str, "", Table)

// Password is a Hash because it is only compared, while EmailSmtpServerAuthPassword is a Secret
// because the program needs its plain text again. BandwidthMeasure is stored as text, and
// TTask::GetBandwidthMeasureKind reads it, so its spelling matters. The alert macros add 35 rows
// per run mode (6 for Start, 4 for File, 6 each for DiskSpan, Error and Warning, 7 for Finish),
// 105 in all. Their names must match the members that TaskTypes.cpp builds from its own slot list.
#define FW_SETTINGS_TASKS_DEFAULTS(X) \
    X(TasksDefaults, RunBefore,            Bool, false,            Table) \
    X(TasksDefaults, RunBeforeProgramName, Str,  "",               Table) \
    X(TasksDefaults, RunBeforeWaitProgram, Bool, false,            Table) \
    X(TasksDefaults, RunAfter,             Bool, false,            Table) \
    X(TasksDefaults, RunAfterProgramName,  Str,  "",               Table) \
    X(TasksDefaults, RunAfterWaitProgram,  Bool, false,            Table) \
    X(TasksDefaults, DialEntry,            Str,  "",               Table) \
    X(TasksDefaults, DialDisconnectAfter,  Bool, false,            Table) \
    X(TasksDefaults, HardwareSkipList,     Str,  "",               Table) \
    X(TasksDefaults, BandwidthUse,         Bool, false,            Table) \
    X(TasksDefaults, BandwidthValue,       Int,  1,                Table) \
    X(TasksDefaults, BandwidthMeasure,     Str,  "MBits",          Table) \
    X(TasksDefaults, Password,             Hash, "",               Table) \
    X(TasksDefaults, PasswordReminder,     Str,  "",               Table) \
    X(TasksDefaults, LogEnabled,           Bool, true,             Table) \
    X(TasksDefaults, LogFileName,          Str,  "Vellumkeep.log", Table) \
    X(TasksDefaults, LogMaxSize,           Int,  0,                Table) \
    X(TasksDefaults, LogIncludeSummary,    Bool, true,             Table) \
    X(TasksDefaults, LogIncludeFiles,      Bool, true,             Table) \
    X(TasksDefaults, LogIncludeSkipping,   Bool, true,             Table) \
    X(TasksDefaults, LogIncludeWarnings,   Bool, true,             Table) \
    X(TasksDefaults, LogIncludeErrors,     Bool, true,             Table) \
    X(TasksDefaults, LogIncludeFtp,        Bool, true,             Table) \
    X(TasksDefaults, LogIncludeConsole,    Bool, true,             Table) \
    FW_SETTINGS_EVENT(X,        Scheduled, Start,    false, true,  true,  "Media/Male Voice/MaleTaskStarted.wav") \
    FW_SETTINGS_FILE_EVENT(X,   Scheduled) \
    FW_SETTINGS_EVENT(X,        Scheduled, DiskSpan, true,  true,  true,  "Media/Male Voice/MaleNewDisk.wav") \
    FW_SETTINGS_EVENT(X,        Scheduled, Error,    false, true,  true,  "Media/Male Voice/MaleError.wav") \
    FW_SETTINGS_EVENT(X,        Scheduled, Warning,  false, true,  true,  "Media/Male Voice/MaleWarning.wav") \
    FW_SETTINGS_FINISH_EVENT(X, Scheduled,           false, true,  true,  "Media/Male Voice/MaleTaskFinished.wav") \
    FW_SETTINGS_EVENT(X,        Manual,    Start,    false, false, true,  "Media/Male Voice/MaleTaskStarted.wav") \
    FW_SETTINGS_FILE_EVENT(X,   Manual) \
    FW_SETTINGS_EVENT(X,        Manual,    DiskSpan, true,  true,  true,  "Media/Male Voice/MaleNewDisk.wav") \
    FW_SETTINGS_EVENT(X,        Manual,    Error,    false, true,  true,  "Media/Male Voice/MaleError.wav") \
    FW_SETTINGS_EVENT(X,        Manual,    Warning,  false, true,  true,  "Media/Male Voice/MaleWarning.wav") \
    FW_SETTINGS_FINISH_EVENT(X, Manual,              false, true,  true,  "Media/Male Voice/MaleTaskFinished.wav") \
    FW_SETTINGS_EVENT(X,        Silent,    Start,    false, false, false, "") \
    FW_SETTINGS_FILE_EVENT(X,   Silent) \
    FW_SETTINGS_EVENT(X,        Silent,    DiskSpan, true,  true,  false, "") \
    FW_SETTINGS_EVENT(X,        Silent,    Error,    false, false, false, "") \
    FW_SETTINGS_EVENT(X,        Silent,    Warning,  false, false, false, "") \
    FW_SETTINGS_FINISH_EVENT(X, Silent,              false, false, false, "") \
    X(TasksDefaults, CpuPerformance,              Bin1,   2,                     Table) \
    X(TasksDefaults, PowerDontStartOnBatteries,   Bool,   false,                 Table) \
    X(TasksDefaults, PowerWakeToRun,              Bool,   false,                 Table) \
    X(TasksDefaults, PowerBatteryMode,            Str,    "C",                   Table) \
    X(TasksDefaults, EmailSmtpServer,             Str,    "",                    Table) \
    X(TasksDefaults, EmailSmtpServerPort,         Int,    25,                    Table) \
    X(TasksDefaults, EmailSmtpServerAuthUse,      Bool,   false,                 Table) \
    X(TasksDefaults, EmailSmtpServerAuthUser,     Str,    "",                    Table) \
    X(TasksDefaults, EmailSmtpServerAuthPassword, Secret, "",                    Table) \
    X(TasksDefaults, EmailTo,                     Str,    "",                    Table) \
    X(TasksDefaults, EmailFrom,                   Str,    "",                    Table) \
    X(TasksDefaults, EmailSubject,                Str,    "Backup Notification", Table)

// A new section list has to be added here, or its rows are missing wherever the whole table is
// expanded. Since the value name is also the field name, a name must be unique across the sections
// and not only within its own; the prefixes Startup and Log help with that.
#define FW_GLOBAL_SETTINGS(X) \
    FW_SETTINGS_MAIN(X) \
    FW_SETTINGS_STARTUP(X) \
    FW_SETTINGS_PERFORMANCE(X) \
    FW_SETTINGS_LOG_DISPLAY(X) \
    FW_SETTINGS_LANGUAGE(X) \
    FW_SETTINGS_TASKS_DEFAULTS(X)

// clang-format on
