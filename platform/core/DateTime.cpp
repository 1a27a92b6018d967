/*
 * Converts between TDateTime, a double counting days from 1899-12-30, and calendar parts, Unix
 * seconds, 100-nanosecond file times and packed DOS date and time words. Most reading goes through
 * decodeDateTime, which splits the value into whole days and milliseconds and turns the days into
 * a date; encoding runs the same day arithmetic backwards. Below day zero the fraction still
 * counts forward in time, so code that joins a date and a time subtracts the time there.
 * Conversions from and to Unix time use the local time zone, and LocalDateCache keeps one hour's
 * zone offset to spare repeated lookups. The ISO week and the position functions at the end work
 * on the decoded parts.
 */
#include "platform/core/DateTime.h"

#include <cmath>


namespace platform {
namespace {

constexpr double kMsPerDay = 86400000.0;

// Days from 0001-01-01 (proleptic Gregorian) to the given date, 0-based.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 2000-03-01 gives era 5 with day 0 in it, and 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399: year -1 gives era -1
    // and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March as 0: April is
    // 1, and 155 / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, the sum
    // is 146096 - 100 + 4 - 1 = 145999, so year 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula in daysFromCivil: day 31 gives 157 / 153 = 1, April, and the
    // day of the month is then 31 - 31 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Delphi keeps dates before 1899-12-30 as negative whole days with a
// positive time fraction; split accordingly.
void splitDateTime(TDateTime value, std::int64_t& days, std::int64_t& ms)
{
    // trunc goes toward zero, so -1.25 splits into day -1 and 0.25, that is 1899-12-29 06:00;
    // floor would pick day -2.
    const double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // Rounding hides the inexact double, but a fraction just under one can reach a full 86400000,
    // hence the carry below: 1.9999999999 becomes day 2 at 0 ms.
    ms = static_cast<std::int64_t>(std::llround(frac * kMsPerDay));
    days = static_cast<std::int64_t>(whole);
    if (ms >= static_cast<std::int64_t>(kMsPerDay)) {
        ms -= static_cast<std::int64_t>(kMsPerDay);
        days += value < 0 ? -1 : 1;
    }
}

}  // namespace

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero for an invalid month also keeps the index inside the table.
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> tryEncodeDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    // daysFromCivil counts from 1970-01-01; the constant moves the result to the TDateTime base.
    return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))
           + kUnixEpochDays;
}

TDateTime encodeDate(int year, int month, int day)
{
    // An invalid date gives 0.0, which is also the valid date 1899-12-30; use tryEncodeDate where
    // the two must be told apart.
    return tryEncodeDate(year, month, day).value_or(0.0);
}

TDateTime encodeTime(int hour, int minute, int second, int millisecond)
{
    // The parts are not range-checked: hour 24 gives 1.0, a whole day. 06:00 gives 0.25.
    return ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const TDateTime date = encodeDate(year, month, day);
    const TDateTime time = encodeTime(hour, minute, second, millisecond);
    // Before day zero the time is subtracted, the form splitDateTime expects: day -1 at 06:00 is
    // -1.25.
    return date >= 0 ? date + time : date - time;
}

// The weekday runs from 1 for Sunday to 7 for Saturday. The added 7 lifts the negative remainder
// of early dates: day -1 gives (-1 + 7 + 6) % 7 + 1 = 6, a Friday.
DateParts decodeDateTime(TDateTime value)
{
    std::int64_t days = 0, ms = 0;
    splitDateTime(value, days, ms);
    DateParts p;
    civilFromDays(days - static_cast<std::int64_t>(kUnixEpochDays), p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    // 1899-12-30 was a Saturday (7).
    p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
    return p;
}

int dayOfWeek(TDateTime value)
{
    return decodeDateTime(value).dayOfWeek;
}

TDateTime dateOf(TDateTime value)
{
    return std::trunc(value);
}

TDateTime timeOf(TDateTime value)
{
    // The absolute value makes -1.25 give 0.25, the same 06:00 as 1.25.
    return std::fabs(value - std::trunc(value));
}

TDateTime unixToDateTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}

std::time_t dateTimeToUnix(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    std::tm local{};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // Lets mktime decide whether daylight saving applies; the zero left by the initialisation
    // would declare standard time and shift summer times. Milliseconds are dropped here, and
    // fromDateTime adds them back.
    local.tm_isdst = -1;
    return mktime(&local);
}

TDateTime toDateTime(std::chrono::system_clock::time_point t)
{
    const auto since = t.time_since_epoch();
    // floor keeps the remainder positive before 1970: -0.25 s becomes second -1 plus 750 ms.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
    const TDateTime whole = unixToDateTime(static_cast<std::time_t>(secs.count()));
    return whole >= 0 ? whole + ms / kMsPerDay : whole - ms / kMsPerDay;
}

std::chrono::system_clock::time_point fromDateTime(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return std::chrono::system_clock::from_time_t(dateTimeToUnix(value)) + std::chrono::milliseconds(p.millisecond);
}

TDateTime now()
{
    return toDateTime(std::chrono::system_clock::now());
}

std::uint64_t unixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds)
{
    // Less than one tick of 100 ns is cut off: 1 s and 250 ns make 10000002 ticks before the
    // offset.
    const std::int64_t ticks = seconds * 10000000LL + nanoseconds / 100;
    return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kFileTimeUnixOffset));
}

std::int64_t fileTimeToUnix(std::uint64_t fileTime)
{
    const std::int64_t ticks = static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeUnixOffset);
    // Rounds down for times before 1970: tick -1 belongs to second -1, where plain division would
    // give 0.
    return ticks >= 0 ? ticks / 10000000LL : -((-ticks + 9999999LL) / 10000000LL);
}

TDateTime fileTimeToDateTime(std::uint64_t fileTime)
{
    const std::int64_t secs = fileTimeToUnix(fileTime);
    // Because fileTimeToUnix rounds down, the rest lies within 0 to 9999999 ticks; the last four
    // digits are lost in the step to milliseconds.
    const std::int64_t rest = static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeUnixOffset)
                              - secs * 10000000LL;
    const TDateTime whole = unixToDateTime(static_cast<std::time_t>(secs));
    const double frac = static_cast<double>(rest / 10000) / kMsPerDay;
    return whole >= 0 ? whole + frac : whole - frac;
}

std::uint64_t dateTimeToFileTime(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return unixToFileTime(dateTimeToUnix(value), static_cast<std::uint32_t>(p.millisecond) * 1000000U);
}

DosDateTime dateTimeToDos(TDateTime value)
{
    DateParts p = decodeDateTime(value);
    if (p.second % 2) {
        // Round an odd second up; carrying through minutes, hours and days
        // is done on the TDateTime so month ends stay right.
        p = decodeDateTime(encodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second)
                           + encodeTime(0, 0, 1));
    }
    DosDateTime r;
    // Tested after the rounding, as is the upper limit, since an odd last second can carry into
    // the next year. Earlier years return the default DosDateTime.
    if (p.year < 1980) return r;
    // The year field has seven bits, so 1980 + 127 is the end; later values are clamped to the
    // last even second.
    if (p.year > 2107) p = {2107, 12, 31, 23, 59, 58, 0, 0};
    // Seven bits of year, four of month, five of day: 2024-03-15 gives 22528 + 96 + 15 = 22639.
    r.date = static_cast<std::uint16_t>(((p.year - 1980) << 9) | (p.month << 5) | p.day);
    r.time = static_cast<std::uint16_t>((p.hour << 11) | (p.minute << 5) | (p.second / 2));
    return r;
}

std::optional<TDateTime> dosToDateTime(std::uint16_t date, std::uint16_t time)
{
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    const auto d = tryEncodeDate(year, month, day);
    // The fields can hold more than a clock shows: the second field reaches 62. A zero date word
    // fails too, as its month is 0.
    if (!d || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return *d + encodeTime(hour, minute, second);
}

std::uint64_t dosToFileTimeAsIs(std::uint16_t date, std::uint16_t time)
{
    // The fields are taken as they stand, without any zone conversion; 0 reports an invalid date
    // or time.
    const auto value = dosToDateTime(date, time);
    if (!value) return 0;
    // 1601-01-01 is day -109205 of TDateTime; whole seconds, so no rounding drift.
    const auto seconds = static_cast<std::uint64_t>(std::llround((*value + 109205.0) * 86400.0));
    return seconds * 10'000'000ULL;
}

DosDateTime unixToDos(std::time_t t)
{
    return dateTimeToDos(unixToDateTime(t));
}

std::optional<TDateTime> dosLocalDateTime(std::int64_t unixSeconds)
{
    const TDateTime local = unixToDateTime(static_cast<std::time_t>(unixSeconds));
    const int year = decodeDateTime(local).year;
    // Checked here because dateTimeToDos would clamp a late year instead of refusing it. The trip
    // through DOS form then leaves the rounded even second.
    if (year < 1980 || year > 2107) return std::nullopt;
    const DosDateTime dos = dateTimeToDos(local);
    return dosToDateTime(dos.date, dos.time);
}

namespace {

std::int64_t floorDiv(std::int64_t value, std::int64_t by)
{
    // Rounds down for a positive divisor: -1 by 3600 gives -1, not 0.
    return value / by - (value % by < 0 ? 1 : 0);
}

}  // namespace

std::optional<TDateTime> LocalDateCache::dosLocalDateTime(std::int64_t unixSeconds)
{
    constexpr std::int64_t kHour = 3600, kDay = 86400;
    const std::int64_t hour = floorDiv(unixSeconds, kHour) * kHour;
    if (!valid_ || hour != hour_) {
        // Cleared first, so a failed lookup cannot leave the old hour's offset in use.
        valid_ = false;
        const std::time_t first = static_cast<std::time_t>(hour), last = static_cast<std::time_t>(hour + kHour - 1);
        std::tm a{}, b{};
        // Equal offsets at the first and last second let the whole hour share one offset.
        if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff) {
            // Kept only where plain arithmetic gives what the zone gives (a
            // zone that counts leap seconds does not).
            const std::int64_t local = hour + a.tm_gmtoff;
            const std::int64_t day = floorDiv(local, kDay);
            int y = 0, m = 0, d = 0;
            civilFromDays(day, y, m, d);
            valid_ = y == a.tm_year + 1900 && m == a.tm_mon + 1 && d == a.tm_mday
                     && local - day * kDay == a.tm_hour * kHour + a.tm_min * 60 + a.tm_sec;
            hour_ = hour;
            offset_ = a.tm_gmtoff;
        }
        // An hour that holds a change of offset: each moment by itself.
        if (!valid_) return platform::dosLocalDateTime(unixSeconds);
    }

    std::int64_t local = unixSeconds + offset_;
    int y = 0, m = 0, d = 0;
    civilFromDays(floorDiv(local, kDay), y, m, d);
    // The year is tested before rounding, as in the uncached function: 1979-12-31 23:59:59 is
    // refused although it would round into 1980.
    if (y < 1980 || y > 2107) return std::nullopt;
    // DOS keeps even seconds: an odd one rounds up, carrying into the date.
    local += local & 1;
    // Computed again because rounding up can cross midnight, even into 2108, which the clamp below
    // catches.
    const std::int64_t day = floorDiv(local, kDay);
    civilFromDays(day, y, m, d);
    std::int64_t second = local - day * kDay;
    if (y > 2107) {
        y = 2107, m = 12, d = 31;
        second = kDay - 2;
    }
    const auto date = static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    const auto time = static_cast<std::uint16_t>(((second / kHour) << 11) | ((second % kHour / 60) << 5)
                                                 | (second % 60 / 2));
    return dosToDateTime(date, time);
}

namespace {

// Whole days since 1899-12-30 of the date that holds the value.
std::int64_t dayNumber(const DateParts& p)
{
    return daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day))
           + static_cast<std::int64_t>(kUnixEpochDays);
}

int isoDay(const DateParts& p)
{
    // Turns Sunday-first numbering into ISO: Monday 2 becomes 1, Sunday 1 becomes 7.
    return p.dayOfWeek == 1 ? 7 : p.dayOfWeek - 1;
}

int secondsIntoDay(const DateParts& p)
{
    return p.hour * 3600 + p.minute * 60 + p.second;
}

// Days from the first of January (or of the month, or Monday) to the value's date.
int daysIntoYear(const DateParts& p)
{
    return static_cast<int>(dayNumber(p) - dayNumber(DateParts{p.year, 1, 1}));
}

int daysIntoWeek(const DateParts& p)
{
    return isoDay(p) - 1;
}

DateParts partsOfDay(std::int64_t day)
{
    return decodeDateTime(static_cast<double>(day));
}

// The Thursday of the value's ISO week and its day number.
std::int64_t thursdayOf(const DateParts& p)
{
    // Monday plus three days. An ISO week belongs to the year that holds its Thursday, so the week
    // functions count from this day.
    return dayNumber(p) - daysIntoWeek(p) + 3;
}

}  // namespace

int isoDayOfWeek(TDateTime value)
{
    return isoDay(decodeDateTime(value));
}

int isoWeekOfYear(TDateTime value)
{
    const std::int64_t thursday = thursdayOf(decodeDateTime(value));
    // 2021-01-01 is a Friday whose Thursday is 2020-12-31, day 365 counted from 0: 365 / 7 + 1 =
    // week 53.
    return daysIntoYear(partsOfDay(thursday)) / 7 + 1;
}

int isoWeekOfMonth(TDateTime value)
{
    const std::int64_t thursday = thursdayOf(decodeDateTime(value));
    const DateParts t = partsOfDay(thursday);
    // Same-weekday days of one month share their week index with day 1..7.
    return (t.day - 1) / 7 + 1;
}

int dayOfYear(TDateTime value)
{
    // Counted from 1, unlike the hour, minute and second positions below, which start at 0.
    return daysIntoYear(decodeDateTime(value)) + 1;
}

int hourOfYear(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return daysIntoYear(p) * 24 + p.hour;
}

int hourOfMonth(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return (p.day - 1) * 24 + p.hour;
}

int hourOfWeek(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    // The week starts on Monday: Monday 00:00 is hour 0, Sunday 23:00 is hour 167.
    return daysIntoWeek(p) * 24 + p.hour;
}

int minuteOfYear(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return daysIntoYear(p) * 1440 + p.hour * 60 + p.minute;
}

int minuteOfMonth(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return (p.day - 1) * 1440 + p.hour * 60 + p.minute;
}

int minuteOfWeek(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return daysIntoWeek(p) * 1440 + p.hour * 60 + p.minute;
}

int minuteOfDay(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return p.hour * 60 + p.minute;
}

int secondOfYear(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    // The largest result, at the end of a leap year, is 31622399, which fits a 32-bit int.
    return daysIntoYear(p) * 86400 + secondsIntoDay(p);
}

int secondOfMonth(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return (p.day - 1) * 86400 + secondsIntoDay(p);
}

int secondOfWeek(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return daysIntoWeek(p) * 86400 + secondsIntoDay(p);
}

int secondOfDay(TDateTime value)
{
    return secondsIntoDay(decodeDateTime(value));
}

}  // namespace platform
