/*
 * Pins down how a schedule item works out its next run, decides whether it is due, is stored in
 * the registry and is described in words. Small builder functions return closures that set up an
 * item, and both the dated table and the caption table are made of them. Times are always passed
 * in, so no test waits: a poll is a call of CheckDue or CheckSchedules with a chosen time. A due
 * item ends in a start, caught by a replaceable global hook, or in a skip, seen in the task's last
 * run and its log. Whoever replaces the hook must put the previous one back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "platform/core/LocaleText.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/backup/model/RecordingMainWindow.h"

namespace {

using tasktest::dt;
using tasktest::RecordingLog;

using platform::TDateTime;

// "2024-03-06 00:00:00.000", or "never".
std::string iso(TDateTime value)
{
    // Values are compared as text so that a failure shows readable dates, and two values that
    // decode to the same millisecond count as equal. The special value is handled before decoding.
    if (value == kScheduleNever) return "never";
    const platform::DateParts p = platform::decodeDateTime(value);
    // The longest text for a four-digit year has 23 characters and a terminator, so 32 bytes leave
    // room.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return text;
}

// Records the tasks a due item starts, in place of the task's scheduled start.
class RecordingStart {
public:
    // The installed closure holds this object's address, so the object must stay where it was
    // created until its destructor runs.
    RecordingStart()
        : previous_(InstallScheduledStart([this](TTask& task) { started.push_back(&task); }))
    {
    }
    // Gives back the hook found at construction, so the recorder can be made anew in each pass of
    // a loop without leaving a dead one installed.
    ~RecordingStart() { InstallScheduledStart(std::move(previous_)); }
    std::vector<TTask*> started;

private:
    TScheduledStart previous_;
};

constexpr const char* kSkipText =
    "Skipping run time as per Task Properties - scheduled run was at least 60 seconds late.";

// Supplies tasks whose warnings can be read back. The dates given to the constructors are fixed,
// so results do not hang on the day the tests run.
class ScheduleTest : public tasktest::TaskFixture {
protected:
    // A task as loaded, with a recording log.
    std::unique_ptr<TTask> makeTask(TDateTime lastRun, bool skipMissed)
    {
        auto task = std::make_unique<TTask>(dt(2024, 1, 1));
        // A last run of 0 means that the task never ran. As a date it is 1899-12-30 00:00, which
        // is why the first run of a 30-minute item is computed as 00:30 on that day and is long
        // overdue at any real poll.
        task->LastRun = lastRun;
        task->ScheduleSkipMissed = skipMissed;
        auto log = std::make_unique<RecordingLog>();
        // The plain pointer is taken before the task becomes the owner of the log; after the move,
        // log is empty.
        log_ = log.get();
        task->Logger = std::move(log);
        return task;
    }
    // Refers to the log of the task made last and may be used only while that task lives.
    RecordingLog* log_ = nullptr;
};

using ItemSetup = std::function<void(TTaskScheduleItem&)>;

// The closure writes only the kind and the fields of that kind; everything else keeps the defaults
// of a new item. It copies its arguments, so it can sit in a table long after this call has
// returned.
ItemSetup minutely(int minutes)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skMinutelly;
        i.MinutellyValue = minutes;
    };
}

ItemSetup hourly(int hours)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skHourly;
        i.HourlyValue = hours;
    };
}

// Days as ISO numbers (1 = Monday); start as hour and minute, or none.
ItemSetup daily(TEveryNumDays every, std::vector<int> days, int startHour = -1, int startMinute = 0)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skDaily;
        // The interval counts calendar days: the 3rd day after 28 February 2024 is 2 March,
        // because the leap day takes one of the three.
        i.DailyEveryNumDays = every;
        // Writes all seven flags, not just the wanted ones. A new item has every day ticked, so an
        // empty list would otherwise mean every day instead of none.
        for (int d = 1; d <= 7; ++d) i.DailyDay(d) = std::find(days.begin(), days.end(), d) != days.end();
        // Minus one stands for no start time; hour 0 is a real start at midnight, hence the
        // comparison with >= 0.
        i.DailyUseStartTime = startHour >= 0;
        if (startHour >= 0) i.DailyStartTime = platform::encodeTime(startHour, startMinute, 0);
    };
}

ItemSetup weekly(TEveryNumWeeks every, std::vector<int> days, int startHour = -1)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skWeekly;
        // The week interval is gone through first and the day looked for afterwards. For ew2nd on
        // Wednesday, 14 days from Monday 4 March 2024 lead to Monday the 18th, and the next
        // Wednesday is the 20th, not the 6th or the 13th.
        i.WeeklyEveryNumWeek = every;
        for (int d = 1; d <= 7; ++d) i.WeeklyDay(d) = std::find(days.begin(), days.end(), d) != days.end();
        i.WeeklyUseStartTime = startHour >= 0;
        if (startHour >= 0) i.WeeklyStartTime = platform::encodeTime(startHour, 0, 0);
    };
}

const std::vector<int> kEveryDay = {1, 2, 3, 4, 5, 6, 7};
const std::vector<int> kEveryMonth = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

ItemSetup monthlyDay(TMonthDayNum day, std::vector<int> months)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skMonthly;
        i.MonthlyKind = mkEveryDay;
        // A day the month lacks falls on its last day, so nd31th in April is due on the 30th. The
        // start-time flag is left at its default of off, so these runs are due at midnight.
        i.MonthlyEveryNumDay = day;
        for (int m = 1; m <= 12; ++m)
            i.MonthlyMonth(m) = std::find(months.begin(), months.end(), m) != months.end();
    };
}

ItemSetup monthlyWhich(TWhichWeek week, TWhichWeekDay day, std::vector<int> months, int startHour = -1)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skMonthly;
        i.MonthlyKind = mkWhichDay;
        // Week and weekday together pick one date per month. The last Friday after 29 March 2024,
        // itself the last Friday of March, is 26 April.
        i.MonthlyWhichDayType = week;
        i.MonthlyWhichDayWeek = day;
        for (int m = 1; m <= 12; ++m)
            i.MonthlyMonth(m) = std::find(months.begin(), months.end(), m) != months.end();
        i.MonthlyUseStartTime = startHour >= 0;
        if (startHour >= 0) i.MonthlyStartTime = platform::encodeTime(startHour, 0, 0);
    };
}

ItemSetup once(TDateTime date, int startHour = -1)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = skOnce;
        i.OnceRunDate = date + platform::encodeTime(7, 45, 0);  // the date's own time does not count
        // With no start hour the run is due at midnight of the date, so the 07:45 added above must
        // vanish from the result in both cases.
        i.OnceUseStartTime = startHour >= 0;
        if (startHour >= 0) i.OnceStartTime = platform::encodeTime(startHour, 0, 0);
    };
}

// Sets nothing but the kind and the switch, so start-up items made this way keep their default
// waits, 90 seconds for the system and 30 for the program; the captions rely on that.
ItemSetup kind(TScheduleKind k, bool enabled = true)
{
    return [=](TTaskScheduleItem& i) {
        i.Kind = k;
        i.Enabled = enabled;
    };
}

// The local wall-clock time of a UTC instant under the pinned zone.
TDateTime localOf(int y, unsigned mo, unsigned d, int hourUtc, int minuteUtc)
{
    using namespace std::chrono;
    return platform::toDateTime(sys_days{year{y} / month{mo} / day{d}} + hours{hourUtc} + minutes{minuteUtc});
}

// None leaves the task as it was. Run calls the start hook and leaves the last run alone. Skip
// starts nothing, moves the last run to the poll time and logs a warning.
enum class Outcome { None, Run, Skip };

// One row feeds two checks on the same item and task: next is compared with GetNextRunTime,
// outcome with what CheckDue does at now.
struct DatedCase {
    const char* what;
    ItemSetup setup;
    TDateTime lastRun;
    TDateTime now;
    // Matters only once a run is late. Lateness counts in whole seconds: 60.999 s after midnight
    // still runs, 61 s is skipped. With the switch off, a daily run from the day before is started
    // however late it is.
    bool skipMissed;
    TDateTime next;
    Outcome outcome;
};

TEST_F(ScheduleTest, NextRunAndDueTestOfEveryDatedExample)
{
    const TDateTime never = kScheduleNever;
    // A 30-minute item counts from here, so it is due at 10:30:05. The poll at 10:30:04 must do
    // nothing and the one a second later must start it.
    const TDateTime lastMinutely = dt(2024, 3, 5, 10, 0, 5);
    // A once item is due only on its own date, from its start time to the end of that day, and
    // only if the task has not run that day. A poll one second into 11 May starts nothing even
    // without skipping, and so does a last run dated after the poll.
    const TDateTime onceDay = dt(2024, 5, 10);
    const TDateTime onceAt = dt(2024, 5, 10, 14, 0, 0);
    // Under 1 ms before the time counts as the time itself.
    const TDateTime almost = 0.4 / 86400000.0;

    // Unticked days are stepped over in one pass that looks at Sunday first. After Friday 8 March
    // 2024 comes Saturday the 9th; unticked, it moves to Sunday the 10th, and Sunday is not looked
    // at again, so the run is due there. A monthly item goes one month on before it looks for its
    // day: from 15 January to 15 February, and the next 1st is 1 March.
    const DatedCase cases[] = {
        {"new minutely item, never ran", minutely(30), 0, dt(2024, 3, 5, 10, 0, 0), false, dt(1899, 12, 30, 0, 30),
         Outcome::Run},
        {"the same, skipping missed runs", minutely(30), 0, dt(2024, 3, 5, 10, 0, 0), true, dt(1899, 12, 30, 0, 30),
         Outcome::Skip},
        {"minutely, a second early", minutely(30), lastMinutely, dt(2024, 3, 5, 10, 30, 4), true,
         dt(2024, 3, 5, 10, 30, 5), Outcome::None},
        {"minutely, on time", minutely(30), lastMinutely, dt(2024, 3, 5, 10, 30, 5), true, dt(2024, 3, 5, 10, 30, 5),
         Outcome::Run},
        {"minutely, within a millisecond", minutely(30), lastMinutely, dt(2024, 3, 5, 10, 30, 5) - almost, true,
         dt(2024, 3, 5, 10, 30, 5), Outcome::Run},
        {"hourly", hourly(2), dt(2024, 3, 5, 23, 15, 0), dt(2024, 3, 6, 1, 15, 0), true, dt(2024, 3, 6, 1, 15, 0),
         Outcome::Run},
        {"daily, no start time", daily(ed1st, kEveryDay), dt(2024, 3, 5, 18, 0, 0), dt(2024, 3, 6, 0, 0, 30), true,
         dt(2024, 3, 6), Outcome::Run},
        {"daily, 60 s late still runs", daily(ed1st, kEveryDay), dt(2024, 3, 5, 18, 0, 0),
         dt(2024, 3, 6, 0, 1, 0, 999), true, dt(2024, 3, 6), Outcome::Run},
        {"daily, 61 s late is skipped", daily(ed1st, kEveryDay), dt(2024, 3, 5, 18, 0, 0), dt(2024, 3, 6, 0, 1, 1),
         true, dt(2024, 3, 6), Outcome::Skip},
        {"daily, late without skipping", daily(ed1st, kEveryDay), dt(2024, 3, 5, 18, 0, 0), dt(2024, 3, 7, 8, 0, 0),
         false, dt(2024, 3, 6), Outcome::Run},
        {"daily, Saturday moves to Sunday (Sunday checked first)", daily(ed1st, {1, 2, 3, 4, 5}, 9),
         dt(2024, 3, 8, 12, 0, 0), dt(2024, 3, 9, 9, 0, 0), true, dt(2024, 3, 10, 9, 0, 0), Outcome::None},
        {"daily, no day ticked: due where the single pass ends", daily(ed1st, {}), dt(2024, 3, 8, 12, 0, 0),
         dt(2024, 3, 10, 0, 0, 0), true, dt(2024, 3, 10), Outcome::Run},
        {"daily, every 3rd day", daily(ed3rd, kEveryDay, 6, 30), dt(2024, 2, 28, 6, 30, 0), dt(2024, 3, 2, 6, 30, 0),
         true, dt(2024, 3, 2, 6, 30, 0), Outcome::Run},
        {"weekly, every 2nd week on Wednesday", weekly(ew2nd, {3}, 9), dt(2024, 3, 4, 8, 0, 0),
         dt(2024, 3, 13, 9, 0, 0), true, dt(2024, 3, 20, 9, 0, 0), Outcome::None},
        {"weekly, no day ticked", weekly(ew1st, {}), dt(2024, 3, 4), dt(2030, 1, 1), false, never, Outcome::None},
        {"monthly day 1: one month on, then the next 1st", monthlyDay(nd1st, kEveryMonth), dt(2024, 1, 15, 11, 0, 0),
         dt(2024, 2, 1, 0, 0, 0), true, dt(2024, 3, 1), Outcome::None},
        {"monthly day 31 in April only", monthlyDay(nd31th, {4}), dt(2024, 4, 30, 22, 0, 0), dt(2025, 4, 30, 0, 0, 10),
         true, dt(2025, 4, 30), Outcome::Run},
        {"monthly day 30 in March: February on the way does not pull it back", monthlyDay(nd30th, {3}),
         dt(2024, 12, 20), dt(2025, 3, 29), true, dt(2025, 3, 30), Outcome::None},
        {"monthly, last Friday", monthlyWhich(wwLast, wdFriday, kEveryMonth, 9), dt(2024, 3, 29, 9, 0, 5),
         dt(2024, 4, 26, 8, 59, 59), true, dt(2024, 4, 26, 9, 0, 0), Outcome::None},
        {"monthly, first Monday is 1 April (ISO week 1 of April)", monthlyWhich(wwFirst, wdMonday, kEveryMonth),
         dt(2024, 3, 27, 10, 0, 0), dt(2024, 4, 1, 0, 0, 0), true, dt(2024, 4, 1), Outcome::Run},
        {"monthly, no month ticked", monthlyDay(nd1st, {}), dt(2024, 1, 15), dt(2030, 1, 1), false, never,
         Outcome::None},
        {"once, before its time", once(onceDay, 14), 0, dt(2024, 5, 10, 13, 59, 59), true, onceAt, Outcome::None},
        {"once, at its time", once(onceDay, 14), 0, onceAt, true, onceAt, Outcome::Run},
        {"once, late the same day", once(onceDay, 14), 0, dt(2024, 5, 10, 23, 59, 59), false, onceAt, Outcome::Run},
        {"once, ran earlier that day", once(onceDay, 14), dt(2024, 5, 10, 8, 0, 0), dt(2024, 5, 10, 15, 0, 0), true,
         onceAt, Outcome::None},
        {"once, the day after", once(onceDay, 14), 0, dt(2024, 5, 11, 0, 0, 1), false, onceAt, Outcome::None},
        {"once, last run after now", once(onceDay, 14), dt(2024, 5, 12), dt(2024, 5, 10, 14, 30, 0), false, onceAt,
         Outcome::None},
        {"once without a start time", once(onceDay), 0, dt(2024, 5, 10, 0, 0, 30), true, onceDay, Outcome::Run},
        {"system start-up", kind(skAtSystemStartup), 0, dt(2024, 5, 10), false, never, Outcome::None},
        {"program start-up", kind(skAtProgramStartup), 0, dt(2024, 5, 10), false, never, Outcome::None},
        {"system shut-down", kind(skAtSystemShutdown), 0, dt(2024, 5, 10), false, never, Outcome::None},
        {"disabled", kind(skMinutelly, false), 0, dt(2024, 5, 10), false, never, Outcome::None},
        // Spring forward: the clock goes 02:00 -> 03:00. Wall-clock arithmetic
        // puts the run at 02:30, which no clock shows; the first poll reads
        // 03:00 and finds it half an hour late.
        {"hourly across the spring change", hourly(1), dt(2024, 3, 31, 1, 30, 0), localOf(2024, 3, 31, 1, 0), true,
         dt(2024, 3, 31, 2, 30, 0), Outcome::Skip},
        // Fall back: 02:00 to 03:00 comes twice; the first 02:31 is a minute
        // after the run's wall-clock time.
        {"daily at 02:30 on the autumn change", daily(ed1st, kEveryDay, 2, 30), dt(2024, 10, 26, 12, 0, 0),
         localOf(2024, 10, 27, 0, 31), true, dt(2024, 10, 27, 2, 30, 0), Outcome::Run},
    };

    // The zone is pinned: 01:00 UTC on 31 March 2024 reads 03:00 in Berlin.
    ASSERT_EQ(iso(localOf(2024, 3, 31, 1, 0)), "2024-03-31 03:00:00.000");
    // Two instants an hour apart give the same wall-clock text: 00:31 UTC is two hours behind
    // Berlin, 01:31 UTC only one. The schedule compares wall-clock times, so it cannot tell them
    // apart.
    ASSERT_EQ(iso(localOf(2024, 10, 27, 0, 31)), "2024-10-27 02:31:00.000");
    ASSERT_EQ(iso(localOf(2024, 10, 27, 1, 31)), "2024-10-27 02:31:00.000");

    modeltest::RecordingMainWindow form;
    // Declared after form and therefore destroyed before it, so the registration never outlasts
    // the window it refers to.
    MainFormRegistration registration(form);
    for (const DatedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTaskScheduleItem item(dt(2024, 1, 1));
        c.setup(item);
        auto task = makeTask(c.lastRun, c.skipMissed);
        // Has to be read before CheckDue: a skip moves the last run, and the next time would then
        // be counted from the new value.
        EXPECT_EQ(iso(item.GetNextRunTime(*task)), iso(c.next));

        // Created anew for each row, so the list starts empty and no start of an earlier row can
        // be mistaken for one of this row.
        RecordingStart starts;
        // The window is shared by all rows, so its recorded calls must be emptied before each
        // poll.
        form.calls.clear();
        item.CheckDue(*task, c.now);
        switch (c.outcome) {
        case Outcome::None:
            EXPECT_TRUE(starts.started.empty());
            EXPECT_EQ(task->LastRun, c.lastRun);
            EXPECT_TRUE(log_->lines.empty());
            break;
        case Outcome::Run:
            EXPECT_EQ(starts.started, std::vector<TTask*>{task.get()});
            EXPECT_EQ(task->LastRun, c.lastRun) << "the start sets the last run, not the poll";
            EXPECT_TRUE(log_->lines.empty());
            break;
        case Outcome::Skip:
            EXPECT_TRUE(starts.started.empty());
            // Moving the last run to the poll time settles the missed run. If it stayed, the same
            // run would be found late again and another warning logged at the next poll.
            EXPECT_EQ(task->LastRun, c.now);
            ASSERT_EQ(log_->lines.size(), 1u);
            EXPECT_EQ(log_->lines[0].first, ltWarning);
            EXPECT_EQ(log_->lines[0].second, kSkipText);
            // The list is redrawn before the state is checked, and the comparison fixes that
            // order.
            EXPECT_EQ(form.calls, (std::vector<std::string>{"UpdateListView", "CheckState"}));
            break;
        }
    }
}

// Follows one item over several polls. The task never ran, so its first due time lies in 1899 and
// the first poll skips it; after that the schedule has to go on normally instead of skipping
// forever.
TEST_F(ScheduleTest, ASkippedFirstRunComesBackOneIntervalLater)
{
    TTaskScheduleItem item(dt(2024, 1, 1));
    item.Kind = skMinutelly;
    auto task = makeTask(0, true);
    RecordingStart starts;

    const TDateTime firstPoll = dt(2024, 3, 5, 10, 0, 0);
    item.CheckDue(*task, firstPoll);
    EXPECT_TRUE(starts.started.empty());
    EXPECT_EQ(task->LastRun, firstPoll);
    // The skip at 10:00 now serves as the last run, and the default interval of a new item is 30
    // minutes.
    EXPECT_EQ(iso(item.GetNextRunTime(*task)), "2024-03-05 10:30:00.000");

    item.CheckDue(*task, dt(2024, 3, 5, 10, 29, 55));
    EXPECT_TRUE(starts.started.empty());
    item.CheckDue(*task, dt(2024, 3, 5, 10, 30, 0));
    EXPECT_EQ(starts.started.size(), 1u);
    // The count is still the one from the first poll: the later start adds no warning.
    EXPECT_EQ(log_->lines.size(), 1u);
}

// Polls every five seconds from 10:00:00; each start takes the time a real
// one does before it records its run (the poll and the start alert).
TEST_F(ScheduleTest, IntervalRunsKeepToTheirScheduleAcrossPolls)
{
    // Each step is the interval of its item in seconds, used below to work out when the five runs
    // must fall.
    for (const auto& [setup, step] : {std::pair{minutely(1), 60}, std::pair{hourly(1), 3600}}) {
        TTaskScheduleItem item(dt(2024, 1, 1));
        setup(item);
        const TDateTime first = dt(2024, 3, 5, 10, 0, 0);
        auto task = makeTask(first, false);
        std::vector<TDateTime> runs;
        TDateTime pollTime = first;
        // The hook stands in for the real start: it notes the poll that triggered it and records
        // the run slightly later. It captures local variables by reference, so it must not stay
        // installed beyond this pass.
        const TScheduledStart previous = InstallScheduledStart([&](TTask& t) {
            runs.push_back(pollTime);
            // The 40 ms are the point of the test. Counted from the last run alone, a run at
            // 10:01:00.040 would make the next one due at 10:02:00.040; the poll at 10:02:00 would
            // miss it and the run would slip to 10:02:05, then further with each interval.
            t.LastRun = pollTime + platform::encodeTime(0, 0, 0, 40);
        });
        for (int s = 5; s <= 5 * step; s += 5) {
            // Dates are counted in days, so seconds are divided by 86400. Computing from first
            // each time keeps rounding errors from adding up over the 3600 polls of the hourly
            // item.
            pollTime = first + s / 86400.0;
            item.CheckDue(*task, pollTime);
        }
        // Put back before the assertions, because a failing ASSERT leaves the test at once and
        // would leave the hook pointing at dead variables.
        InstallScheduledStart(previous);
        ASSERT_EQ(runs.size(), 5u);
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(iso(runs[i]), iso(first + static_cast<double>((i + 1) * step) / 86400.0)) << i;

        // A run started late (a start alert left open), or by hand, counts
        // the next interval from itself, so nothing is run twice to catch up.
        task->ScheduledRun = dt(2024, 3, 5, 11, 0, 0);
        // The run due at 11:00 began at 11:03. The next one is due at 11:04 for the minutely item
        // and at 12:03 for the hourly one, so the planned time no longer counts once the start is
        // this late.
        task->LastRun = dt(2024, 3, 5, 11, 3, 0);
        EXPECT_EQ(item.GetNextRunTime(*task), task->LastRun + step / 86400.0);
    }
}

TEST_F(ScheduleTest, AnItemSavedAMomentAgoIsNotLateAndAnOpenDialogHoldsTheSchedule)
{
    RecordingStart starts;
    auto task = makeTask(0, true);
    // The item has to be in the task's own schedule here, because CheckSchedules goes through that
    // list instead of being given an item.
    task->Schedule.Add(std::make_unique<TTaskScheduleItem>(dt(2024, 1, 1)));
    minutely(1)(task->Schedule[0]);

    // The dialog is open and its item already in the list: nothing happens.
    task->Editing = true;
    // Without the hold, this poll would skip the item: the task never ran, so its first run counts
    // as more than a century late.
    task->CheckSchedules(dt(2024, 3, 5, 10, 0, 0));
    EXPECT_TRUE(starts.started.empty());
    EXPECT_TRUE(log_->lines.empty());
    EXPECT_EQ(task->LastRun, 0);

    // Saved at 10:00:30: the first poll after runs the task, with no skip.
    task->Editing = false;
    // The save time limits how late an item can be. At 10:00:33 the item is three seconds late,
    // counted from the save, and not late since 1899, so it runs.
    task->ScheduleSavedAt = dt(2024, 3, 5, 10, 0, 30);
    task->CheckSchedules(dt(2024, 3, 5, 10, 0, 33));
    EXPECT_EQ(starts.started.size(), 1u);
    EXPECT_TRUE(log_->lines.empty());

    // Missed for longer than a minute after the save, it is skipped as before.
    task->CheckSchedules(dt(2024, 3, 5, 10, 1, 35));
    // The recorded start does not set the last run, so the item is still due at this poll. It is
    // now 65 seconds past the save, more than the 60 allowed, and is skipped.
    EXPECT_EQ(starts.started.size(), 1u);
    ASSERT_EQ(log_->lines.size(), 1u);
    EXPECT_EQ(log_->lines[0].second, kSkipText);
}

TEST_F(ScheduleTest, NoStartIsInstalledSoADueItemStartsNothing)
{
    TTaskScheduleItem item(dt(2024, 1, 1));
    item.Kind = skMinutelly;
    auto task = makeTask(0, false);
    // Installs an empty function. Calling one throws, so CheckDue has to test the hook first and
    // then leave the last run at 0.
    const TScheduledStart previous = InstallScheduledStart({});
    item.CheckDue(*task, dt(2024, 3, 5));
    EXPECT_EQ(task->LastRun, 0);
    InstallScheduledStart(previous);
}

TEST_F(ScheduleTest, ComputationsStopAtTheEndOfTheCalendar)
{
    // A last run near the year 9999 (a damaged value) gives "never", not a
    // date that wraps around or a search that does not end.
    const ItemSetup setups[] = {
        monthlyWhich(wwFirst, wdMonday, {1}),       monthlyWhich(wwLast, wdSunday, {1}),
        monthlyDay(nd31th, {1}),                    weekly(ew10th, {7}),
        daily(ed14th, kEveryDay),                   minutely(600000),
    };
    for (const ItemSetup& setup : setups) {
        TTaskScheduleItem item(dt(2024, 1, 1));
        setup(item);
        // From 1 June 9999 the next January would fall in the year 10000, and 600000 minutes are
        // about 416 days. The two short intervals, 14 days and 10 weeks, are also expected to give
        // "never", so the cut-off comes before the last day of 9999.
        auto task = makeTask(dt(9999, 6, 1), false);
        // The caption names the failing setup, as the table itself has no labels.
        EXPECT_EQ(item.GetNextRunTime(*task), kScheduleNever) << item.GetStrCaption();
    }
}

TEST(ScheduleItemTest, NewItemDefaults)
{
    // A once item starts one calendar month on, clamped to the month's end.
    const TTaskScheduleItem item(dt(2024, 1, 31, 10, 15, 0));
    // 31 January plus one month has no day of its own; 2024 is a leap year, so the clamp stops at
    // the 29th. The time of day is carried over.
    EXPECT_EQ(iso(item.OnceRunDate), "2024-02-29 10:15:00.000");
    EXPECT_TRUE(item.Enabled);
    EXPECT_EQ(item.Kind, skHourly);
    EXPECT_EQ(item.MinutellyValue, 30);
    EXPECT_EQ(item.HourlyValue, 2);
    EXPECT_EQ(item.DailyEveryNumDays, ed1st);
    EXPECT_EQ(item.WeeklyEveryNumWeek, ew1st);
    EXPECT_EQ(item.MonthlyKind, mkEveryDay);
    EXPECT_EQ(item.MonthlyEveryNumDay, nd1st);
    EXPECT_EQ(item.MonthlyWhichDayType, wwFirst);
    EXPECT_EQ(item.MonthlyWhichDayWeek, wdMonday);
    // Everything ticked is the default, which is why the builders above write each flag, including
    // those that are to be off.
    for (int d = 1; d <= 7; ++d) EXPECT_TRUE(item.DailyDay(d) && item.WeeklyDay(d)) << d;
    for (int m = 1; m <= 12; ++m) EXPECT_TRUE(item.MonthlyMonth(m)) << m;
    // A start time is a bare time of day, stored on day zero of the date type, hence the 1899
    // date. Adding it to a midnight gives the run time.
    for (TDateTime start : {item.DailyStartTime, item.WeeklyStartTime, item.MonthlyStartTime, item.OnceStartTime})
        EXPECT_EQ(iso(start), "1899-12-30 09:00:00.000");
    EXPECT_FALSE(item.DailyUseStartTime || item.WeeklyUseStartTime || item.MonthlyUseStartTime
                 || item.OnceUseStartTime);
    EXPECT_TRUE(item.AtSystemStartupWait);
    EXPECT_EQ(item.AtSystemStartupWaitSecValue, 90);
    EXPECT_TRUE(item.AtProgramStartupWait);
    EXPECT_EQ(item.AtProgramStartupWaitSecValue, 30);
    EXPECT_FALSE(item.SystemShutdownLimitExecTime);
    EXPECT_EQ(item.SystemShutdownMaxSec, 180);
}

// ---- Registry form ----

class ScheduleRegistryTest : public testing::Test {
protected:
    // Comes before reg_, so the scoped registry is set up before reg_ is made and is still in
    // place when reg_ is destroyed.
    fwtest::ScopedRegistry registry_;
    TSafeRegistry reg_;
};

TEST_F(ScheduleRegistryTest, ValuesAreWrittenInOrderWithTheirStoredForms)
{
    TTaskScheduleItem item(dt(2024, 1, 1));
    item.Kind = skMonthly;
    item.DailyEveryNumDays = ed14th;
    item.WeeklyEveryNumWeek = ew10th;
    item.MonthlyKind = mkWhichDay;
    item.MonthlyEveryNumDay = nd21th;
    item.MonthlyWhichDayType = wwLast;
    item.MonthlyWhichDayWeek = wdSunday;
    // Tuesday and December are on by default. Switching them off proves that a false value is
    // really written and read, and not just left at the default.
    item.DailyTuesdays = false;
    item.MonthlyDecember = false;
    // The odd seconds and milliseconds show that the full precision of the date survives storage.
    item.OnceStartTime = platform::encodeTime(14, 30, 15, 250);
    item.SaveToRegistry(reg_, "\\Task\\AutoRun\\Schedule\\1");
    // Saving must leave no key open, since the caller reuses the same registry object for other
    // keys.
    EXPECT_FALSE(reg_.hasOpenKey());

    ASSERT_TRUE(reg_.openKeyReadOnly("\\Task\\AutoRun\\Schedule\\1"));
    const std::vector<std::string> names = {
        "Enabled", "Kind", "MinutellyValue", "HourlyValue", "DailyEveryNumDays", "DailyMondays", "DailyTuesdays",
        "DailyWednesdays", "DailyThursdays", "DailyFridays", "DailySaturdays", "DailySundays", "DailyUseStartTime",
        "DailyStartTime", "WeeklyEveryNumWeek", "WeeklyMondays", "WeeklyTuesdays", "WeeklyWednesdays",
        "WeeklyThursdays", "WeeklyFridays", "WeeklySaturdays", "WeeklySundays", "WeeklyUseStartTime",
        "WeeklyStartTime", "MonthlyKind", "MonthlyEveryNumDay", "MonthlyWhichDayType", "MonthlyWhichDayWeek",
        "MonthlyJanuary", "MonthlyFebruary", "MonthlyMarch", "MonthlyApril", "MonthlyMay", "MonthlyJune",
        "MonthlyJuly", "MonthlyAugust", "MonthlySeptember", "MonthlyOctober", "MonthlyNovember", "MonthlyDecember",
        "MonthlyUseStartTime", "MonthlyStartTime", "AtSystemStartupWait", "AtSystemStartupWaitSecValue",
        "AtProgramStartupWait", "AtProgramStartupWaitSecValue", "SystemShutdownLimitExecTime",
        "SystemShutdownMaxSec", "OnceRunDate", "OnceUseStartTime", "OnceStartTime",
    };
    // Both the names and their order are part of the stored form, so a field that is renamed or
    // written at another place fails here.
    EXPECT_EQ(reg_.getValueNames(), names);

    // Enumerations are stored as the names of their members, not as numbers, so reordering an
    // enumeration does not change what stored items mean, while renaming a member does.
    const std::pair<const char*, const char*> texts[] = {
        {"Kind", "skMonthly"},          {"DailyEveryNumDays", "ed14th"},  {"WeeklyEveryNumWeek", "ew10th"},
        {"MonthlyKind", "mkWhichDay"},  {"MonthlyEveryNumDay", "nd21th"}, {"MonthlyWhichDayType", "wwLast"},
        {"MonthlyWhichDayWeek", "wdSunday"},
    };
    for (const auto& [name, text] : texts) EXPECT_EQ(reg_.readString(name), text) << name;
    EXPECT_EQ(reg_.readInteger("Enabled"), 1);
    EXPECT_EQ(reg_.readInteger("DailyTuesdays"), 0);
    EXPECT_EQ(reg_.readInteger("HourlyValue"), 2);
    // A date is stored as the eight raw bytes of its floating-point value, with no conversion to
    // text that could round it.
    EXPECT_EQ(reg_.readBinary("OnceStartTime")->size(), 8u);
    EXPECT_EQ(reg_.readDateTime("OnceStartTime"), item.OnceStartTime);
    reg_.closeKey();

    // Built with another date on purpose: its own run date would be in 2030, so the comparison
    // fails if loading leaves that field untouched.
    TTaskScheduleItem loaded(dt(2030, 1, 1));
    loaded.LoadFromRegistry(reg_, "\\Task\\AutoRun\\Schedule\\1");
    EXPECT_EQ(loaded, item);
    EXPECT_FALSE(reg_.hasOpenKey());
}

TEST_F(ScheduleRegistryTest, EveryEnumerationTextReadsBack)
{
    // Each member of each enumeration, written and read again.
    for (int v = 0; v < 31; ++v) {
        // Thirty-one passes cover the month days, the longest of these lists. The shorter ones
        // start over by remainder, for example v = 14 gives the first daily interval again, so
        // every value in their ranges is reached at least twice.
        TTaskScheduleItem item(dt(2024, 1, 1));
        item.Kind = static_cast<TScheduleKind>(v % 9);
        item.DailyEveryNumDays = static_cast<TEveryNumDays>(v % 14);
        item.WeeklyEveryNumWeek = static_cast<TEveryNumWeeks>(v % 10);
        item.MonthlyKind = static_cast<TMonthlyKind>(v % 2);
        item.MonthlyEveryNumDay = static_cast<TMonthDayNum>(v);
        item.MonthlyWhichDayType = static_cast<TWhichWeek>(v % 5);
        item.MonthlyWhichDayWeek = static_cast<TWhichWeekDay>(v % 7);
        // Each pass writes over the same key, so a value that was not written again would come
        // back from the pass before and show up as a difference.
        item.SaveToRegistry(reg_, "\\Item");
        TTaskScheduleItem loaded(dt(2024, 1, 1));
        loaded.LoadFromRegistry(reg_, "\\Item");
        EXPECT_EQ(loaded, item) << v;
    }
    ASSERT_TRUE(reg_.openKeyReadOnly("\\Item"));
    // The last pass had v = 30, counted from zero, so the key must now hold the 31st day.
    EXPECT_EQ(reg_.readString("MonthlyEveryNumDay"), "nd31th");
}

TEST_F(ScheduleRegistryTest, AnEmptyKeyLoadsADisabledOnceItemOfZeros)
{
    ASSERT_TRUE(reg_.createKey("\\Empty"));
    TTaskScheduleItem loaded(dt(2024, 1, 1));
    loaded.LoadFromRegistry(reg_, "\\Empty");

    // Built by hand as the expected result. Absent values do not give the defaults of a new item:
    // a missing enumeration text falls to the member set below, and the item comes out disabled,
    // so an empty key cannot start anything by schedule.
    TTaskScheduleItem zeros(dt(2024, 1, 1));
    zeros.Enabled = false;
    zeros.Kind = skOnce;
    zeros.MinutellyValue = zeros.HourlyValue = 0;
    zeros.DailyEveryNumDays = ed14th;
    zeros.WeeklyEveryNumWeek = ew10th;
    zeros.MonthlyKind = mkWhichDay;
    zeros.MonthlyEveryNumDay = nd31th;
    zeros.MonthlyWhichDayType = wwLast;
    zeros.MonthlyWhichDayWeek = wdSunday;
    for (int d = 1; d <= 7; ++d) zeros.DailyDay(d) = zeros.WeeklyDay(d) = false;
    for (int m = 1; m <= 12; ++m) zeros.MonthlyMonth(m) = false;
    zeros.DailyStartTime = zeros.WeeklyStartTime = zeros.MonthlyStartTime = zeros.OnceStartTime = 0;
    zeros.AtSystemStartupWait = zeros.AtProgramStartupWait = false;
    // The start-time flags and the shut-down limit are not touched here, because a new item
    // already has them off.
    zeros.AtSystemStartupWaitSecValue = zeros.AtProgramStartupWaitSecValue = zeros.SystemShutdownMaxSec = 0;
    // The constructor puts a date one month on in this field, so it has to be cleared to match a
    // missing value.
    zeros.OnceRunDate = 0;
    EXPECT_EQ(loaded, zeros);

    // A key that does not exist reads the same and is not made.
    TTaskScheduleItem missing(dt(2024, 1, 1));
    missing.LoadFromRegistry(reg_, "\\Nowhere");
    EXPECT_EQ(missing, zeros);
    // Loading must not create the key it looks for; otherwise reading a schedule that is not there
    // would leave an empty item behind.
    EXPECT_FALSE(reg_.keyExists("\\Nowhere"));
}

TEST_F(ScheduleRegistryTest, UnknownTextsAndWrongTypesReadAsMissing)
{
    ASSERT_TRUE(reg_.openKey("\\Odd", true));
    reg_.writeString("Kind", "SKMINUTELLY");           // letter case counts
    reg_.writeString("DailyEveryNumDays", "ed15th");   // no such member
    reg_.writeString("MonthlyKind", "");
    reg_.writeString("MonthlyEveryNumDay", "nd21st");  // the stored text is "nd21th"
    reg_.writeString("Enabled", "1");                  // a text, not a DWORD
    reg_.writeString("MinutellyValue", "45");
    // The one well-formed value among the bad ones. It shows that a value that cannot be read
    // affects only its own field and does not stop the loading.
    reg_.writeInteger("HourlyValue", 7);
    // Four bytes where a date needs eight, so the size alone rules it out and the field reads as
    // 0.
    const std::uint32_t shortDate = 0x40E5C600;
    reg_.writeBinary("OnceRunDate", &shortDate, sizeof shortDate);
    // Has the right size but is no number. Kept as a date, it would make every comparison in the
    // schedule false.
    const double notADate = std::nan("");
    reg_.writeBinary("DailyStartTime", &notADate, sizeof notADate);
    // A billion days is more than two million years, far past the year 9999, so a value of the
    // right size and type must still pass a range check.
    const double pastTheCalendar = 1e9;
    reg_.writeBinary("WeeklyStartTime", &pastTheCalendar, sizeof pastTheCalendar);
    reg_.closeKey();

    TTaskScheduleItem item(dt(2024, 1, 1));
    item.LoadFromRegistry(reg_, "\\Odd");
    EXPECT_EQ(item.Kind, skOnce);
    EXPECT_EQ(item.DailyEveryNumDays, ed14th);
    EXPECT_EQ(item.MonthlyKind, mkWhichDay);
    EXPECT_EQ(item.MonthlyEveryNumDay, nd31th);
    EXPECT_FALSE(item.Enabled);
    EXPECT_EQ(item.MinutellyValue, 0);
    EXPECT_EQ(item.HourlyValue, 7);
    EXPECT_EQ(item.OnceRunDate, 0);
    EXPECT_EQ(item.DailyStartTime, 0);
    EXPECT_EQ(item.WeeklyStartTime, 0);
}

// ---- Captions ----

TEST(ScheduleItemTest, Captions)
{
    // Names of days and months come from the locale functions the expected texts are built with,
    // so the table holds under whatever locale the tests run.
    const auto dayName = [](int d) { return platform::localeDayName(d, false); };
    const auto monthName = [](int m) { return platform::localeMonthName(m, false); };
    const std::string nine = platform::formatLocalTime(platform::encodeTime(9, 0, 0));
    std::string allMonths;
    // The separator goes in front of each name but the first, so the list has no trailing comma.
    for (int m = 1; m <= 12; ++m) allMonths += (m > 1 ? ", " : "") + monthName(m);

    struct Case {
        ItemSetup setup;
        std::string caption;
    };
    // An interval of one drops its number, and with all seven days ticked it reads "every day".
    // The ending goes by the whole number and not its last digit: 1-st, 2-nd and 3-rd, but 21-th
    // and 22-th. An empty list of days or months shows "[no items]".
    const Case cases[] = {
        {minutely(30), "Run every 30 minute(s)."},
        {hourly(2), "Run every 2 hour(s)."},
        {daily(ed1st, kEveryDay), "Run every day."},
        {daily(ed1st, kEveryDay, 9), "Run every day; starting at " + nine + "."},
        {daily(ed1st, {1, 2, 3, 4, 5}),
         "Run every " + dayName(1) + ", " + dayName(2) + ", " + dayName(3) + ", " + dayName(4) + ", " + dayName(5)
             + "."},
        {daily(ed1st, {}), "Run every [no items]."},
        {daily(ed3rd, {1, 5}, 9), "Run every 3-rd day on " + dayName(1) + ", " + dayName(5) + "; starting at " + nine
                                      + "."},
        {daily(ed14th, {7}), "Run every 14-th day on " + dayName(7) + "."},
        {weekly(ew1st, {3}), "Run every week on " + dayName(3) + "."},
        {weekly(ew2nd, {6, 7}, 9), "Run every 2-nd week on " + dayName(6) + ", " + dayName(7) + "; starting at "
                                       + nine + "."},
        {monthlyDay(nd1st, kEveryMonth), "Run every 1-st day of month(s): " + allMonths + "."},
        {monthlyDay(nd21th, {1, 7}), "Run every 21-th day of month(s): " + monthName(1) + ", " + monthName(7) + "."},
        {monthlyDay(nd22th, {2}), "Run every 22-th day of month(s): " + monthName(2) + "."},
        {monthlyWhich(wwFourth, wdSunday, {}),
         "Run every fouth " + platform::localeDayName(7, true) + " of month(s): [no items]."},
        {monthlyWhich(wwLast, wdFriday, {12}, 9), "Run every last " + platform::localeDayName(5, true)
                                                      + " of month(s): " + monthName(12) + "; starting at " + nine
                                                      + "."},
        {kind(skAtSystemStartup), "Run at system startup (wait 90 seconds)."},
        {[](TTaskScheduleItem& i) {
             i.Kind = skAtSystemStartup;
             // With the wait off, the part in brackets must disappear although the 90 seconds are
             // still stored.
             i.AtSystemStartupWait = false;
         },
         "Run at system startup."},
        {kind(skAtProgramStartup), "Run at program startup (wait 30 seconds)."},
        {kind(skAtSystemShutdown), "Run at system shutdown."},
        {[](TTaskScheduleItem& i) {
             i.Kind = skAtSystemShutdown;
             // The limit shows only when switched on; its 180 seconds are the default of a new
             // item.
             i.SystemShutdownLimitExecTime = true;
         },
         "Run at system shutdown (limit Task work time to 180 seconds)."},
        {once(dt(2024, 5, 10), 14), "Run once at: " + platform::formatLocalDate(dt(2024, 5, 10)) + " "
                                        + platform::formatLocalTime(platform::encodeTime(14, 0, 0)) + "."},
        {once(dt(2024, 5, 10)), "Run once at: " + platform::formatLocalDate(dt(2024, 5, 10)) + "."},
    };
    for (const Case& c : cases) {
        TTaskScheduleItem item(dt(2024, 1, 1));
        // The item is new for each row because a setup writes only the fields of its own kind, and
        // values from an earlier row would otherwise remain.
        c.setup(item);
        EXPECT_EQ(item.GetStrCaption(), c.caption);
    }
}

}  // namespace
