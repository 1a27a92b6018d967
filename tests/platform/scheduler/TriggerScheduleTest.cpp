// The dialog's triggers and their timer lines, checked by systemd's own
// calendar parser.

#include <gtest/gtest.h>

#include "platform/scheduler/TriggerSchedule.h"
#include "tests/support/SystemdAnalyze.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::scheduler;

namespace {

// Turns the dialog's schedules into timer lines and back, and has systemd-analyze judge the lines.
// dialogCases() pairs schedules with the exact text expected; one test checks both directions with
// it, another passes the same texts to systemd. The remaining tests cover what has no counterpart:
// schedules with impossible fields give no line, and lines in another form give no schedule.
TriggerSchedule schedule(TriggerKind kind)
{
    TriggerSchedule s;
    s.kind = kind;
    return s;
}

struct Case {
    TriggerSchedule schedule;
    TimerTrigger line;
};

std::vector<Case> dialogCases()
{
    std::vector<Case> cases;
    TriggerSchedule once = schedule(TriggerKind::Once);
    // A leap day, valid because 2028 divides by four.
    once.year = 2028, once.month = 2, once.day = 29, once.hour = 23, once.minute = 5;
    cases.push_back({once, {"OnCalendar", "2028-02-29 23:05:00"}});
    TriggerSchedule daily = schedule(TriggerKind::Daily);
    daily.hour = 0, daily.minute = 0;
    cases.push_back({daily, {"OnCalendar", "*-*-* 00:00:00"}});
    TriggerSchedule weekly = schedule(TriggerKind::Weekly);
    weekly.weekdays = 0b0010001, weekly.hour = 9;  // Monday and Friday
    cases.push_back({weekly, {"OnCalendar", "Mon,Fri *-*-* 09:00:00"}});
    // The same object is changed and pushed again; the vector holds copies, so the earlier case
    // keeps its values.
    weekly.weekdays = kAllWeekdays, weekly.hour = 18, weekly.minute = 30;
    cases.push_back({weekly, {"OnCalendar", "Mon,Tue,Wed,Thu,Fri,Sat,Sun *-*-* 18:30:00"}});
    TriggerSchedule monthly = schedule(TriggerKind::Monthly);
    monthly.dayOfMonth = 31, monthly.hour = 7, monthly.minute = 59;
    cases.push_back({monthly, {"OnCalendar", "*-*-31 07:59:00"}});
    monthly.dayOfMonth = 1;
    cases.push_back({monthly, {"OnCalendar", "*-*-01 07:59:00"}});
    TriggerSchedule logOn = schedule(TriggerKind::AtLogOn);
    cases.push_back({logOn, {"OnStartupSec", "0min"}});
    // The delay stays in minutes: 90 gives "90min" and not an hour and a half.
    logOn.delayMinutes = 90;
    cases.push_back({logOn, {"OnStartupSec", "90min"}});
    return cases;
}

}  // namespace

TEST(TriggerSchedule, EachKindWritesItsLineAndReadsItBack)
{
    for (const Case& c : dialogCases()) {
        EXPECT_EQ(toTrigger(c.schedule), c.line) << c.line.value;
        const std::optional<TriggerSchedule> back = toSchedule(c.line);
        // Stops here when nothing was read, since the next line dereferences the result.
        ASSERT_TRUE(back) << c.line.value;
        // Compares the lines and not the schedules, so fields that do not reach the line play no
        // part.
        EXPECT_EQ(toTrigger(*back), c.line);
    }
}

TEST(TriggerSchedule, FieldsOutOfRangeGiveNoLine)
{
    std::vector<TriggerSchedule> bad;
    TriggerSchedule s = schedule(TriggerKind::Once);
    s.year = 2027, s.month = 2, s.day = 29;  // no leap year
    bad.push_back(s);
    // Starting from a fresh schedule drops the bad date, so that each entry has one fault only.
    s = schedule(TriggerKind::Weekly);  // no weekday
    bad.push_back(s);
    // Bit 7, one past the seven weekdays in bits 0 to 6.
    s.weekdays = 0x80;
    bad.push_back(s);
    s = schedule(TriggerKind::Daily);
    s.hour = 24;
    bad.push_back(s);
    s = schedule(TriggerKind::Monthly);
    s.dayOfMonth = 32;
    bad.push_back(s);
    s = schedule(TriggerKind::AtLogOn);
    s.delayMinutes = -1;
    bad.push_back(s);
    for (const TriggerSchedule& b : bad) EXPECT_FALSE(toTrigger(b)) << static_cast<int>(b.kind);
}

TEST(TriggerSchedule, LinesTheDialogDidNotWriteAreNotItsOwn)
{
    // Some of these are valid for systemd, such as "daily" or "1h". Only the exact form the dialog
    // writes is read back: days in order and once each, two-digit hours, seconds of 00, a real
    // date, and delays in minutes. The last entry has a well-formed calendar value under the wrong
    // key.
    const TimerTrigger foreign[] = {
        {"OnCalendar", "daily"},
        {"OnCalendar", "Fri,Mon *-*-* 09:00:00"},  // days out of order
        {"OnCalendar", "Mon,Mon *-*-* 09:00:00"},
        {"OnCalendar", "*-*-* 9:00:00"},
        {"OnCalendar", "*-*-* 09:00:30"},
        {"OnCalendar", "2027-02-29 10:00:00"},
        {"OnCalendar", "*-*-00 10:00:00"},
        {"OnStartupSec", "1h"},
        {"OnBootSec", "5min"},
        {"OnActiveSec", "*-*-* 00:00:00"},
    };
    for (const TimerTrigger& t : foreign) EXPECT_FALSE(toSchedule(t)) << t.key << "=" << t.value;
}

TEST(TriggerSchedule, SystemdTakesEveryExpressionTheDialogWrites)
{
    fwtest::TempDir runtime;
    for (const Case& c : dialogCases()) {
        std::vector<std::string> arguments;
        // Calendar expressions and delays have different grammars, and systemd-analyze has a
        // separate command for each.
        if (c.line.key == "OnCalendar")
            arguments = {"calendar", c.line.value};
        else
            arguments = {"timespan", c.line.value};
        const fwtest::AnalyzeResult result = fwtest::systemdAnalyze(arguments, runtime.path());
        EXPECT_EQ(result.code, 0) << c.line.value << "\n" << result.output;
    }
}
