/*
 * Works out when a task's schedule items run next, starts the task when such a time has come, and
 * stores and describes the items. CheckDue asks GetNextRunTime for a time derived mostly from the
 * task's LastRun, compares it with the clock, and either calls the installed start function or
 * skips a missed time. The time is worked out anew at each check, so LastRun has to move after a
 * start or a skip, or the same item is due again. Saving and loading walk one shared list of rows.
 * Start-up and shut-down items have no calendar time and are not started from here.
 */
#include "backup/model/TaskTypesScheduler.h"
#include "platform/core/LocaleText.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "backup/model/MainWindowServices.h"
#include "backup/model/RegistryValueRows.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"

using platform::TDateTime;

// The texts stand in the order of the enum values, here and in the arrays below: a text's position
// is the value it stands for. They are registry contents, so a changed text no longer matches what
// is already stored.
const std::array<std::string_view, 9> kScheduleKindTexts = {
    "skMinutelly",        "skHourly",           "skDaily",
    "skWeekly",           "skMonthly",          "skAtSystemStartup",
    "skAtProgramStartup", "skAtSystemShutdown", "skOnce",
};
const std::array<std::string_view, 14> kEveryNumDaysTexts = {
    "ed1st", "ed2nd", "ed3rd",  "ed4th",  "ed5th",  "ed6th",  "ed7th",
    "ed8th", "ed9th", "ed10th", "ed11th", "ed12th", "ed13th", "ed14th",
};
const std::array<std::string_view, 10> kEveryNumWeeksTexts = {
    "ew1st", "ew2nd", "ew3rd", "ew4th", "ew5th", "ew6th", "ew7th", "ew8th", "ew9th", "ew10th",
};
const std::array<std::string_view, 2> kMonthlyKindTexts = {"mkEveryDay", "mkWhichDay"};
// From the 4th on every text ends in "th", 21 to 23 and 31 included.
const std::array<std::string_view, 31> kMonthDayNumTexts = {
    "nd1st",  "nd2nd",  "nd3rd",  "nd4th",  "nd5th",  "nd6th",  "nd7th",  "nd8th",  "nd9th",  "nd10th", "nd11th",
    "nd12th", "nd13th", "nd14th", "nd15th", "nd16th", "nd17th", "nd18th", "nd19th", "nd20th", "nd21th", "nd22th",
    "nd23th", "nd24th", "nd25th", "nd26th", "nd27th", "nd28th", "nd29th", "nd30th", "nd31th",
};
const std::array<std::string_view, 5> kWhichWeekTexts = {"wwFirst", "wwSecond", "wwThird", "wwFourth", "wwLast"};
const std::array<std::string_view, 7> kWhichWeekDayTexts = {
    "wdMonday", "wdTuesday", "wdWednesday", "wdThursday", "wdFriday", "wdSaturday", "wdSunday",
};

namespace {

// ---- Flags by day and month ----

using Flag = bool TTaskScheduleItem::*;

// Monday first, so ISO day d is at index d - 1: Sunday, day 7, is the last entry. The weekly flags
// and the stored day names keep the same order.
constexpr std::array<Flag, 7> kDailyDays = {
    &TTaskScheduleItem::DailyMondays,   &TTaskScheduleItem::DailyTuesdays, &TTaskScheduleItem::DailyWednesdays,
    &TTaskScheduleItem::DailyThursdays, &TTaskScheduleItem::DailyFridays,  &TTaskScheduleItem::DailySaturdays,
    &TTaskScheduleItem::DailySundays,
};
constexpr std::array<Flag, 7> kWeeklyDays = {
    &TTaskScheduleItem::WeeklyMondays,   &TTaskScheduleItem::WeeklyTuesdays, &TTaskScheduleItem::WeeklyWednesdays,
    &TTaskScheduleItem::WeeklyThursdays, &TTaskScheduleItem::WeeklyFridays,  &TTaskScheduleItem::WeeklySaturdays,
    &TTaskScheduleItem::WeeklySundays,
};
constexpr std::array<Flag, 12> kMonths = {
    &TTaskScheduleItem::MonthlyJanuary,   &TTaskScheduleItem::MonthlyFebruary, &TTaskScheduleItem::MonthlyMarch,
    &TTaskScheduleItem::MonthlyApril,     &TTaskScheduleItem::MonthlyMay,      &TTaskScheduleItem::MonthlyJune,
    &TTaskScheduleItem::MonthlyJuly,      &TTaskScheduleItem::MonthlyAugust,   &TTaskScheduleItem::MonthlySeptember,
    &TTaskScheduleItem::MonthlyOctober,   &TTaskScheduleItem::MonthlyNovember, &TTaskScheduleItem::MonthlyDecember,
};

constexpr std::array<std::string_view, 7> kDayNames = {"Mondays",   "Tuesdays", "Wednesdays", "Thursdays",
                                                       "Fridays",   "Saturdays", "Sundays"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// ---- Registry form ----

template <class E, std::size_t N>
EnumValue<E> lastValueFallback(const std::array<std::string_view, N>& names)
{
    return {names, {}, static_cast<E>(N - 1)};
}

// Every value in stored order; a load and a save both walk this.
template <class Item, class Row>
void describeItem(Item& item, Row&& row)
{
    // Item is const in a save and mutable in a load, so one walk serves both, and a row added here
    // is covered in both directions.
    const auto days = [&](std::string_view prefix, const std::array<Flag, 7>& flags) {
        for (std::size_t d = 0; d < 7; ++d)
            row(std::string(prefix) + std::string(kDayNames[d]), FlagValue{}, item.*flags[d]);
    };
    row("Enabled", FlagValue{}, item.Enabled);
    row("Kind", lastValueFallback<TScheduleKind>(kScheduleKindTexts), item.Kind);
    row("MinutellyValue", IntValue{0}, item.MinutellyValue);
    row("HourlyValue", IntValue{0}, item.HourlyValue);
    row("DailyEveryNumDays", lastValueFallback<TEveryNumDays>(kEveryNumDaysTexts), item.DailyEveryNumDays);
    days("Daily", kDailyDays);
    row("DailyUseStartTime", FlagValue{}, item.DailyUseStartTime);
    row("DailyStartTime", DateValue{}, item.DailyStartTime);
    row("WeeklyEveryNumWeek", lastValueFallback<TEveryNumWeeks>(kEveryNumWeeksTexts), item.WeeklyEveryNumWeek);
    days("Weekly", kWeeklyDays);
    row("WeeklyUseStartTime", FlagValue{}, item.WeeklyUseStartTime);
    row("WeeklyStartTime", DateValue{}, item.WeeklyStartTime);
    row("MonthlyKind", lastValueFallback<TMonthlyKind>(kMonthlyKindTexts), item.MonthlyKind);
    row("MonthlyEveryNumDay", lastValueFallback<TMonthDayNum>(kMonthDayNumTexts), item.MonthlyEveryNumDay);
    row("MonthlyWhichDayType", lastValueFallback<TWhichWeek>(kWhichWeekTexts), item.MonthlyWhichDayType);
    row("MonthlyWhichDayWeek", lastValueFallback<TWhichWeekDay>(kWhichWeekDayTexts), item.MonthlyWhichDayWeek);
    for (std::size_t m = 0; m < 12; ++m)
        row("Monthly" + std::string(kMonthNames[m]), FlagValue{}, item.*kMonths[m]);
    row("MonthlyUseStartTime", FlagValue{}, item.MonthlyUseStartTime);
    row("MonthlyStartTime", DateValue{}, item.MonthlyStartTime);
    row("AtSystemStartupWait", FlagValue{}, item.AtSystemStartupWait);
    row("AtSystemStartupWaitSecValue", IntValue{0}, item.AtSystemStartupWaitSecValue);
    row("AtProgramStartupWait", FlagValue{}, item.AtProgramStartupWait);
    row("AtProgramStartupWaitSecValue", IntValue{0}, item.AtProgramStartupWaitSecValue);
    row("SystemShutdownLimitExecTime", FlagValue{}, item.SystemShutdownLimitExecTime);
    row("SystemShutdownMaxSec", IntValue{0}, item.SystemShutdownMaxSec);
    row("OnceRunDate", DateValue{}, item.OnceRunDate);
    row("OnceUseStartTime", FlagValue{}, item.OnceUseStartTime);
    row("OnceStartTime", DateValue{}, item.OnceStartTime);
}

// ---- Calendar steps on wall-clock date-times ----

constexpr double kMsPerDay = 86400000.0;
// A scheduled run found later than this after its time was missed.
constexpr std::int64_t kLateLimitSeconds = 60;

std::int64_t toMs(TDateTime value)
{
    // Rounding rather than cutting keeps the binary error of day fractions from turning
    // 08:00:00.000 into the millisecond before it.
    return std::llround(value * kMsPerDay);
}

// Compared in whole milliseconds: closer times count as equal.
bool isLater(TDateTime a, TDateTime b)
{
    return toMs(a) > toMs(b);
}

bool isEarlier(TDateTime a, TDateTime b)
{
    return isLater(b, a);
}

// The day of `date` at the time of day of `time`; nothing past year 9999.
std::optional<TDateTime> dayAt(int year, int month, int day, TDateTime time)
{
    const auto date = platform::tryEncodeDate(year, month, day);
    if (!date) return std::nullopt;
    const platform::DateParts t = platform::decodeDateTime(time);
    const TDateTime clock = platform::encodeTime(t.hour, t.minute, t.second, t.millisecond);
    // Before day 0 the fraction of a TDateTime still counts forward from midnight, so it is
    // subtracted: day -2 at 06:00 is -2.25.
    return *date >= 0 ? *date + clock : *date - clock;
}

std::optional<TDateTime> dateAt(TDateTime date, TDateTime time)
{
    const platform::DateParts d = platform::decodeDateTime(date);
    return dayAt(d.year, d.month, d.day, time);
}

// The same day of the month `months` later, clamped to that month's length.
std::optional<TDateTime> addMonths(TDateTime value, int months)
{
    const platform::DateParts p = platform::decodeDateTime(value);
    // Months are counted from year 0 with January as 0, which lets the division carry the year:
    // December 2024 plus 1 is 24299 + 1 = 24300, giving year 2025 and month 0 + 1.
    const int index = p.year * 12 + (p.month - 1) + months;
    const int year = index / 12;
    const int month = index % 12 + 1;
    return dayAt(year, month, std::min(p.day, platform::daysInMonth(year, month)), value);
}

std::optional<TDateTime> firstOfNextMonth(TDateTime value, TDateTime time)
{
    const platform::DateParts p = platform::decodeDateTime(value);
    return p.month == 12 ? dayAt(p.year + 1, 1, 1, time) : dayAt(p.year, p.month + 1, 1, time);
}

int monthOf(TDateTime value)
{
    return platform::decodeDateTime(value).month;
}

int dayOfMonth(TDateTime value)
{
    return platform::decodeDateTime(value).day;
}

// A day walk ends within two months; more steps than this mean a time at the
// end of the calendar.
constexpr int kMaxDaySteps = 62;

TDateTime orNever(std::optional<TDateTime> value)
{
    // Folds a missing date and one at or past the end into the one value kScheduleNever, so that
    // callers can compare plain numbers.
    return value && *value < kScheduleNever ? *value : kScheduleNever;
}

// ---- Caption pieces ----

std::string dayList(const TTaskScheduleItem& item, const std::array<Flag, 7>& flags)
{
    std::string list;
    for (int d = 1; d <= 7; ++d) {
        if (!(item.*flags[d - 1])) continue;
        if (!list.empty()) list += ", ";
        list += platform::localeDayName(d, false);
    }
    return list.empty() ? GetLangString("[no items]", "strTaskTypesScheduleNoItems") : list;
}

std::string monthList(const TTaskScheduleItem& item)
{
    std::string list;
    for (int m = 1; m <= 12; ++m) {
        if (!item.MonthlyMonth(m)) continue;
        if (!list.empty()) list += ", ";
        list += platform::localeMonthName(m, false);
    }
    return list.empty() ? GetLangString("[no items]", "strTaskTypesScheduleNoItems") : list;
}

std::string startSuffix(bool useStartTime, TDateTime startTime)
{
    // The suffix brings the full stop, which is why the caption templates it is put into have
    // none.
    if (!useStartTime) return ".";
    return "; "
           + FormatLangText("starting at %s.", "strTaskTypesScheduleStartingAt",
                        {platform::formatLocalTime(startTime)});
}

std::string ordinal(int n)
{
    switch (n) {
    case 1: return GetLangString("1-st", "strTaskTypesSchedule1st");
    case 2: return GetLangString("2-nd", "strTaskTypesSchedule2nd");
    case 3: return GetLangString("3-rd", "strTaskTypesSchedule3rd");
    // From 4 on both the text and its language key are built from the number: 14 gives "14-th" and
    // "strTaskTypesSchedule14th".
    default: return GetLangString(std::to_string(n) + "-th", "strTaskTypesSchedule" + std::to_string(n) + "th");
    }
}

std::string whichDayText(const TTaskScheduleItem& item)
{
    std::string week;
    switch (item.MonthlyWhichDayType) {
    case wwFirst: week = GetLangString("first", "strTaskTypesScheduleMonthlyFirst"); break;
    case wwSecond: week = GetLangString("second", "strTaskTypesScheduleMonthlySecond"); break;
    case wwThird: week = GetLangString("third", "strTaskTypesScheduleMonthlyThird"); break;
    case wwFourth: week = GetLangString("fouth", "strTaskTypesScheduleMonthlyFourth"); break;
    case wwLast: week = GetLangString("last", "strTaskTypesScheduleMonthlyLast"); break;
    }
    return week + " " + platform::localeDayName(item.MonthlyWhichDayWeek + 1, true);
}

std::string waitSuffix(bool wait, std::int32_t seconds)
{
    if (!wait) return ".";
    return " " + FormatLangText("(wait %d seconds).", "strTaskTypesScheduleStartupWait",
                            {std::to_string(seconds)});
}

// ---- Starting a due task ----

TScheduledStart& scheduledStart()
{
    static TScheduledStart start;
    return start;
}

}  // namespace

// ---- The item ----

TTaskScheduleItem::TTaskScheduleItem() : TTaskScheduleItem(platform::now()) {}

// A new item's one-time run is proposed a month ahead; on 31 January that is the last day of
// February. Only the date counts later, as GetNextRunTime sets the time of day itself.
TTaskScheduleItem::TTaskScheduleItem(TDateTime now) : OnceRunDate(orNever(addMonths(now, 1))) {}

bool& TTaskScheduleItem::DailyDay(int isoDay)
{
    // at() checks the index, so day 0 or 8 throws std::out_of_range instead of reaching another
    // member. The returned reference lets callers tick the day directly.
    return this->*kDailyDays.at(static_cast<std::size_t>(isoDay - 1));
}

bool TTaskScheduleItem::DailyDay(int isoDay) const
{
    return this->*kDailyDays.at(static_cast<std::size_t>(isoDay - 1));
}

bool& TTaskScheduleItem::WeeklyDay(int isoDay)
{
    return this->*kWeeklyDays.at(static_cast<std::size_t>(isoDay - 1));
}

bool TTaskScheduleItem::WeeklyDay(int isoDay) const
{
    return this->*kWeeklyDays.at(static_cast<std::size_t>(isoDay - 1));
}

bool& TTaskScheduleItem::MonthlyMonth(int month)
{
    return this->*kMonths.at(static_cast<std::size_t>(month - 1));
}

bool TTaskScheduleItem::MonthlyMonth(int month) const
{
    return this->*kMonths.at(static_cast<std::size_t>(month - 1));
}

bool TTaskScheduleItem::SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const
{
    // The registry's failure count runs on across items, so only its growth during this save tells
    // about this one: with 3 failures before and 3 after, and the key opened, the item was stored
    // in full.
    const std::size_t failedBefore = reg.FailedWrites();
    const bool opened = reg.openKey(keyPath, true);
    describeItem(*this, [&](std::string_view name, const auto& kind, const auto& field) {
        writeRow(reg, name, kind, field);
    });
    reg.closeKey();
    return opened && reg.FailedWrites() == failedBefore;
}

void TTaskScheduleItem::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    reg.openKeyReadOnly(keyPath);
    describeItem(*this, [&](std::string_view name, const auto& kind, auto& field) { readRow(reg, name, kind, field); });
    reg.closeKey();
}

std::string TTaskScheduleItem::GetStrCaption() const
{
    // There is no default branch: a Kind outside the enum falls through to the error text at the
    // end, which is returned as the caption, not thrown.
    switch (Kind) {
    case skMinutelly:
        return FormatLangText("Run every %d minute(s).", "strTaskTypesScheduleMinutelly",
                          {std::to_string(MinutellyValue)});
    case skHourly:
        return FormatLangText("Run every %d hour(s).", "strTaskTypesScheduleHourly",
                          {std::to_string(HourlyValue)});
    case skDaily: {
        const std::string suffix = startSuffix(DailyUseStartTime, DailyStartTime);
        // The enum starts at 0 for the first day, so the number said is one more: ed2nd is 1 and
        // gives "2-nd".
        if (DailyEveryNumDays != ed1st)
            return FormatLangText("Run every %s day on %s%s", "strTaskTypesScheduleDailyX",
                              {ordinal(DailyEveryNumDays + 1), dayList(*this, kDailyDays), suffix});
        if (std::all_of(kDailyDays.begin(), kDailyDays.end(), [this](Flag f) { return this->*f; }))
            return FormatLangText("Run every day%s", "strTaskTypesScheduleDailyEveryday", {suffix});
        return FormatLangText("Run every %s%s", "strTaskTypesScheduleDailyOn",
                          {dayList(*this, kDailyDays), suffix});
    }
    case skWeekly: {
        const std::string suffix = startSuffix(WeeklyUseStartTime, WeeklyStartTime);
        if (WeeklyEveryNumWeek == ew1st)
            return FormatLangText("Run every week on %s%s", "strTaskTypesScheduleWeeklyEveryweek",
                              {dayList(*this, kWeeklyDays), suffix});
        return FormatLangText("Run every %s week on %s%s", "strTaskTypesScheduleWeeklyX",
                          {ordinal(WeeklyEveryNumWeek + 1), dayList(*this, kWeeklyDays), suffix});
    }
    case skMonthly: {
        const std::string suffix = startSuffix(MonthlyUseStartTime, MonthlyStartTime);
        if (MonthlyKind == mkEveryDay)
            return FormatLangText("Run every %s day of month(s): %s%s", "strTaskTypesScheduleMonthlyEveryDay",
                {ordinal(MonthlyEveryNumDay + 1), monthList(*this), suffix});
        return FormatLangText("Run every %s of month(s): %s%s", "strTaskTypesScheduleMonthlyWhichDay",
                          {whichDayText(*this), monthList(*this), suffix});
    }
    case skAtSystemStartup:
        return FormatLangText("Run at system startup%s", "strTaskTypesScheduleSystemStartup",
                          {waitSuffix(AtSystemStartupWait, AtSystemStartupWaitSecValue)});
    case skAtProgramStartup:
        return FormatLangText("Run at program startup%s", "strTaskTypesScheduleProgramStartup",
                          {waitSuffix(AtProgramStartupWait, AtProgramStartupWaitSecValue)});
    case skAtSystemShutdown: {
        const std::string suffix =
            SystemShutdownLimitExecTime
                ? " " + FormatLangText("(limit Task work time to %d seconds).", "strTaskTypesScheduleShutdownLimit",
                                   {std::to_string(SystemShutdownMaxSec)})
                : std::string(".");
        return FormatLangText("Run at system shutdown%s", "strTaskTypesScheduleShutdown", {suffix});
    }
    case skOnce: {
        const std::string suffix =
            OnceUseStartTime ? FormatText(" %s.", {platform::formatLocalTime(OnceStartTime)}) : std::string(".");
        return FormatLangText("Run once at: %s%s", "strTaskTypesScheduleOnce",
                          {platform::formatLocalDate(OnceRunDate), suffix});
    }
    }
    return "TTaskScheduleItem.GetStrCaption := ERROR!";
}

namespace {

// Where an interval item counts from: the run time its last scheduled run
// was due at when that run started on time, else the last run. Counting
// from the start itself would push every run back by the poll's delay.
TDateTime intervalBase(const TTask& task)
{
    const TDateTime due = task.ScheduledRun;
    // Due at 10:00:00 and started at 10:00:20, a run counts from 10:00:00, so a 30-minute item
    // comes next at 10:30:00. A manual run at 10:10 is 600 seconds past that time, beyond the 60
    // allowed, and counts from 10:10. A LastRun before the due time means that start did not move
    // it, so the due time is not used.
    if (due > 0 && !isEarlier(task.LastRun, due) && toMs(task.LastRun) - toMs(due) <= kLateLimitSeconds * 1000)
        return due;
    return task.LastRun;
}

}  // namespace

// Works from the stored run times and changes nothing, so it may be asked at any time. The result
// may lie in the past, which to CheckDue means due or missed; kScheduleNever stands for no run.
TDateTime TTaskScheduleItem::GetNextRunTime(const TTask& task) const
{
    if (!Enabled) return kScheduleNever;
    const TDateTime lastRun = task.LastRun;
    // Without a start time the run is set to midnight, so it is due as soon as the day begins.
    const auto at = [](bool use, TDateTime time) { return use ? time : 0.0; };

    switch (Kind) {
    // A TDateTime counts days and a day has 1440 minutes: 90 minutes add 0.0625.
    case skMinutelly: return orNever(intervalBase(task) + MinutellyValue / 1440.0);
    case skHourly: return orNever(intervalBase(task) + HourlyValue / 24.0);

    case skDaily: {
        auto p = dateAt(lastRun, at(DailyUseStartTime, DailyStartTime));
        if (!p) return kScheduleNever;
        // Counted from the day of the last run, not its hour: after a run on Monday at 23:50, an
        // item for every day at 08:00 is next due on Tuesday at 08:00.
        TDateTime next = *p + (DailyEveryNumDays + 1);
        // One pass, Sunday first: an unticked day moves the run one day on.
        for (const int day : {7, 1, 2, 3, 4, 5, 6})
            if (!DailyDay(day) && platform::isoDayOfWeek(next) == day) next += 1;
        return orNever(next);
    }

    case skWeekly: {
        if (std::none_of(kWeeklyDays.begin(), kWeeklyDays.end(), [this](Flag f) { return this->*f; }))
            return kScheduleNever;
        auto p = dateAt(lastRun, at(WeeklyUseStartTime, WeeklyStartTime));
        if (!p) return kScheduleNever;
        // Whole weeks are added first, then the walk goes forward to a ticked day. A date whose
        // weekday is ticked stays put, so with Mondays ticked a weekly item run on a Monday comes
        // next on the following Monday.
        TDateTime next = *p + 7.0 * (WeeklyEveryNumWeek + 1);
        while (!WeeklyDay(platform::isoDayOfWeek(next)) && next < kScheduleNever) next += 1;
        return orNever(next);
    }

    case skMonthly: {
        if (std::none_of(kMonths.begin(), kMonths.end(), [this](Flag f) { return this->*f; }))
            return kScheduleNever;
        const TDateTime time = at(MonthlyUseStartTime, MonthlyStartTime);
        auto p = dateAt(lastRun, time);
        if (!p) return kScheduleNever;

        if (MonthlyKind == mkEveryDay) {
            // The walk to the wanted day starts one month after the last run and goes forward
            // only. With day 31 and a run on 31 January of a common year, it starts on 28 February
            // and takes 31 steps to 31 March.
            p = addMonths(*p, 1);
            for (int step = 0; p && dayOfMonth(*p) != MonthlyEveryNumDay + 1; ++step) {
                if (step == kMaxDaySteps) return kScheduleNever;
                p = *p + 1;
            }
            // Months are added to the day found, not one after the other, so
            // a short month on the way does not pull the day back for good.
            const TDateTime found = *p;
            // With 31 March found and only May ticked, one month gives 30 April and two give 31
            // May, where stepping on from April would end on 30 May.
            for (int months = 1; p && !MonthlyMonth(monthOf(*p)); ++months) p = addMonths(found, months);
            return orNever(p);
        }

        const int weekday = MonthlyWhichDayWeek + 1;
        // Starts on the day of the last run, since the wanted day may still lie ahead in the same
        // month; each further round takes the next month from its first day.
        while (p && *p < kScheduleNever) {
            if (MonthlyWhichDayType == wwLast) {
                const platform::DateParts d = platform::decodeDateTime(*p);
                const int length = platform::daysInMonth(d.year, d.month);
                // Goes to the month's last day and then back at most six days: in a month ending
                // on Sunday the 31st, the last Friday is found two steps back, on the 29th.
                p = dayAt(d.year, d.month, length, time);
                for (int step = 0; p && step < length && platform::isoDayOfWeek(*p) != weekday; ++step) p = *p - 1;
            } else {
                const int week = MonthlyWhichDayType + 1;
                // Week and weekday have to match together, the week being the one isoWeekOfMonth
                // counts. The walk may pass into the next month, so the ticked month is tested
                // only afterwards, on the day found.
                for (int step = 0; platform::isoWeekOfMonth(*p) != week || platform::isoDayOfWeek(*p) != weekday;
                     ++step) {
                    if (step == kMaxDaySteps) return kScheduleNever;
                    p = *p + 1;
                }
            }
            if (!p) break;
            // A run that began on the wanted day at 08:00:05 finds that same day at 08:00:00
            // first; this lies before the last run, so the search moves to the next month. An
            // unticked month is passed over the same way.
            if (!isLater(lastRun, *p) && MonthlyMonth(monthOf(*p))) return orNever(p);
            p = firstOfNextMonth(*p, time);
        }
        return kScheduleNever;
    }

    // Gives the same time before and after the run; that it happens once is seen to in CheckDue.
    case skOnce: return orNever(dateAt(OnceRunDate, at(OnceUseStartTime, OnceStartTime)));

    case skAtSystemStartup:
    case skAtProgramStartup:
    case skAtSystemShutdown: return kScheduleNever;
    }
    return kScheduleNever;
}

void TTaskScheduleItem::CheckDue(TTask& task, TDateTime now) const
{
    if (!Enabled) return;
    const TDateTime next = GetNextRunTime(task);
    bool due = false;
    switch (Kind) {
    case skMinutelly:
    case skHourly:
    case skDaily:
    case skWeekly:
    case skMonthly: due = !isEarlier(now, next); break;
    // Any run on that day uses the item up, a manual one too: with 10:00 set, a start at 09:00 the
    // same day leaves nothing due. A LastRun later than now, as after the clock was set back, also
    // holds it.
    case skOnce:
        // At most once, and only on its own day.
        due = !isEarlier(now, next) && platform::dateOf(task.LastRun) != platform::dateOf(next)
              && !isLater(task.LastRun, now) && platform::dateOf(now) == platform::dateOf(next);
        break;
    case skAtSystemStartup:
    case skAtProgramStartup:
    case skAtSystemShutdown: break;
    }
    if (!due) return;

    // A run time before the schedule was saved was never missed: it is run now.
    const std::int64_t since = std::max(toMs(next), toMs(task.ScheduleSavedAt));
    // Due at 08:00 but saved at 09:30, an item checked at 09:30:20 is 20 seconds late and runs;
    // without the saving time it would be 5420 seconds late. Whole seconds are compared, so 60.9
    // counts as 60 and is still on time.
    const std::int64_t lateSeconds = std::llabs(toMs(now) - since) / 1000;
    if (task.ScheduleSkipMissed && lateSeconds > kLateLimitSeconds) {
        // Moving LastRun uses the missed time up; otherwise the item would be skipped again at
        // each check. An hourly item due at 10:00 and found at 10:05 comes next at 11:05.
        task.LastRun = now;
        if (task.Logger)
            task.Logger->Log(ltWarning,
                             GetLangString("Skipping run time as per Task Properties - scheduled run was at least 60 "
                                           "seconds late.",
                                           "strTaskTypesScheduleSkipMissed"));
        if (MainWindowServices* form = VellumkeepMainForm()) {
            form->UpdateListView();
            form->CheckState();
        }
        return;
    }
    // A copy: the start may install another one.
    const TScheduledStart start = scheduledStart();
    // With nothing installed the item stays due, since neither LastRun nor ScheduledRun has
    // changed.
    if (!start) return;
    // Has to be set before the start, which stores LastRun: intervalBase compares the two to tell
    // a punctual scheduled run from any other.
    task.ScheduledRun = next;
    start(task);
}

// ---- The list ----

void TTaskScheduleList::Delete(std::size_t i)
{
    // A position past the end is ignored. A valid one moves the items behind it down by one, so a
    // loop that deletes must look at the same position again.
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

TScheduledStart InstallScheduledStart(TScheduledStart start)
{
    // The swap leaves the former function in start, so the caller can put it back later;
    // installing an empty one switches the starts from CheckDue off.
    std::swap(scheduledStart(), start);
    return start;
}
