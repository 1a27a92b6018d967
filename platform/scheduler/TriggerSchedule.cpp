/*
 * Converts between the dialog's schedule fields and single systemd timer lines, in both
 * directions. toTrigger checks the fields and formats them. toSchedule matches a line against the
 * patterns, fills the fields and sends them back through toTrigger, so the formatter also
 * validates what is read. A change to the text toTrigger writes therefore needs the same change in
 * the patterns, or lines already on disk are no longer recognised.
 */
#include "platform/scheduler/TriggerSchedule.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

namespace platform::scheduler {
namespace {

// The index is the bit number in weekdays: Mon is bit 0, Sun bit 6. Parsing relies on each name
// being three letters long.
constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// One week, 10080 minutes.
constexpr int kMaxDelayMinutes = 7 * 24 * 60;

// Pads to two digits, so 7 and 5 give "07:05:00", the form the patterns expect. Callers check the
// range first.
std::string clock(int hour, int minute)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:00", hour, minute);
    return text;
}

bool validClock(const TriggerSchedule& s)
{
    return s.hour >= 0 && s.hour <= 23 && s.minute >= 0 && s.minute <= 59;
}

// The patterns pass at most six digits, so std::stoi neither throws nor overflows here.
int number(const std::ssub_match& match)
{
    return std::stoi(match.str());
}

}  // namespace

std::optional<TimerTrigger> toTrigger(const TriggerSchedule& s)
{
    // Handled before the clock check, because hour and minute carry no meaning for this kind.
    if (s.kind == TriggerKind::AtLogOn) {
        if (s.delayMinutes < 0 || s.delayMinutes > kMaxDelayMinutes) return std::nullopt;
        return TimerTrigger{"OnStartupSec", std::to_string(s.delayMinutes) + "min"};
    }
    if (!validClock(s)) return std::nullopt;
    switch (s.kind) {
    case TriggerKind::Once: {
        using namespace std::chrono;
        const year_month_day date{year(s.year), month(static_cast<unsigned>(s.month)), day(static_cast<unsigned>(s.day))};
        // ok() knows leap years: 2024-02-29 passes, 2023-02-29 does not. The upper year limit
        // keeps the four digits that the pattern reads.
        if (!date.ok() || s.year < 1970 || s.year > 9999) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d ", s.year, s.month, s.day);
        return TimerTrigger{"OnCalendar", text + clock(s.hour, s.minute)};
    }
    case TriggerKind::Daily: return TimerTrigger{"OnCalendar", "*-*-* " + clock(s.hour, s.minute)};
    case TriggerKind::Weekly: {
        // Refuses an empty set as well as bits above Sunday, which the loop below would silently
        // drop.
        if ((s.weekdays & kAllWeekdays) == 0 || (s.weekdays & ~kAllWeekdays) != 0) return std::nullopt;
        std::string days;
        // Walking the bits upwards gives one fixed order: 21 (bits 0, 2 and 4) becomes
        // "Mon,Wed,Fri".
        for (unsigned i = 0; i < kDayNames.size(); ++i) {
            if (!(s.weekdays & (1u << i))) continue;
            if (!days.empty()) days += ',';
            days += kDayNames[i];
        }
        return TimerTrigger{"OnCalendar", days + " *-*-* " + clock(s.hour, s.minute)};
    }
    case TriggerKind::Monthly: {
        if (s.dayOfMonth < 1 || s.dayOfMonth > 31) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "*-*-%02d ", s.dayOfMonth);
        return TimerTrigger{"OnCalendar", text + clock(s.hour, s.minute)};
    }
    case TriggerKind::AtLogOn: break;
    }
    return std::nullopt;
}

std::optional<TriggerSchedule> toSchedule(const TimerTrigger& trigger)
{
    static const std::regex once(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):00)");
    static const std::regex daily(R"(\*-\*-\* (\d{2}):(\d{2}):00)");
    static const std::regex weekly(R"(([A-Z][a-z]{2}(?:,[A-Z][a-z]{2})*) \*-\*-\* (\d{2}):(\d{2}):00)");
    static const std::regex monthly(R"(\*-\*-(\d{2}) (\d{2}):(\d{2}):00)");
    static const std::regex delay(R"((\d{1,6})min)");

    TriggerSchedule s;
    std::smatch m;
    if (trigger.key == "OnStartupSec" && std::regex_match(trigger.value, m, delay)) {
        s.kind = TriggerKind::AtLogOn;
        s.delayMinutes = number(m[1]);
    } else if (trigger.key != "OnCalendar") {
        return std::nullopt;
    } else if (std::regex_match(trigger.value, m, once)) {
        s.kind = TriggerKind::Once;
        s.year = number(m[1]);
        s.month = number(m[2]);
        s.day = number(m[3]);
        s.hour = number(m[4]);
        s.minute = number(m[5]);
    } else if (std::regex_match(trigger.value, m, daily)) {
        s.kind = TriggerKind::Daily;
        s.hour = number(m[1]);
        s.minute = number(m[2]);
    } else if (std::regex_match(trigger.value, m, weekly)) {
        s.kind = TriggerKind::Weekly;
        const std::string days = m[1].str();
        // Names start every four characters, three letters and a comma. An unknown name sets no
        // bit, so the comparison at the end refuses the line.
        for (std::size_t at = 0; at < days.size(); at += 4)
            for (unsigned i = 0; i < kDayNames.size(); ++i)
                if (days.compare(at, 3, kDayNames[i]) == 0) s.weekdays |= 1u << i;
        s.hour = number(m[2]);
        s.minute = number(m[3]);
    } else if (std::regex_match(trigger.value, m, monthly)) {
        s.kind = TriggerKind::Monthly;
        s.dayOfMonth = number(m[1]);
        s.hour = number(m[2]);
        s.minute = number(m[3]);
    } else {
        return std::nullopt;
    }
    // Only what writes back the same line is the dialog's own (days in
    // order, each once; fields in range).
    const std::optional<TimerTrigger> again = toTrigger(s);
    // "Wed,Mon" comes back as "Mon,Wed" and "007min" as "7min", so both are refused, as is an hour
    // of 25.
    if (!again || *again != trigger) return std::nullopt;
    return s;
}

}  // namespace platform::scheduler
