#pragma once

// The triggers the property dialog offers, and the timer lines they stand
// for. The dialog builds every calendar expression from these fields, never
// from text the user types.

#include <optional>

#include "platform/scheduler/WorkItem.h"

namespace platform::scheduler {

enum class TriggerKind { Once, Daily, Weekly, Monthly, AtLogOn };

struct TriggerSchedule {
    TriggerKind kind = TriggerKind::Daily;
    int year = 2000, month = 1, day = 1;  // Once
    int hour = 0, minute = 0;             // every kind but AtLogOn
    unsigned weekdays = 0;                // Weekly: bit 0 Monday ... bit 6 Sunday
    int dayOfMonth = 1;                   // Monthly: 1 to 31 (a month without that day is skipped)
    int delayMinutes = 0;                 // AtLogOn

    bool operator==(const TriggerSchedule&) const = default;
};

inline constexpr unsigned kAllWeekdays = 0x7f;

// "OnCalendar=..." or "OnStartupSec=..."; nothing for fields out of range
// (no weekday, a date that does not exist).
std::optional<TimerTrigger> toTrigger(const TriggerSchedule& schedule);
// The schedule of a line the dialog writes itself; nothing for any other.
std::optional<TriggerSchedule> toSchedule(const TimerTrigger& trigger);

}  // namespace platform::scheduler
