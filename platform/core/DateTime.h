#pragma once

// One place for the time forms the programs store: Delphi TDateTime (days
// since 1899-12-30 as a double, local wall-clock time), Windows FILETIME
// (100 ns ticks since 1601-01-01 UTC) and MS-DOS date/time words.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

using TDateTime = double;

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday, as Delphi's DayOfWeek
};

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kUnixEpochDays = 25569.0;
inline constexpr std::uint64_t kFileTimeUnixOffset = 116444736000000000ULL;  // 100 ns ticks 1601 -> 1970

// Calendar arithmetic on TDateTime, no time zone involved.
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
std::optional<TDateTime> tryEncodeDate(int year, int month, int day);
DateParts decodeDateTime(TDateTime value);
int dayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
bool isLeapYear(int year);
int daysInMonth(int year, int month);
TDateTime dateOf(TDateTime value);
TDateTime timeOf(TDateTime value);

// Local wall-clock time <-> the system clock (uses the process time zone).
TDateTime toDateTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point fromDateTime(TDateTime value);
TDateTime unixToDateTime(std::time_t t);
std::time_t dateTimeToUnix(TDateTime value);
TDateTime now();

// FILETIME is UTC; these convert through local time like the Windows calls do.
std::uint64_t unixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds = 0);
std::int64_t fileTimeToUnix(std::uint64_t fileTime);  // whole seconds, floor
TDateTime fileTimeToDateTime(std::uint64_t fileTime);
std::uint64_t dateTimeToFileTime(TDateTime value);

// MS-DOS packed date/time (local time, 2-second resolution, years 1980..2107).
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint32_t packed() const { return (std::uint32_t(date) << 16) | time; }
};
// Odd seconds round up to the next even second, as the FAT and ZIP writers do.
DosDateTime dateTimeToDos(TDateTime value);
std::optional<TDateTime> dosToDateTime(std::uint16_t date, std::uint16_t time);
DosDateTime unixToDos(std::time_t t);
// A DOS date and time as a FILETIME read as they stand, with no time-zone
// conversion (the FAT fields carry no zone); 0 when they are no valid date.
std::uint64_t dosToFileTimeAsIs(std::uint16_t date, std::uint16_t time);
// The local time of a moment as its DOS date/time gives it back: the one
// rule for file dates everywhere (odd seconds up, as dateTimeToDos). Empty
// outside the DOS years 1980..2107.
std::optional<TDateTime> dosLocalDateTime(std::int64_t unixSeconds);

// dosLocalDateTime for many moments in a row (a folder's files): the zone's
// offset is asked once per hour of them and reused within it, where it holds
// the whole hour. One per run or thread, so a zone changed since counts from
// the next one on.
class LocalDateCache {
public:
    std::optional<TDateTime> dosLocalDateTime(std::int64_t unixSeconds);

private:
    std::int64_t hour_ = 0;    // the first second of the hour kept
    std::int64_t offset_ = 0;  // seconds east of UTC throughout it
    bool valid_ = false;
};

// Calendar positions, ISO 8601 style: weeks run Monday to Sunday and a week
// belongs to the year (or month) that holds its Thursday.
int isoDayOfWeek(TDateTime value);    // 1 = Monday .. 7 = Sunday
int isoWeekOfYear(TDateTime value);   // 1 .. 53
int isoWeekOfMonth(TDateTime value);  // 1 .. 5; days may count in the previous or next month
int dayOfYear(TDateTime value);       // 1 for 1 January
// Whole units elapsed since the start of the year, month, ISO week (Monday
// 00:00) or day that holds the value.
int hourOfYear(TDateTime value);
int hourOfMonth(TDateTime value);
int hourOfWeek(TDateTime value);
int minuteOfYear(TDateTime value);
int minuteOfMonth(TDateTime value);
int minuteOfWeek(TDateTime value);
int minuteOfDay(TDateTime value);
int secondOfYear(TDateTime value);
int secondOfMonth(TDateTime value);
int secondOfWeek(TDateTime value);
int secondOfDay(TDateTime value);

}  // namespace platform
