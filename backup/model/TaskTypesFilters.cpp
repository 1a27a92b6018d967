/*
 * Decides which files and folders a task takes, using an ordered list of include and exclude
 * rules, and stores, loads and describes those rules. In each rule FilterKind chooses which group
 * of fields counts, and the matching, caption and attribute code all branch on it. The list starts
 * from a default verdict, drops dated names and index files, then lets the enabled rules overwrite
 * the verdict from the last one to the first, so the topmost matching rule decides. Rules about
 * empty folders take a separate path through the list, because they never match a single entry.
 */
#include "backup/model/TaskTypesFilters.h"
#include "platform/core/LocaleText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/core/TextEncoding.h"
#include "platform/files/FileMask.h"

namespace files = platform::files;

namespace {

// ---- Registry form ----

template <class E, std::size_t N>
void writeEnum(TSafeRegistry& reg, std::string_view name, E value, const std::array<std::string_view, N>& names)
{
    // A value past the table is written as the last name: with three names, value 7 stores
    // names[2]. A negative value turns into a huge unsigned number and ends there too.
    reg.WriteStringSafe(name, names[std::min(static_cast<std::size_t>(value), N - 1)]);
}

// Compares the stored text with every name but the last, so a missing or unknown text yields the
// last enumerator. The name table must list the names in the order of the enumerators, counted
// from 0. E appears only in the return type and cannot be deduced, which is why callers spell it
// out.
template <class E, std::size_t N>
E readEnum(const TSafeRegistry& reg, std::string_view name, const std::array<std::string_view, N>& names)
{
    const std::string text = reg.ReadStringDef(name, "");
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (text == names[i]) return static_cast<E>(i);
    return static_cast<E>(N - 1);
}

// ---- Matching ----

std::string withTrailingSlash(std::string_view folder)
{
    std::string path(folder);
    // "/data" becomes "/data/", "/data/" stays as it is, and an empty folder becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// A TDateTime counts days, so half a day gives 43200000. The distance has no sign: a file time one
// hour ahead of the clock counts the same as one an hour behind. Rounding to whole milliseconds
// keeps floating-point noise from tipping the divisions in Matches.
std::int64_t spanMs(platform::TDateTime a, platform::TDateTime b)
{
    return std::llround(std::fabs(a - b) * 86400000.0);
}

// Time of day in whole milliseconds, so 18:00 (0.75) gives 64800000. Without the rounding, two
// equal clock times on different days could differ in their last binary digits and miss an
// inclusive bound.
std::int64_t timeOfDayMs(platform::TDateTime value)
{
    return std::llround(platform::timeOf(value) * 86400000.0);
}

// Bytes per unit, in steps of 1024. The return after the switch covers a value outside the
// enumeration, which then counts as bytes.
std::int64_t sizeFactor(TSizeMeasure measure)
{
    switch (measure) {
    case szmBytes: return 1;
    case szmKilobytes: return 1024;
    case szmMegabytes: return 1048576;
    }
    return 1;
}

// Ties a rule's switch, reached through a member pointer, to the file attribute bit it stands for
// and to its caption text. The caption, the match and AttributesNeeded all loop over the same
// table, so they agree on which bit belongs to which switch.
struct AttributeFlag {
    bool TTaskFilterItem::*flag;
    std::uint32_t bit;
    std::string_view key;
    std::string_view english;
};

// The six attributes in field order.
constexpr std::array<AttributeFlag, 6> kAttributeFlags = {{
    {&TTaskFilterItem::atReadOnly, files::kAttrReadOnly, "strTaskTypesFilterAttributesReadOnly", "Read Only"},
    {&TTaskFilterItem::atArchive, files::kAttrArchive, "strTaskTypesFilterAttributesArchive", "Archive"},
    {&TTaskFilterItem::atHidden, files::kAttrHidden, "strTaskTypesFilterAttributesHidden", "Hidden"},
    {&TTaskFilterItem::atSystem, files::kAttrSystem, "strTaskTypesFilterAttributesSystem", "System"},
    {&TTaskFilterItem::atCompressed, files::kAttrCompressed, "strTaskTypesFilterAttributesCompressed",
     "Compressed"},
    {&TTaskFilterItem::atEncrypted, files::kAttrEncrypted, "strTaskTypesFilterAttributesEncrypted", "Encrypted"},
}};

// Must hold exactly the bits of kAttributeFlags. A rule with no switch set tests against this
// mask, so an attribute added to the table alone would be overlooked there.
constexpr std::uint32_t kFilterAttributes = files::kAttrReadOnly | files::kAttrArchive | files::kAttrHidden
                                            | files::kAttrSystem | files::kAttrCompressed | files::kAttrEncrypted;

// Picks the raw time stamp that the rule's dtKind names. Matches converts it to local time before
// comparing.
std::uint64_t entryTime(const TDirEntry& entry, TDateTimeKind kind)
{
    switch (kind) {
    case fidtkModified: return entry.lastWriteTime;
    case fidtkCreated: return entry.creationTime;
    case fidtkLastAccessed: return entry.lastAccessTime;
    }
    return 0;
}

}  // namespace

// ---- The item ----

TTaskFilterItem::TTaskFilterItem() : TTaskFilterItem(platform::now()) {}

// Fills the ranges with usable starting values: the date range covers the past year up to now, the
// time range the past twelve hours.
TTaskFilterItem::TTaskFilterItem(platform::TDateTime now)
{
    const platform::DateParts p = platform::decodeDateTime(now);
    // The same day may not exist a year earlier: 29 February 2024 becomes 28 February 2023, so
    // encodeDate is not given an impossible date.
    const int day = std::min(p.day, platform::daysInMonth(p.year - 1, p.month));
    dtDateBetweenStart = platform::encodeDate(p.year - 1, p.month, day) + platform::timeOf(now);
    dtDateBetweenEnd = now;
    // One day is 1.0, so 0.5 is twelve hours: created at 15:00, the range runs from 03:00 to
    // 15:00.
    dtTimeBetweenStart = now - 0.5;
    dtTimeBetweenEnd = now;
}

// Writes every field whatever FilterKind is, so the settings of the kinds not in use survive a
// save and load. The value names must stay the same as those in LoadFromRegistry. Returns true
// only if the key opened and none of these writes failed.
bool TTaskFilterItem::SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const
{
    // The failure count belongs to reg and may already be above zero, so success is judged by
    // whether it grew during this call.
    const std::size_t failedBefore = reg.FailedWrites();
    const bool opened = reg.openKey(keyPath, true);
    reg.WriteBoolSafe("Enabled", Enabled);
    writeEnum(reg, "FilterType", FilterType, kFilterTypeNames);
    writeEnum(reg, "FilterKind", FilterKind, kFilterKindNames);
    writeEnum(reg, "fnKind", fnKind, kFileNameKindNames);
    reg.WriteStringSafe("fnWildcard", fnWildcard);
    reg.WriteStringSafe("fnSingleFile", fnSingleFile);
    writeEnum(reg, "frKind", frKind, kFolderNameKindNames);
    reg.WriteStringSafe("frContains", frContains);
    writeEnum(reg, "dtKind", dtKind, kDateTimeKindNames);
    writeEnum(reg, "dtSelector", dtSelector, kDateTimeSelectorNames);
    reg.WriteIntegerSafe("dtMonths", dtMonths);
    reg.WriteIntegerSafe("dtDays", dtDays);
    reg.WriteIntegerSafe("dtHours", dtHours);
    reg.WriteIntegerSafe("dtMinutes", dtMinutes);
    reg.WriteDateSafe("dtDateBetweenStart", dtDateBetweenStart);
    reg.WriteDateSafe("dtDateBetweenEnd", dtDateBetweenEnd);
    reg.WriteTimeSafe("dtTimeBetweenStart", dtTimeBetweenStart);
    reg.WriteTimeSafe("dtTimeBetweenEnd", dtTimeBetweenEnd);
    reg.WriteBoolSafe("atReadOnly", atReadOnly);
    reg.WriteBoolSafe("atArchive", atArchive);
    reg.WriteBoolSafe("atHidden", atHidden);
    reg.WriteBoolSafe("atSystem", atSystem);
    reg.WriteBoolSafe("atCompressed", atCompressed);
    reg.WriteBoolSafe("atEncrypted", atEncrypted);
    writeEnum(reg, "szKind", szKind, kSizeKindNames);
    reg.WriteIntegerSafe("szValue", szValue);
    writeEnum(reg, "szMeasure", szMeasure, kSizeMeasureNames);
    reg.closeKey();
    return opened && reg.FailedWrites() == failedBefore;
}

// Load defaults: Enabled set, other switches clear, texts empty, numbers,
// dates and times 0, and each enumeration its last value.
void TTaskFilterItem::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    // Every field is overwritten, so the date and time ranges set by the constructor do not
    // survive a load.
    reg.openKeyReadOnly(keyPath);
    Enabled = reg.ReadBoolDef("Enabled", true);
    FilterType = readEnum<TFilterType>(reg, "FilterType", kFilterTypeNames);
    FilterKind = readEnum<TFilterKind>(reg, "FilterKind", kFilterKindNames);
    fnKind = readEnum<TFileNameKind>(reg, "fnKind", kFileNameKindNames);
    reg.ReadStringDef("fnWildcard", fnWildcard, "");
    reg.ReadStringDef("fnSingleFile", fnSingleFile, "");
    frKind = readEnum<TFolderNameKind>(reg, "frKind", kFolderNameKindNames);
    reg.ReadStringDef("frContains", frContains, "");
    dtKind = readEnum<TDateTimeKind>(reg, "dtKind", kDateTimeKindNames);
    dtSelector = readEnum<TDateTimeSelector>(reg, "dtSelector", kDateTimeSelectorNames);
    dtMonths = reg.ReadIntegerDef("dtMonths", 0);
    dtDays = reg.ReadIntegerDef("dtDays", 0);
    dtHours = reg.ReadIntegerDef("dtHours", 0);
    dtMinutes = reg.ReadIntegerDef("dtMinutes", 0);
    dtDateBetweenStart = reg.ReadDateDef("dtDateBetweenStart", 0);
    dtDateBetweenEnd = reg.ReadDateDef("dtDateBetweenEnd", 0);
    dtTimeBetweenStart = reg.ReadTimeDef("dtTimeBetweenStart", 0);
    dtTimeBetweenEnd = reg.ReadTimeDef("dtTimeBetweenEnd", 0);
    atReadOnly = reg.ReadBoolDef("atReadOnly", false);
    atArchive = reg.ReadBoolDef("atArchive", false);
    atHidden = reg.ReadBoolDef("atHidden", false);
    atSystem = reg.ReadBoolDef("atSystem", false);
    atCompressed = reg.ReadBoolDef("atCompressed", false);
    atEncrypted = reg.ReadBoolDef("atEncrypted", false);
    szKind = readEnum<TSizeKind>(reg, "szKind", kSizeKindNames);
    szValue = reg.ReadIntegerDef("szValue", 0);
    szMeasure = readEnum<TSizeMeasure>(reg, "szMeasure", kSizeMeasureNames);
    reg.closeKey();
}

// Builds one sentence for the rule from translated pieces. Only the fields that FilterKind selects
// appear in it, and Enabled is not shown.
std::string TTaskFilterItem::GetStrCaption() const
{
    const std::string type = FilterType == fitInclude ? GetLangString("Include", "strTaskTypesFilterInclude")
                                                      : GetLangString("Exclude", "strTaskTypesFilterExclude");
    switch (FilterKind) {
    case fikFileName:
        if (fnKind == fnkWildcard)
            return FormatLangText("%s files matching the wildcard: \"%s\".", "strTaskTypesFilterWildcard",
                              {type, fnWildcard});
        return FormatLangText("%s file \"%s\".", "strTaskTypesFilterSingleFile", {type, fnSingleFile});

    case fikFolderName:
        if (frKind == frkContains)
            return FormatLangText("%s if folder name/path contains: \"%s\".", "strTaskTypesFilterFolderContains",
                {type, frContains});
        return FormatLangText("%s empty folders.", "strTaskTypesFilterFolderEmpty", {type});

    case fikDateTime: {
        // Built from the inside out. With the English texts, an include rule on the modified time
        // and 3 days gives "if file modified", then "if file modified in the last 3 days", then
        // "Include if file modified in the last 3 days."
        std::string word;
        switch (dtKind) {
        case fidtkModified: word = GetLangString("if file modified", "strTaskTypesFilterDateTimeModified"); break;
        case fidtkCreated: word = GetLangString("if file created", "strTaskTypesFilterDateTimeCreated"); break;
        case fidtkLastAccessed:
            word = GetLangString("if file last accessed", "strTaskTypesFilterDateTimeAccessed");
            break;
        }
        std::string phrase;
        switch (dtSelector) {
        case fidtsMonths:
            phrase = FormatLangText("%s in the last %d months", "strTaskTypesFilterDateTimeLastMonths",
                                {word, std::to_string(dtMonths)});
            break;
        case fidtsDays:
            phrase = FormatLangText("%s in the last %d days", "strTaskTypesFilterDateTimeLastDays",
                                {word, std::to_string(dtDays)});
            break;
        case fidtsHours:
            phrase = FormatLangText("%s in the last %d hours", "strTaskTypesFilterDateTimeLastHours",
                                {word, std::to_string(dtHours)});
            break;
        case fidtsMinutes:
            phrase = FormatLangText("%s in the last %d minutes", "strTaskTypesFilterDateTimeLastMinutes",
                                {word, std::to_string(dtMinutes)});
            break;
        case fidtsDateBetween:
            phrase = FormatLangText("%s between %s and %s", "strTaskTypesFilterDateTimeBetween",
                                {word, platform::formatLocalDate(dtDateBetweenStart),
                                 platform::formatLocalDate(dtDateBetweenEnd)});
            break;
        case fidtsTimeBetween:
            phrase = FormatLangText("%s between %s and %s", "strTaskTypesFilterDateTimeBetween",
                                {word, platform::formatLocalTime(dtTimeBetweenStart),
                                 platform::formatLocalTime(dtTimeBetweenEnd)});
            break;
        }
        // Both parts are already translated, so this pattern needs no language key and only adds
        // the space and the full stop.
        return FormatText("%s %s.", {type, phrase});
    }

    case fikAttributes: {
        std::string list;
        // Joined with "or" because Matches is satisfied by any one of the chosen attributes.
        const std::string separator = " " + GetLangString("or", "strOr") + " ";
        for (const AttributeFlag& a : kAttributeFlags) {
            if (!(this->*a.flag)) continue;
            if (!list.empty()) list += separator;
            list += GetLangString(a.english, a.key);
        }
        // An empty list is a rule of its own, not an unfinished one: Matches then takes files that
        // carry none of the six attributes.
        if (list.empty())
            return FormatLangText("%s if no file attributes set.", "strTaskTypesFilterAttributesNoSet",
                              {type});
        return FormatLangText("%s if file attribute(s) set: %s.", "strTaskTypesFilterAttributesSet",
                          {type, list});
    }

    // Value and unit are shown as entered, not converted to bytes, as in "Exclude if file size >
    // 10 MBytes."
    case fikSize: {
        std::string comparison;
        switch (szKind) {
        case fiskLessThan: comparison = GetLangString("file size <", "strTaskTypesFilterSizeLessThan"); break;
        case fiskEqual: comparison = GetLangString("file size =", "strTaskTypesFilterSizeEqual"); break;
        case fiskGreaterThan: comparison = GetLangString("file size >", "strTaskTypesFilterSizeGreaterThan"); break;
        }
        std::string unit;
        switch (szMeasure) {
        case szmBytes: unit = GetLangString("Bytes", "strTaskTypesFilterSizeBytes"); break;
        case szmKilobytes: unit = GetLangString("KBytes", "strTaskTypesFilterSizeKilobytes"); break;
        case szmMegabytes: unit = GetLangString("MBytes", "strTaskTypesFilterSizeMegabytes"); break;
        }
        return FormatLangText("%s if %s %d %s.", "strTaskTypesFilterSize",
                          {type, comparison, std::to_string(szValue), unit});
    }
    }
    // Every case above returns, so this is reached only by a FilterKind outside the enumeration.
    return {};
}

namespace {

// The text a folder filter looks for. Tasks made on Windows write
// "\Temp\": a text without any "/" reads "\" as the folder separator.
std::string folderFilterText(std::string text)
{
    // A text that already has a "/" keeps its backslashes, since they can be part of a name there:
    // "\Temp\" becomes "/Temp/", but "a/b\c" is left alone.
    if (text.find('/') == std::string::npos) std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

// Tells only whether the rule's condition fits the entry. Enabled and FilterType are not looked
// at, so the caller must check the first and apply the second. File name, attribute and size rules
// refuse folders, while folder name and date rules test files and folders alike. The value of now
// matters only to the "in the last" selectors.
bool TTaskFilterItem::Matches(std::string_view folder, const TDirEntry& entry, platform::TDateTime now) const
{
    switch (FilterKind) {
    case fikFileName: {
        if (entry.isFolder()) return false;
        // Compares the full path exactly, including case: folder "/data" and name "a.txt" match
        // only "/data/a.txt".
        if (fnKind == fnkSingleFile) return withTrailingSlash(folder) + entry.name == fnSingleFile;
        // A blank wildcard matches nothing and never reaches the mask parser.
        if (trimText(fnWildcard).empty()) return false;
        const auto matches = [this](std::string_view name) {
            // A malformed mask is reported as an error rather than as "no match", which would
            // silently change what the task takes. The new exception adds the rule's wildcard to
            // the message, and nothing in the list code catches it.
            try {
                return MatchesMaskList(name, fnWildcard);
            } catch (const files::MaskError& e) {
                throw TFilterError("Invalid file filter wildcard \"" + fnWildcard + "\": " + e.what());
            }
        };
        // A name without a dot gets one, so "*.*" takes it and "*." means
        // "no extension".
        return entry.name.find('.') == std::string::npos ? matches(entry.name + ".") : matches(entry.name);
    }

    // A rule for empty folders always answers false here. ApplyEmptyFolders is where it takes
    // effect.
    case fikFolderName: {
        // An empty text is found nowhere.
        if (frKind != frkContains || frContains.empty()) return false;
        // The entry's own name is part of the path and gets a closing slash, so "/Temp/" fits the
        // folder "/home/Temp" itself as well as everything below it. Both sides are put in upper
        // case, which makes the search ignore case.
        const std::string path = platform::toUpperText(withTrailingSlash(folder) + entry.name + "/");
        return path.find(platform::toUpperText(folderFilterText(frContains))) != std::string::npos;
    }

    case fikDateTime: {
        const platform::TDateTime time = FileTimeToLocalDateTime(entryTime(entry, dtKind));
        switch (dtSelector) {
        // The divisions drop the remainder, so a limit takes in the whole last unit: with dtDays
        // 3, a file 3 days and 23 hours away gives 3 and matches, while one exactly 4 days away
        // does not. Months have the fixed length kFilterMonthMs, not that of the calendar.
        case fidtsMonths: return spanMs(now, time) / kFilterMonthMs <= dtMonths;
        case fidtsDays: return spanMs(now, time) / 86400000 <= dtDays;
        case fidtsHours: return spanMs(now, time) / 3600000 <= dtHours;
        case fidtsMinutes: return spanMs(now, time) / 60000 <= dtMinutes;
        case fidtsDateBetween:
            // Both sides lose their time of day, so the first and last day count in full: with an
            // end of 10 March 08:00, a file from 10 March 23:00 still matches.
            return platform::dateOf(time) >= platform::dateOf(dtDateBetweenStart)
                   && platform::dateOf(time) <= platform::dateOf(dtDateBetweenEnd);
        // The date plays no part here: only the clock time of the file is compared, and both ends
        // belong to the range.
        case fidtsTimeBetween: {
            const std::int64_t t = timeOfDayMs(time);
            return t >= timeOfDayMs(dtTimeBetweenStart) && t <= timeOfDayMs(dtTimeBetweenEnd);
        }
        }
        return false;
    }

    case fikAttributes: {
        if (entry.isFolder()) return false;
        std::uint32_t wanted = 0;
        for (const AttributeFlag& a : kAttributeFlags)
            if (this->*a.flag) wanted |= a.bit;
        // Masking first keeps attributes outside the six from making a plain file look as if it
        // had one set.
        if (wanted == 0) return (entry.attributes & kFilterAttributes) == 0;
        // One common bit is enough: a rule for Hidden and System also takes a file that is only
        // Hidden.
        return (entry.attributes & wanted) != 0;
    }

    case fikSize: {
        if (entry.isFolder()) return false;
        // The size is unsigned. Capping it at the largest signed value keeps an enormous one from
        // turning negative and passing as "less than".
        const auto size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(entry.size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        // Widened before multiplying, because 3000 megabytes is 3145728000 bytes, more than a
        // 32-bit int holds.
        const std::int64_t limit = std::int64_t{szValue} * sizeFactor(szMeasure);
        switch (szKind) {
        case fiskLessThan: return size < limit;
        // Exact to the byte: "1 KBytes" matches 1024 bytes and not 1025.
        case fiskEqual: return size == limit;
        case fiskGreaterThan: return size > limit;
        }
        return false;
    }
    }
    return false;
}

// One step in a chain of rules: a match replaces the running verdict with this rule's own,
// anything else passes result through unchanged. Enabled is left to the caller.
bool TTaskFilterItem::Apply(bool result, std::string_view folder, const TDirEntry& entry,
                            platform::TDateTime now) const
{
    return Matches(folder, entry, now) ? FilterType == fitInclude : result;
}

// The counterpart of Apply for empty folders. It needs no entry, because the verdict holds for all
// empty folders together.
bool TTaskFilterItem::ApplyEmptyFolders(bool result) const
{
    if (FilterKind == fikFolderName && frKind == frkEmpty) return FilterType == fitInclude;
    return result;
}

// The attribute bits that Matches will read for this rule, or 0 if it does not look at attributes.
std::uint32_t TTaskFilterItem::AttributesNeeded() const
{
    if (FilterKind != fikAttributes) return 0;
    std::uint32_t bits = 0;
    for (const AttributeFlag& a : kAttributeFlags)
        if (this->*a.flag) bits |= a.bit;
    // With no flag set the rule asks that none of the six be present.
    return bits == 0 ? kFilterAttributes : bits;
}

// ---- The list ----

TTaskFilterItem& TTaskFiltersList::Insert(std::size_t i, std::unique_ptr<TTaskFilterItem> item)
{
    // An index past the end appends. The item must not be null, since it is dereferenced for the
    // return value. The reference names the item itself and not its slot, so it stays good when
    // the list grows or is reordered, until the item is deleted.
    const auto at = items_.begin() + static_cast<std::ptrdiff_t>(std::min(i, items_.size()));
    return **items_.insert(at, std::move(item));
}

// Clones each item, so edits to the copy leave this list alone. Item pointers from this list are
// not found by IndexOf in the copy.
TTaskFiltersList TTaskFiltersList::Copy() const
{
    TTaskFiltersList copy;
    for (const auto& item : items_) copy.Add(std::make_unique<TTaskFilterItem>(*item));
    return copy;
}

// Destroys the item, which ends any reference Insert gave out for it. An index past the end is
// ignored.
void TTaskFiltersList::Delete(std::size_t i)
{
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

// The target is the item's index after the move: in A, B, C, D, moving 0 to 2 gives B, C, A, D. An
// index out of range changes nothing.
void TTaskFiltersList::Move(std::size_t from, std::size_t to)
{
    if (from >= items_.size() || to >= items_.size() || from == to) return;
    // Ownership has to be taken out first, as erasing the slot would otherwise destroy the item.
    auto item = std::move(items_[from]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

// Looks for the very same object, not one with equal fields. If it is absent the result is the
// list size, which Delete and Move ignore.
std::size_t TTaskFiltersList::IndexOf(const TTaskFilterItem* item) const
{
    const auto it = std::find_if(items_.begin(), items_.end(), [item](const auto& own) { return own.get() == item; });
    return static_cast<std::size_t>(it - items_.begin());
}

// Peels the name from both ends. Accepted are the index name plus the journal suffix, alone or
// followed by the aside ending, with an optional number in brackets just before that ending.
bool IsIndexJournalName(std::string_view name, std::string_view indexFileName)
{
    if (!name.starts_with(indexFileName)) return false;
    name.remove_prefix(indexFileName.size());
    if (!name.starts_with(kIndexJournalSuffix)) return false;
    name.remove_prefix(kIndexJournalSuffix.size());
    if (name.empty()) return true;
    if (!name.ends_with(kIndexJournalAsideEnding)) return false;
    name.remove_suffix(kIndexJournalAsideEnding.size());
    if (name.empty()) return true;
    // The numbered free name: " (N)".
    if (name.size() < 4 || !name.starts_with(" (") || !name.ends_with(')')) return false;
    // Cuts off the leading " (" and the closing bracket: " (12)" has 5 characters, and 2 from
    // position 2 leave "12". The minimum length of 4 ensures at least one character here, since
    // all_of would accept an empty number.
    const std::string_view number = name.substr(2, name.size() - 3);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The exact length rules out extra text between the two parts and keeps prefix and suffix from
// overlapping.
bool IsIndexLockName(std::string_view name, std::string_view indexFileName)
{
    return name.size() == indexFileName.size() + kIndexLockSuffix.size() && name.starts_with(indexFileName)
           && name.ends_with(kIndexLockSuffix);
}

// Each call reads the clock anew when a date rule is enabled. Passing now to the other overload
// judges many entries by one and the same moment.
bool TTaskFiltersList::IsIncluded(std::string_view folder, const TDirEntry& entry, std::string_view indexFileName,
                                  bool skipDated) const
{
    // The clock is read only where a date filter compares with it.
    const bool dated = std::any_of(items_.begin(), items_.end(),
                                   [](const auto& item) { return item->Enabled && item->FilterKind == fikDateTime; });
    return IsIncluded(folder, entry, indexFileName, skipDated, dated ? platform::now() : 0);
}

bool TTaskFiltersList::IsIncluded(std::string_view folder, const TDirEntry& entry, std::string_view indexFileName,
                                  bool skipDated, platform::TDateTime now) const
{
    // Folders start as taken and files as left out, so a file needs a matching include rule to get
    // in.
    bool result = entry.isFolder();
    // A name that StripDatedSuffix changes carries a dated suffix. This comes before the rules, so
    // no include rule can bring such an entry back.
    if (skipDated && StripDatedSuffix(entry.name, "*") != entry.name) return false;
    // The index, its journals and its lock are likewise refused ahead of the rules, in whichever
    // folder the name turns up.
    if (entry.name == indexFileName || IsIndexJournalName(entry.name, indexFileName)
        || IsIndexLockName(entry.name, indexFileName))
        return false;

    // Walks backwards so that earlier rules overwrite later ones. With "Exclude *.tmp" above
    // "Include *.*", a.tmp is first set to true and then to false, while a.txt stays true.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const TTaskFilterItem& item = **it;
        if (item.Enabled && item.Matches(folder, entry, now)) result = item.FilterType == fitInclude;
    }
    return result;
}

// Runs in the same order as IsIncluded, so the topmost enabled rule about empty folders decides.
// Without one they are left out.
bool TTaskFiltersList::IncludeEmptyFolders() const
{
    bool result = false;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Enabled) result = (*it)->ApplyEmptyFolders(result);
    return result;
}

bool TTaskFiltersList::HasEnabledFilters() const
{
    return std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->Enabled; });
}

// If this is false, IsIncluded rejects every file, because files start as left out and only an
// include rule can change that.
bool TTaskFiltersList::HasEnabledIncludeFilter() const
{
    return std::any_of(items_.begin(), items_.end(),
                       [](const auto& item) { return item->Enabled && item->FilterType == fitInclude; });
}

// The stored attributes are asked for all together or not at all: one enabled rule that needs any
// of them brings in the full set, otherwise the whole group is left out. Disabled rules do not
// count.
std::uint32_t TTaskFiltersList::WantedAttributes() const
{
    std::uint32_t needed = 0;
    for (const auto& item : items_)
        if (item->Enabled) needed |= item->AttributesNeeded();
    return (needed & files::kStoredAttributes) ? files::kAllAttributes
                                               : files::kAllAttributes & ~files::kStoredAttributes;
}
