#pragma once

// A task's schedule items: when the program's own scheduler starts the
// task (every N minutes or hours, on chosen days, weeks or months, once on
// a date, or at system start-up, program start-up or shut-down), the text
// that describes an item, its next run time and the due test that the main
// window's schedule timer runs for every item.
//
// Times are local wall-clock date-times; the next run is always computed
// from the task's LastRun, so an item keeps no state between polls. Main
// thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateTime.h"

class TSafeRegistry;
class TTask;

enum TScheduleKind : std::uint8_t {
    skMinutelly,
    skHourly,
    skDaily,
    skWeekly,
    skMonthly,
    skAtSystemStartup,
    skAtProgramStartup,
    skAtSystemShutdown,
    skOnce,
};

// Every 1st to 14th day.
enum TEveryNumDays : std::uint8_t {
    ed1st, ed2nd, ed3rd, ed4th, ed5th, ed6th, ed7th, ed8th, ed9th, ed10th, ed11th, ed12th, ed13th, ed14th,
};

// Every 1st to 10th week.
enum TEveryNumWeeks : std::uint8_t { ew1st, ew2nd, ew3rd, ew4th, ew5th, ew6th, ew7th, ew8th, ew9th, ew10th };

enum TMonthlyKind : std::uint8_t { mkEveryDay, mkWhichDay };

// Day 1 to 31 of the month.
enum TMonthDayNum : std::uint8_t {
    nd1st, nd2nd, nd3rd, nd4th, nd5th, nd6th, nd7th, nd8th, nd9th, nd10th, nd11th,
    nd12th, nd13th, nd14th, nd15th, nd16th, nd17th, nd18th, nd19th, nd20th, nd21th,
    nd22th, nd23th, nd24th, nd25th, nd26th, nd27th, nd28th, nd29th, nd30th, nd31th,
};

enum TWhichWeek : std::uint8_t { wwFirst, wwSecond, wwThird, wwFourth, wwLast };

enum TWhichWeekDay : std::uint8_t {
    wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday, wdSunday,
};

// 9999-01-01 00:00: a next run time that never comes.
inline constexpr platform::TDateTime kScheduleNever = 2958101.0;

class TTaskScheduleItem {
public:
    // A new item; a once item is set to this time one month on.
    TTaskScheduleItem();
    explicit TTaskScheduleItem(platform::TDateTime now);

    bool Enabled = true;
    TScheduleKind Kind = skHourly;
    std::int32_t MinutellyValue = 30;  // minutes
    std::int32_t HourlyValue = 2;      // hours

    TEveryNumDays DailyEveryNumDays = ed1st;
    bool DailyMondays = true;
    bool DailyTuesdays = true;
    bool DailyWednesdays = true;
    bool DailyThursdays = true;
    bool DailyFridays = true;
    bool DailySaturdays = true;
    bool DailySundays = true;
    bool DailyUseStartTime = false;
    platform::TDateTime DailyStartTime = kNineOClock;

    TEveryNumWeeks WeeklyEveryNumWeek = ew1st;
    bool WeeklyMondays = true;
    bool WeeklyTuesdays = true;
    bool WeeklyWednesdays = true;
    bool WeeklyThursdays = true;
    bool WeeklyFridays = true;
    bool WeeklySaturdays = true;
    bool WeeklySundays = true;
    bool WeeklyUseStartTime = false;
    platform::TDateTime WeeklyStartTime = kNineOClock;

    TMonthlyKind MonthlyKind = mkEveryDay;
    TMonthDayNum MonthlyEveryNumDay = nd1st;
    TWhichWeek MonthlyWhichDayType = wwFirst;
    TWhichWeekDay MonthlyWhichDayWeek = wdMonday;
    bool MonthlyJanuary = true;
    bool MonthlyFebruary = true;
    bool MonthlyMarch = true;
    bool MonthlyApril = true;
    bool MonthlyMay = true;
    bool MonthlyJune = true;
    bool MonthlyJuly = true;
    bool MonthlyAugust = true;
    bool MonthlySeptember = true;
    bool MonthlyOctober = true;
    bool MonthlyNovember = true;
    bool MonthlyDecember = true;
    bool MonthlyUseStartTime = false;
    platform::TDateTime MonthlyStartTime = kNineOClock;

    bool AtSystemStartupWait = true;
    std::int32_t AtSystemStartupWaitSecValue = 90;
    bool AtProgramStartupWait = true;
    std::int32_t AtProgramStartupWaitSecValue = 30;
    bool SystemShutdownLimitExecTime = false;
    std::int32_t SystemShutdownMaxSec = 180;

    platform::TDateTime OnceRunDate = 0;
    bool OnceUseStartTime = false;
    platform::TDateTime OnceStartTime = kNineOClock;

    // The weekday flags by ISO day (1 = Monday .. 7 = Sunday) and the month
    // flags by month (1 = January).
    bool& DailyDay(int isoDay);
    bool DailyDay(int isoDay) const;
    bool& WeeklyDay(int isoDay);
    bool WeeklyDay(int isoDay) const;
    bool& MonthlyMonth(int month);
    bool MonthlyMonth(int month) const;

    // Writes every value under the key, which is made when missing; failures
    // are skipped and no key is left open. False when the key could not be
    // opened or any write failed.
    bool SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const;
    // Reads every value from the key without making it. A missing value
    // reads as false, 0 or the date-time 0 (Enabled too); an enumeration
    // text that is missing or unknown gives the type's last value.
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);

    // The one-line description of the task dialog's schedule list.
    std::string GetStrCaption() const;

    // When the item next starts the task, from the task's LastRun;
    // kScheduleNever when it never does.
    platform::TDateTime GetNextRunTime(const TTask& task) const;

    // The poll of the schedule timer at the time `now`: starts the task when
    // the item is due, or, when the run is more than a minute late and the
    // task skips missed runs, marks it run and logs the skip instead.
    void CheckDue(TTask& task, platform::TDateTime now) const;

    bool operator==(const TTaskScheduleItem&) const = default;

    static constexpr platform::TDateTime kNineOClock = 9.0 / 24.0;
};

// Ordered, owned by its task.
class TTaskScheduleList {
public:
    std::size_t Count() const { return items_.size(); }
    TTaskScheduleItem& operator[](std::size_t i) { return *items_[i]; }
    const TTaskScheduleItem& operator[](std::size_t i) const { return *items_[i]; }
    TTaskScheduleItem& Add(std::unique_ptr<TTaskScheduleItem> item) { return *items_.emplace_back(std::move(item)); }
    TTaskScheduleItem& Add() { return Add(std::make_unique<TTaskScheduleItem>()); }
    void Delete(std::size_t i);
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TTaskScheduleItem>> items_;
};

// How a due item starts its task: the task's scheduled start, which the
// task-start module installs. Until one is installed a due item starts
// nothing. Installs `start` (empty: none) and returns the one before.
using TScheduledStart = std::function<void(TTask&)>;
TScheduledStart InstallScheduledStart(TScheduledStart start);

// The stored texts of the enumerations, in value order.
extern const std::array<std::string_view, 9> kScheduleKindTexts;
extern const std::array<std::string_view, 14> kEveryNumDaysTexts;
extern const std::array<std::string_view, 10> kEveryNumWeeksTexts;
extern const std::array<std::string_view, 2> kMonthlyKindTexts;
extern const std::array<std::string_view, 31> kMonthDayNumTexts;
extern const std::array<std::string_view, 5> kWhichWeekTexts;
extern const std::array<std::string_view, 7> kWhichWeekDayTexts;
