/*
 * Turns the projects file of an old program into new tasks in two stages. First the file's bytes
 * are checked for a signature and walked once by a single TTidewatcherStream, whose position all
 * records share; nothing in the stream names a field, so the order of the read calls is the format
 * itself. Filters, schedule entries and options lie in it as strings of INI text, which IniSection
 * looks up by key with a default for what is missing. Damage travels as an exception up to
 * LoadProjectsFromBytes, which then drops the whole list. In the second stage CreateTaskForImport
 * builds a TTask from the loaded fields alone, without the stream.
 */
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "backup/model/IniFile.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "backup/ui/tools/import/ImportCommon.h"
#include "backup/ui/tools/import/ImportSourceText.h"
#include "backup/ui/tools/import/OldTaskParts.h"
#include "platform/core/LocaleText.h"
#include "platform/core/TextEncoding.h"
#include "platform/core/UniqueFd.h"

namespace {

// The position of a name is its TTidewatcher1xKind value, because the index is cast to the enum:
// "btCompress" is found at 3 and btCompress is 3. Both lists must keep the same order.
constexpr std::array<std::string_view, 6> kKindNames = {"btSimpleCopy", "btExactCopy",     "btMove",
                                                        "btCompress",   "btExactCompress", "btSynchronize"};
// Ordered as TTidewatcher1xStartMode, for the same cast from index to enum.
constexpr std::array<std::string_view, 4> kStartModeNames = {"shManual", "shShellNotify", "shInternalScheduleList",
                                                             "shMsSchedule"};
// Monday comes first because day 1 of the schedule reads entry 0. The plural is part of the key,
// as in "WeeklyMondays".
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Mondays",   "Tuesdays", "Wednesdays", "Thursdays",
                                                           "Fridays",   "Saturdays", "Sundays"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// Used for the lists inside a project; a bad count of projects has a line of its own in
// LoadProjectsFromBytes.
const std::string kListCorruptedLine =
    "Projects file corrupted! Please restore it from backup copy (rename \"tidewatcher.~dat\" to \"tidewatcher.dat\").";

template <std::size_t N>
std::optional<std::size_t> indexOf(std::string_view text, const std::array<std::string_view, N>& names)
{
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i]) return i;
    // The comparison is exact, case included. An unknown text gives nothing, so that callers
    // choose their own fallback: IniSection::Enum takes the last value, the project's kind and
    // start mode take the first and log a line.
    return std::nullopt;
}

// The keys of one section, each with its default when missing or not
// converting.
class IniSection {
public:
    // The INI data and the context are held by reference and must outlive the section; this is why
    // callers keep the parsed MemIniFile in a named local. The section name is copied.
    IniSection(const MemIniFile& ini, std::string_view section, const TTidewatcher1xContext& context)
        : ini_(ini), section_(section), context_(context)
    {
    }

    bool Bool(std::string_view key, bool def) const
    {
        // Any number but zero is true, so "1" and "-1" both are. A word such as "True" is no
        // integer and gives the default.
        const auto value = integer(key);
        return value ? *value != 0 : def;
    }
    std::int32_t Int(std::string_view key, std::int32_t def) const { return integer(key).value_or(def); }
    std::string Str(std::string_view key, std::string_view def) const { return ini_.readString(section_, key, def); }
    // A text that is none of the names gives the last value.
    template <class E, std::size_t N>
    E Enum(std::string_view key, E def, const std::array<std::string_view, N>& names) const
    {
        // A missing key has to be caught before the lookup: its empty text would match no name and
        // give the last value instead of the default. A key that is present but empty does give
        // the last value.
        if (!ini_.valueExists(section_, key)) return def;
        // The cast relies on the values of E running from 0 to N - 1 in the order of the names.
        return static_cast<E>(indexOf(Str(key, ""), names).value_or(N - 1));
    }
    platform::TDateTime Date(std::string_view key, platform::TDateTime def) const
    {
        // Unlike Enum, a text that is present but does not parse falls back to the default here,
        // and likewise in Time.
        if (!ini_.valueExists(section_, key)) return def;
        return platform::parseLocalDate(Str(key, ""), context_.Now, context_.LocaleName).value_or(def);
    }
    platform::TDateTime Time(std::string_view key, platform::TDateTime def) const
    {
        if (!ini_.valueExists(section_, key)) return def;
        return platform::parseLocalTime(Str(key, ""), context_.LocaleName).value_or(def);
    }

private:
    std::optional<std::int32_t> integer(std::string_view key) const
    {
        // A missing key and a malformed number both come out as nothing, so Bool and Int treat
        // them alike.
        if (!ini_.valueExists(section_, key)) return std::nullopt;
        return ParseTidewatcherInteger(Str(key, ""));
    }

    const MemIniFile& ini_;
    std::string section_;
    const TTidewatcher1xContext& context_;
};

// The count of a list of records; above the limit the list's line ends the reading.
std::int32_t readListCount(TTidewatcherStream& stream, std::vector<std::string>& log)
{
    const std::int32_t count = stream.ReadInt32();
    // The limit itself is accepted: 1000 records are read, 1001 stop the reading. A negative count
    // passes, and the callers' loops then run zero times.
    if (count > kTidewatcher1xMaxCount) {
        // Logged before the throw because the handler of TProjectsReadingStopped adds no line.
        log.push_back(kListCorruptedLine);
        throw TProjectsReadingStopped();
    }
    return count;
}

std::string fileNamePart(std::string_view path)
{
    // The colon counts as a separator too, so both "D:\Backups\docs.zip" and "D:docs.zip" give
    // "docs.zip". A path that ends in a separator gives an empty name.
    const std::size_t at = path.find_last_of("\\:/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace

// ---- Primitive reads ----

std::string_view TTidewatcherStream::ReadBytes(std::size_t count)
{
    // The count is compared with what is left instead of being added to the position, so a huge
    // count cannot overflow the sum. As the position never passes the end, Left() cannot wrap
    // either. A refused read leaves the position where it was.
    if (count > Left()) throw TProjectsFileDamaged();
    // The result is a view into the caller's buffer, not a copy, and is valid only as long as that
    // buffer.
    const std::string_view bytes = bytes_.substr(position_, count);
    position_ += count;
    return bytes;
}

std::int32_t TTidewatcherStream::ReadInt32()
{
    const std::string_view bytes = ReadBytes(4);
    std::uint32_t value = 0;
    // The lowest byte is stored first, so the loop starts at the last one: 2C 01 00 00 builds 0,
    // 0, 1 and then 0x12C, which is 300. Without the cast to unsigned char a byte from 0x80 up
    // could be sign-extended and spoil the higher bits.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(value);
}

bool TTidewatcherStream::ReadBool8()
{
    return ReadBytes(1)[0] != 0;
}

std::string TTidewatcherStream::ReadString()
{
    const std::int32_t length = ReadInt32();
    // The sign is tested before the cast, which would turn -1 into an enormous size. Zero is valid
    // and gives an empty string.
    if (length < 0) throw TProjectsFileDamaged();
    // The length counts the stored bytes, not those of the result: the single byte E9 becomes the
    // two bytes C3 A9 in UTF-8.
    return platform::cp1252ToUtf8(ReadBytes(static_cast<std::size_t>(length)));
}

MemIniFile ParseTidewatcherIniText(std::string_view text)
{
    std::string lines;
    // Every element gets a line of its own, so "[Options],DoWait=1" becomes a section line
    // followed by a key line, which MemIniFile can parse.
    for (const std::string& line : SplitDelimitedText(text, ',')) lines += line + "\n";
    return MemIniFile::fromText(lines);
}

std::optional<std::int32_t> ParseTidewatcherInteger(std::string_view text)
{
    text = trimText(text);
    bool negative = false;
    // The sign is taken off before the base is looked for, so "-$10" is -16. A second sign is
    // refused later, since from_chars accepts none for an unsigned type.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The length test above keeps a bare "0x" out of this branch; read as decimal, it stops at
        // the "x" and gives nothing.
        base = 16;
        text.remove_prefix(2);
    }
    // Unsigned, so that it can hold both the bit pattern FFFFFFFF and 2147483648, the magnitude of
    // the smallest int32.
    std::uint32_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be used up: "12 MB" stops after the 2 and is refused, as are an empty
    // text, a lone sign or "$", and 5000000000, which overflows 32 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Hexadecimal may spell a negative number by its bits, as "$FFFFFFFF".
    if (base == 16 && !negative) return static_cast<std::int32_t>(magnitude);
    // Widened to 64 bits so that the range test sees the true value: "-2147483648" passes, while
    // "2147483648" and "-$FFFFFFFF" give nothing.
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// ---- Filters and schedule entries ----

TTidewatcherFilterItem::TTidewatcherFilterItem(const TTidewatcher1xContext& context) : Settings(context.Now)
{
    // A new filter of the model, apart from these defaults of 1.x.
    Settings.FilterType = fitExclude;
    // These values outlast loading when the text lacks their keys, because LoadFromStream passes
    // the current value of each field as its default.
    Settings.fnWildcard.clear();
    Settings.szKind = fiskGreaterThan;
    Settings.szMeasure = szmMegabytes;
}

void TTidewatcherFilterItem::LoadFromStream(TTidewatcherStream& stream, const TTidewatcher1xContext& context)
{
    // The entry is one length-prefixed string and leaves the stream whole before it is parsed. Odd
    // INI content therefore costs only defaults and cannot shift the start of the next record.
    const MemIniFile ini = ParseTidewatcherIniText(stream.ReadString());
    const IniSection s(ini, "Filter", context);
    TTaskFilterItem& f = Settings;
    f.Enabled = s.Bool("Enabled", f.Enabled);
    // Missing and unknown differ for all the enum fields here: without the key the present value
    // stays, while an unknown name selects the last one in the table.
    f.FilterType = s.Enum("FilterType", f.FilterType, kFilterTypeNames);
    f.FilterKind = s.Enum("FilterKind", f.FilterKind, kFilterKindNames);
    f.fnKind = s.Enum("fnKind", f.fnKind, kFileNameKindNames);
    f.fnWildcard = s.Str("fnWildcard", f.fnWildcard);
    f.fnSingleFile = s.Str("fnSingleFile", f.fnSingleFile);
    f.frKind = s.Enum("frKind", f.frKind, kFolderNameKindNames);
    f.frContains = s.Str("frContains", f.frContains);
    f.dtKind = s.Enum("dtKind", f.dtKind, kDateTimeKindNames);
    f.dtSelector = s.Enum("dtSelector", f.dtSelector, kDateTimeSelectorNames);
    f.dtMonths = s.Int("dtMonths", f.dtMonths);
    f.dtDays = s.Int("dtDays", f.dtDays);
    f.dtHours = s.Int("dtHours", f.dtHours);
    f.dtMinutes = s.Int("dtMinutes", f.dtMinutes);
    f.dtDateBetweenStart = s.Date("dtDateBetweenStart", f.dtDateBetweenStart);
    f.dtDateBetweenEnd = s.Date("dtDateBetweenEnd", f.dtDateBetweenEnd);
    f.dtTimeBetweenStart = s.Time("dtTimeBetweenStart", f.dtTimeBetweenStart);
    f.dtTimeBetweenEnd = s.Time("dtTimeBetweenEnd", f.dtTimeBetweenEnd);
    f.atReadOnly = s.Bool("atReadOnly", f.atReadOnly);
    f.atArchive = s.Bool("atArchive", f.atArchive);
    f.atHidden = s.Bool("atHidden", f.atHidden);
    f.atSystem = s.Bool("atSystem", f.atSystem);
    f.atCompressed = s.Bool("atCompressed", f.atCompressed);
    f.atEncrypted = s.Bool("atEncrypted", f.atEncrypted);
    f.szKind = s.Enum("szKind", f.szKind, kSizeKindNames);
    f.szValue = s.Int("szValue", f.szValue);
    f.szMeasure = s.Enum("szMeasure", f.szMeasure, kSizeMeasureNames);
}

TTidewatcherScheduleItem::TTidewatcherScheduleItem(const TTidewatcher1xContext& context) : Settings(context.Now) {}

void TTidewatcherScheduleItem::LoadFromStream(TTidewatcherStream& stream, const TTidewatcher1xContext& context)
{
    // Works as the filter's loading does: one string from the stream, then lookups whose defaults
    // are the values the constructor gave Settings.
    const MemIniFile ini = ParseTidewatcherIniText(stream.ReadString());
    const IniSection s(ini, "Schedule", context);
    TTaskScheduleItem& i = Settings;
    i.Enabled = s.Bool("Enabled", i.Enabled);
    i.Kind = s.Enum("Kind", i.Kind, kScheduleKindTexts);
    i.MinutellyValue = s.Int("MinutellyValue", i.MinutellyValue);
    i.HourlyValue = s.Int("HourlyValue", i.HourlyValue);
    i.DailyEveryNumDays = s.Enum("DailyEveryNumDays", i.DailyEveryNumDays, kEveryNumDaysTexts);
    i.DailyUseStartTime = s.Bool("DailyUseStartTime", i.DailyUseStartTime);
    i.DailyStartTime = s.Time("DailyStartTime", i.DailyStartTime);
    i.WeeklyEveryNumWeek = s.Enum("WeeklyEveryNumWeek", i.WeeklyEveryNumWeek, kEveryNumWeeksTexts);
    // Days count from 1 in the model and from 0 in the table, hence the day - 1: day 7 reads
    // "WeeklySundays".
    for (int day = 1; day <= 7; ++day)
        i.WeeklyDay(day) = s.Bool("Weekly" + std::string(kWeekdayNames[static_cast<std::size_t>(day - 1)]), i.WeeklyDay(day));
    i.WeeklyUseStartTime = s.Bool("WeeklyUseStartTime", i.WeeklyUseStartTime);
    i.WeeklyStartTime = s.Time("WeeklyStartTime", i.WeeklyStartTime);
    i.MonthlyKind = s.Enum("MonthlyKind", i.MonthlyKind, kMonthlyKindTexts);
    i.MonthlyEveryNumDay = s.Enum("MonthlyEveryNumDay", i.MonthlyEveryNumDay, kMonthDayNumTexts);
    i.MonthlyWhichDayType = s.Enum("MonthlyWhichDayType", i.MonthlyWhichDayType, kWhichWeekTexts);
    i.MonthlyWhichDayWeek = s.Enum("MonthlyWhichDayWeek", i.MonthlyWhichDayWeek, kWhichWeekDayTexts);
    // The same shift applies to months: month 9 takes entry 8 and reads "MonthlySeptember".
    for (int month = 1; month <= 12; ++month)
        i.MonthlyMonth(month) =
            s.Bool("Monthly" + std::string(kMonthNames[static_cast<std::size_t>(month - 1)]), i.MonthlyMonth(month));
    i.MonthlyUseStartTime = s.Bool("MonthlyUseStartTime", i.MonthlyUseStartTime);
    i.MonthlyStartTime = s.Time("MonthlyStartTime", i.MonthlyStartTime);
    i.AtSystemStartupWait = s.Bool("AtSystemStartupWait", i.AtSystemStartupWait);
    i.AtSystemStartupWaitSecValue = s.Int("AtSystemStartupWaitSecValue", i.AtSystemStartupWaitSecValue);
    i.AtProgramStartupWait = s.Bool("AtProgramStartupWait", i.AtProgramStartupWait);
    i.AtProgramStartupWaitSecValue = s.Int("AtProgramStartupWaitSecValue", i.AtProgramStartupWaitSecValue);
    i.SystemShutdownLimitExecTime = s.Bool("SystemShutdownLimitExecTime", i.SystemShutdownLimitExecTime);
    i.SystemShutdownMaxSec = s.Int("SystemShutdownMaxSec", i.SystemShutdownMaxSec);
    i.OnceRunDate = s.Date("OnceRunDate", i.OnceRunDate);
    i.OnceUseStartTime = s.Bool("OnceUseStartTime", i.OnceUseStartTime);
    i.OnceStartTime = s.Time("OnceStartTime", i.OnceStartTime);
}

// ---- One project ----

void TImportItemTidewatcher1x::LoadFromStream(TTidewatcherStream& stream, std::vector<std::string>& log,
                                              const TTidewatcher1xContext& context)
{
    // Read first, and needed before the start mode, whose log line quotes it.
    Name = stream.ReadString();
    ID = stream.ReadString();
    const std::string kind = stream.ReadString();
    if (const auto index = indexOf(kind, kKindNames)) {
        Kind = static_cast<TTidewatcher1xKind>(*index);
    } else {
        // An unknown kind does not end the reading, as its string is already consumed and the
        // stream stands at the next field. CreateTaskForImport makes of this fallback an
        // uncompressed taBackup with DeleteKind adkLeave.
        Kind = btSimpleCopy;
        log.push_back("TImportItemTidewatcher1x.LoadFromStream - unknown \"BType\" type");
    }
    Source = stream.ReadString();
    IncludeSubfolders = stream.ReadBool8();
    Destination = stream.ReadString();

    Filters.clear();
    // This may throw and leave the item half filled; the caller adds an item to its list only
    // after a complete load.
    const std::int32_t filterCount = readListCount(stream, log);
    // The list grows entry by entry instead of being sized from the count. As an entry takes at
    // least the four bytes of its length, a count too large for the file ends in
    // TProjectsFileDamaged.
    for (std::int32_t n = 0; n < filterCount; ++n) Filters.emplace_back(context).LoadFromStream(stream, context);

    const std::string mode = stream.ReadString();
    if (const auto index = indexOf(mode, kStartModeNames)) {
        StartMode = static_cast<TTidewatcher1xStartMode>(*index);
    } else {
        // Started manually, the project becomes a task with its schedule entries disabled and its
        // folder monitor off.
        StartMode = shManual;
        log.push_back(FormatLangText("Unknown start mode \"%s\" in project \"%s\"; the project starts manually.",
                                     "strImportTidewatcher1xUnknownStartMode", {mode, Name}));
    }

    Schedule.clear();
    const std::int32_t scheduleCount = readListCount(stream, log);
    for (std::int32_t n = 0; n < scheduleCount; ++n) Schedule.emplace_back(context).LoadFromStream(stream, context);

    // One text carries both sections read below, so it is taken from the stream once.
    const MemIniFile options = ParseTidewatcherIniText(stream.ReadString());
    const IniSection monitor(options, "FoldersMonitorOptions", context);
    // From here on the defaults are fixed values, not the present fields as with filters and
    // schedule entries, so loading an item again keeps nothing from the earlier load.
    DoWait = monitor.Bool("DoWait", true);
    TOldFoldersMonitor& m = FoldersMonitor;
    m.WaitSeconds = monitor.Int("WaitSeconds", 30);
    m.MonitorFileName = monitor.Bool("MonitorFileName", true);
    m.MonitorFolderName = monitor.Bool("MonitorFolderName", true);
    m.MonitorSize = monitor.Bool("MonitorSize", true);
    m.MonitorLastWrite = monitor.Bool("MonitorLastWrite", true);
    m.MonitorAttributes = monitor.Bool("MonitorAttributes", false);
    m.MonitorSecurity = monitor.Bool("MonitorSecurity", false);
    const IniSection o(options, "Options", context);
    Options.BackupOverwriteNeverDestination = o.Bool("AdvOptionsBackupOverwriteNeverDestination", false);
    Options.BackupSynchronizeFileDeletions = o.Bool("AdvOptionsBackupSynchronizeFileDeletions", false);
    Options.BackupCopyInUseFiles = o.Bool("AdvOptionsBackupCopyInUseFiles", false);
    Options.BackupCompareAfterCopy = o.Bool("AdvOptionsBackupCompareAfterCopy", false);
    Options.KeepStructureFromRoot = o.Bool("AdvOptionsKeepStructureFromRoot", false);
    Options.CopyIfSourceLengthIsZero = o.Bool("AdvOptionsCopyIfSourceLengthIsZero", false);
    Options.ClearSourceArchiveBit = o.Bool("AdvOptionsClearSourceArchiveBit", false);
    VersionsKeep = o.Bool("AdvOptionsVersionsKeep", false);
    VersionsFolder = o.Str("AdvOptionsVersionsFolder", "%destination%File Versions Archive");
    VersionsFilesNum = o.Int("AdvOptionsVersionsFilesNum", 0);
    // A missing key counts as "adkRecycle", while a text that is neither of the two compared names
    // means pdkArchive. The choice takes effect only for btExactCopy.
    const std::string deleteKind = o.Str("AdvOptionsArchiveDeleteKind", "adkRecycle");
    ArchiveDeleteKind = deleteKind == "adkNormal" ? pdkDelete : deleteKind == "adkRecycle" ? pdkRecycle : pdkArchive;
    ArchiveFolder = o.Str("AdvOptionsArchiveFolder", "%destination%Deleted Files Archive");
    ArchiveKeepDeletedFilesNum = o.Int("AdvOptionsArchiveKeepDeletedFilesNum", 0);
    ZipCompression = o.Int("AdvOptionsZipCompression", 7);
    ZipPsw = o.Str("AdvOptionsZipPsw", "");

    (void)stream.ReadString();
    (void)stream.ReadInt32();
}

int TImportItemTidewatcher1x::GetSourceFoldersCount() const
{
    // The source text is parsed anew on every call. The two getters below parse the same fields,
    // so an index below this count is valid for them as long as Source and IncludeSubfolders do
    // not change.
    return static_cast<int>(ParseImportSourceText(Source, IncludeSubfolders).size());
}

std::string TImportItemTidewatcher1x::GetSourceFolder(int index) const
{
    const auto items = ParseImportSourceText(Source, IncludeSubfolders);
    // The negative index is ruled out first, because the cast to size_t would make it a large
    // positive one.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return {};
    return IncludeImportPathSeparator(items[static_cast<std::size_t>(index)].Folder);
}

bool TImportItemTidewatcher1x::GetSourceIncludeSubfolders(int index) const
{
    const auto items = ParseImportSourceText(Source, IncludeSubfolders);
    // Out of range looks the same as a folder without subfolders, so callers must stay below
    // GetSourceFoldersCount().
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return false;
    return items[static_cast<std::size_t>(index)].IncludeSubfolders;
}

std::string TImportItemTidewatcher1x::GetStrType() const
{
    switch (Kind) {
    case btExactCopy: return GetLangString("Exact Copy", "strImportTidewatcher1xExactCopy");
    case btMove: return GetLangString("Move", "strImportTidewatcher1xMove");
    case btCompress: return GetLangString("Compress", "strImportTidewatcher1xCompress");
    case btExactCompress: return GetLangString("Exact Compress", "strImportTidewatcher1xExactCompress");
    case btSynchronize: return GetLangString("Synchronize", "strImportTidewatcher1xSynchronize");
    // Leaves the switch for the return below it, which gives the function a result for any value.
    // With no default label, compilers can warn when a new kind is not handled.
    case btSimpleCopy: break;
    }
    return GetLangString("Simple Copy", "strImportTidewatcher1xSimpleCopy");
}

std::string TImportItemTidewatcher1x::GetStrCompress() const
{
    return ImportYesNo(Kind == btCompress || Kind == btExactCompress);
}

TImportPreview TImportItemTidewatcher1x::Preview() const
{
    // The values are matched by position, so their order must follow TImportPreview. The last two
    // are the same for every project.
    return {Name, GetStrType(), Source, Destination, GetStrCompress(), "No", "n/a"};
}

std::unique_ptr<TTask> TImportItemTidewatcher1x::CreateTaskForImport() const
{
    // A std::exception on the way frees the partly built task and comes out as a null pointer, so
    // callers must test the result. The item itself is not changed and can be converted again.
    try {
        auto task = std::make_unique<TTask>();
        task->Name = Name;
        task->ID = ID;
        // Kinds other than btSynchronize share taBackup; compression and DeleteKind, set below,
        // set btCompress, btExactCompress and btExactCopy apart.
        task->TaskAction = Kind == btSynchronize ? taSynchronize : taBackup;
        for (int i = 0; i < GetSourceFoldersCount(); ++i)
            task->SourceFolders.Add(GetSourceFolder(i), GetSourceIncludeSubfolders(i));
        task->DestType = dstLocal;
        task->DestLocal = Destination;
        // The last part of the destination is handed over as a name: "docs.zip" for
        // "D:\Backups\docs.zip". DestLocal keeps the full text.
        SetOldCompression(*task, Kind == btCompress || Kind == btExactCompress, fileNamePart(Destination), ZipPsw,
                          ZipCompression);

        task->VersionsKeepType = VersionsKeep ? vkArcFolder : vkNone;
        // Folder and count are carried over even when versions are not kept; VersionsKeepType
        // alone tells whether they apply.
        task->VersionsKeepArcFolder = VersionsFolder;
        task->VersionsKeepArcFolderKeepStruct = true;
        task->VersionsKeepFilesNum = VersionsFilesNum;

        // Stays for all kinds but btExactCopy, whatever ArchiveDeleteKind says.
        task->DeleteKind = adkLeave;
        if (Kind == btExactCopy) {
            switch (ArchiveDeleteKind) {
            case pdkDelete: task->DeleteKind = adkDelete; break;
            case pdkRecycle: task->DeleteKind = adkDeleteRecycle; break;
            case pdkArchive: task->DeleteKind = adkMoveArcFolder; break;
            }
        }
        task->ArchiveFolder = ArchiveFolder;
        task->ArchiveFolderKeepStruct = true;
        task->KeepDeletedFilesNum = ArchiveKeepDeletedFilesNum;

        Options.ApplyTo(*task);
        // Must come before the loop below, which walks the task's own schedule list. That loop
        // only switches entries off: one that was enabled stays so under shInternalScheduleList
        // and is disabled under shManual, and a disabled one is never turned on.
        AppendOldFiltersAndSchedule(*task, Filters, Schedule);
        // Only the start mode of its own schedule list keeps the entries on.
        for (std::size_t i = 0; i < task->Schedule.Count(); ++i)
            task->Schedule[i].Enabled = task->Schedule[i].Enabled && StartMode == shInternalScheduleList;

        // The start mode that names the folder monitor switches it on.
        FoldersMonitor.ApplyTo(*task);
        // Set after ApplyTo, so that these two values are the ones that stay.
        task->FoldersMonitor->Use = StartMode == shShellNotify;
        task->FoldersMonitor->DoWait = DoWait;
        return task;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---- The file ----

TImportDataTidewatcher1x::TImportDataTidewatcher1x(Clock clock, std::string localeName)
    : clock_(clock ? std::move(clock) : Clock(platform::now)), localeName_(std::move(localeName))
{
}

void TImportDataTidewatcher1x::LoadProjectsFile(const std::string& fileName, std::vector<std::string>& log)
{
    // Emptied before anything can fail, so that neither the early return nor an exception leaves
    // the projects of an earlier file.
    Items.clear();
    struct stat info {};
    // Only a path that does not exist counts as not found and ends with a log line. Other failures
    // of stat, such as a denied directory, go on to open, which reports them by exception.
    if (::stat(fileName.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        log.push_back(FormatLangText("Tidewatcher projects file \"%s\" not found.",
                                     "strImportTidewatcher1xProjectsNoFoundError", {fileName}));
        return;
    }
    // Not blocking on a FIFO; anything but a regular file cannot be opened.
    const auto openError = [&](int error) {
        // Gets the error code as an argument, so the code is saved before the formatting calls can
        // change errno.
        return std::runtime_error(FormatLangText("Cannot open file \"%s\". %s", "strImportTidewatcher1xOpenError",
                                                 {fileName, std::strerror(error)}));
    };
    platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw openError(errno);
    // Asks the open descriptor, not the path, so the type test concerns the very file that is read
    // even if the path was replaced after stat.
    if (::fstat(fd.get(), &info) != 0) throw openError(errno);
    // No system call has failed at this point, so the code for the message is chosen here: EISDIR
    // for a directory, EINVAL for devices, pipes and the like.
    if (!S_ISREG(info.st_mode)) throw openError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the call before any byte was read, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw openError(errno);
        if (got == 0) break;
        // A read may return less than the buffer holds without being at the end, so only the bytes
        // received are appended and the loop runs until a read gives zero.
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    LoadProjectsFromBytes(bytes, fileName, log);
}

void TImportDataTidewatcher1x::LoadProjectsFromBytes(std::string_view bytes, const std::string& fileName,
                                                     std::vector<std::string>& log)
{
    // Repeated here because this method can also be called directly, without LoadProjectsFile.
    Items.clear();
    // Prepared in advance for two cases: a wrong signature and damage found during reading.
    const std::string corrupted =
        FormatLangText("Tidewatcher projects file \"%s\" corrupted or it's not Tidewatcher file format.",
                       "strImportTidewatcher1xProjectsCorruptedError", {fileName});
    // Once this holds, skipping the signature below cannot run past the end.
    if (!bytes.starts_with(kTidewatcher1xSignature)) {
        log.push_back(corrupted);
        return;
    }
    // The clock is asked once per load, so all projects of a file share the same Now.
    const TTidewatcher1xContext context{clock_(), localeName_};
    TTidewatcherStream stream(bytes);
    try {
        (void)stream.ReadBytes(kTidewatcher1xSignature.size());
        (void)stream.ReadString();
        const std::int32_t count = stream.ReadInt32();
        // The list is still empty here, so a plain return is enough and no exception is needed.
        if (count > kTidewatcher1xMaxCount) {
            log.push_back("Projects file corrupted!");
            return;
        }
        for (std::int32_t n = 0; n < count; ++n) {
            auto item = std::make_unique<TImportItemTidewatcher1x>();
            // The next project begins where this call stops, so it has to consume the entire
            // record, including the closing string and integer whose values it drops.
            item->LoadFromStream(stream, log, context);
            Items.push_back(std::move(item));
        }
    } catch (const TProjectsReadingStopped&) {
        // Log lines added for earlier projects remain, though the projects themselves are gone.
        Items.clear();
    } catch (const TProjectsFileDamaged&) {
        // Loading is all or nothing: damage in the fifth project also discards the four already
        // read.
        Items.clear();
        log.push_back(corrupted);
    }
}

void TImportDataTidewatcher1x::Read(const std::string& fileName, std::vector<std::string>& logLines)
{
    // Replaces the items of any earlier call, so references obtained from Item() before it are no
    // longer valid.
    LoadProjectsFile(fileName, logLines);
}
