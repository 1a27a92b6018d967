#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <optional>
#include <set>

#include "platform/core/DateTime.h"
#include "platform/core/LocaleText.h"

using namespace platform;

namespace {

struct WeekCase {
    int year, month, day;
    int isoDay, weekOfYear, weekOfMonth;
};

TEST(Calendar, IsoWeeksOfYearAndMonth)
{
    const WeekCase cases[] = {
        {2024, 3, 5, 2, 10, 1},    // an ordinary Tuesday
        {2021, 1, 1, 5, 53, 5},    // a Friday: last week of 2020 and of December
        {2020, 12, 31, 4, 53, 5},  // its Thursday
        {2024, 12, 30, 1, 1, 1},   // a Monday in week 1 of 2025 and of January
        {2024, 3, 1, 5, 9, 5},     // March starts on a Friday: still February's fifth week
        {2024, 3, 3, 7, 9, 5},
        {2024, 3, 4, 1, 10, 1},    // the first Monday starts March's week 1
        {2024, 7, 31, 3, 31, 1},   // July ends on a Wednesday: August's week 1
        {2024, 2, 1, 4, 5, 1},     // a month starting on a Thursday
        {2024, 2, 29, 4, 9, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
        const TDateTime d = encodeDateTime(c.year, c.month, c.day, 23, 59, 59);
        EXPECT_EQ(isoDayOfWeek(d), c.isoDay);
        EXPECT_EQ(isoWeekOfYear(d), c.weekOfYear);
        EXPECT_EQ(isoWeekOfMonth(d), c.weekOfMonth);
    }
}

TEST(Calendar, ElapsedUnitsSinceYearMonthWeekAndDayStart)
{
    // Tuesday 5 March 2024 (leap year), 14:30:15.
    const TDateTime t = encodeDateTime(2024, 3, 5, 14, 30, 15, 999);
    const int daysBefore = 31 + 29 + 4;
    EXPECT_EQ(dayOfYear(t), daysBefore + 1);
    EXPECT_EQ(hourOfYear(t), daysBefore * 24 + 14);
    EXPECT_EQ(hourOfMonth(t), 4 * 24 + 14);
    EXPECT_EQ(hourOfWeek(t), 24 + 14);
    EXPECT_EQ(minuteOfYear(t), daysBefore * 1440 + 870);
    EXPECT_EQ(minuteOfMonth(t), 4 * 1440 + 870);
    EXPECT_EQ(minuteOfWeek(t), 1440 + 870);
    EXPECT_EQ(minuteOfDay(t), 870);
    EXPECT_EQ(secondOfYear(t), daysBefore * 86400 + 52215);
    EXPECT_EQ(secondOfMonth(t), 4 * 86400 + 52215);
    EXPECT_EQ(secondOfWeek(t), 86400 + 52215);
    EXPECT_EQ(secondOfDay(t), 52215);

    const TDateTime newYear = encodeDateTime(2023, 1, 1, 0, 0, 0);  // a Sunday
    EXPECT_EQ(dayOfYear(newYear), 1);
    EXPECT_EQ(secondOfYear(newYear), 0);
    EXPECT_EQ(hourOfWeek(newYear), 6 * 24);
    EXPECT_EQ(dayOfYear(encodeDate(2024, 12, 31)), 366);
    EXPECT_EQ(secondOfYear(encodeDateTime(2024, 12, 31, 23, 59, 59)), 366 * 86400 - 1);
}

TEST(Calendar, LocaleNamesAndDateTimeText)
{
    std::set<std::string> months, days;
    for (int m = 1; m <= 12; ++m) {
        EXPECT_FALSE(localeMonthName(m, false).empty());
        months.insert(localeMonthName(m, true));
    }
    for (int d = 1; d <= 7; ++d) days.insert(localeDayName(d, true));
    EXPECT_EQ(months.size(), 12u);
    EXPECT_EQ(days.size(), 7u);
    EXPECT_EQ(localeMonthName(13, true), "");
    EXPECT_EQ(localeDayName(0, false), "");

    // The time is left out at midnight only.
    const std::string midnight = formatLocalDateTime(encodeDate(2024, 3, 5));
    const std::string afternoon = formatLocalDateTime(encodeDateTime(2024, 3, 5, 14, 30, 15));
    EXPECT_EQ(afternoon.rfind(midnight + " ", 0), 0u) << afternoon;
    EXPECT_NE(afternoon.find("30"), std::string::npos);
    EXPECT_NE(afternoon.find("15"), std::string::npos);
}

// Dates and times as old files wrote them, read back in a given locale.
TEST(Calendar, ParsesLocalDatesAndTimes)
{
    const TDateTime now = encodeDateTime(2024, 6, 1, 12, 0, 0);
    const struct {
        const char* locale;
        const char* text;
        std::optional<TDateTime> date;
    } dates[] = {
        {"en_US", "3/5/24", encodeDate(2024, 3, 5)},
        {"en_US", "03/05/2024", encodeDate(2024, 3, 5)},
        {"en_US", "12/31/73", encodeDate(2073, 12, 31)},  // within 50 years ahead
        {"en_US", "1/1/75", encodeDate(1975, 1, 1)},      // 2075 would be more than 50 years ahead
        {"en_US", "1/1/74", encodeDate(2074, 1, 1)},
        {"de_DE", "05.03.24", encodeDate(2024, 3, 5)},
        {"de_DE", "31.12.1999", encodeDate(1999, 12, 31)},
        {"de_DE", "3/5/24", std::nullopt},
        {"en_US", "05.03.24", std::nullopt},
        {"en_US", "2/30/24", std::nullopt},
        {"en_US", "", std::nullopt},
    };
    for (const auto& row : dates) {
        EXPECT_EQ(parseLocalDate(row.text, now, row.locale), row.date) << row.locale << " " << row.text;
        if (row.date) {
            // What the format side writes in that locale reads back.
            const QLocale locale(QString::fromUtf8(row.locale));
            const DateParts p = decodeDateTime(*row.date);
            const std::string written =
                locale.toString(QDate(p.year, p.month, p.day), QLocale::ShortFormat).toStdString();
            EXPECT_EQ(parseLocalDate(written, now, row.locale), row.date) << written;
        }
    }

    const struct {
        const char* locale;
        const char* text;
        std::optional<TDateTime> time;
    } times[] = {
        {"en_US", "9:00 AM", encodeTime(9, 0, 0)},
        {"en_US", "2:30:15 PM", encodeTime(14, 30, 15)},
        {"de_DE", "14:30", encodeTime(14, 30, 0)},
        {"de_DE", "09:05:07", encodeTime(9, 5, 7)},
        {"de_DE", "9 Uhr", std::nullopt},
        {"en_US", "25:00", std::nullopt},
    };
    for (const auto& row : times)
        EXPECT_EQ(parseLocalTime(row.text, row.locale), row.time) << row.locale << " " << row.text;
}

}  // namespace
