/*
 * Checks the conversions between day-count times and calendar parts, Unix seconds, 100 ns file
 * times and packed DOS fields, mostly by converting there and back. Expected local hours assume
 * the process runs in Berlin time, so another zone fails them. The last test compares a cache that
 * keeps state between calls with the stateless conversion.
 */
#include <gtest/gtest.h>

#include "platform/core/DateTime.h"

using namespace platform;

namespace {

TEST(DateTime, EncodesAndDecodesDelphiDays)
{
    struct Case {
        int y, m, d, hh, mm, ss;
        double days;
    };
    // Day 0 is 30 December 1899 and the fraction is the part of the day gone by: 18:00 gives .75.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1970, 1, 1, 0, 0, 0, 25569.0},
        {2000, 2, 29, 12, 0, 0, 36585.5},
        {2024, 12, 31, 18, 0, 0, 45657.75},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(encodeDateTime(c.y, c.m, c.d, c.hh, c.mm, c.ss), c.days) << c.y << "-" << c.m;
        const DateParts p = decodeDateTime(c.days);
        EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
                  std::tie(c.y, c.m, c.d, c.hh, c.mm, c.ss));
    }
    // Days count from Sunday as 1, unlike isoDayOfWeek, where Sunday is 7.
    EXPECT_EQ(dayOfWeek(encodeDate(2026, 12, 12)), 7);  // a Saturday
    EXPECT_EQ(dayOfWeek(encodeDate(2026, 12, 13)), 1);  // Sunday
    EXPECT_FALSE(tryEncodeDate(2023, 2, 29));
    EXPECT_TRUE(tryEncodeDate(2024, 2, 29));
}

TEST(DateTime, NegativeDaysKeepAPositiveTimeFraction)
{
    // The whole part counts days back and the fraction still runs forward from midnight: day -1 at
    // 06:00 is -1.25, not -0.75.
    const double v = encodeDateTime(1899, 12, 29, 6, 0, 0);
    EXPECT_DOUBLE_EQ(v, -1.25);
    const DateParts p = decodeDateTime(v);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 6);
}

TEST(DateTime, LocalTimeFollowsThePinnedZone)
{
    // Tests run with TZ=Europe/Berlin: 2024-07-01 00:00 UTC is 02:00 summer time.
    const std::time_t t = 1719792000;
    const DateParts p = decodeDateTime(unixToDateTime(t));
    EXPECT_EQ(p.hour, 2);
    EXPECT_EQ(dateTimeToUnix(unixToDateTime(t)), t);
    const std::time_t winter = 1704067200;  // 2024-01-01 00:00 UTC -> 01:00
    EXPECT_EQ(decodeDateTime(unixToDateTime(winter)).hour, 1);
}

TEST(DateTime, FileTimeRoundTrip)
{
    EXPECT_EQ(unixToFileTime(0), kFileTimeUnixOffset);
    // 15,000,000 units are 1.5 s and give 1, while one unit before 1970 gives -1: partial seconds
    // round down, not toward zero.
    EXPECT_EQ(fileTimeToUnix(kFileTimeUnixOffset + 15'000'000), 1);
    EXPECT_EQ(fileTimeToUnix(kFileTimeUnixOffset - 1), -1);
    const std::uint64_t ft = unixToFileTime(1719792000, 123'000'000);
    // Near 45,000 days a double moves in steps of about 0.6 microseconds, coarser than a file time
    // unit, so a sample with finer digits might not come back exactly.
    const TDateTime local = fileTimeToDateTime(ft);
    EXPECT_EQ(decodeDateTime(local).millisecond, 123);
    EXPECT_EQ(dateTimeToFileTime(local), ft);
}

TEST(DateTime, DosTimesRoundOddSecondsUp)
{
    struct Case {
        TDateTime in;
        int y, m, d, hh, mm, ss;
    };
    // DOS times hold seconds in steps of two. 31 becomes 32, and 23:59:59 carries through minute,
    // hour, day and month into the next year.
    const Case cases[] = {
        {encodeDateTime(2024, 3, 5, 10, 20, 30), 2024, 3, 5, 10, 20, 30},
        {encodeDateTime(2024, 3, 5, 10, 20, 31), 2024, 3, 5, 10, 20, 32},
        {encodeDateTime(2023, 12, 31, 23, 59, 59), 2024, 1, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const DosDateTime dos = dateTimeToDos(c.in);
        const auto back = dosToDateTime(dos.date, dos.time);
        ASSERT_TRUE(back);
        const DateParts p = decodeDateTime(*back);
        EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
                  std::tie(c.y, c.m, c.d, c.hh, c.mm, c.ss));
    }
    // Dates before 1980 have no DOS form and pack to 0.
    EXPECT_EQ(dateTimeToDos(encodeDate(1979, 6, 1)).packed(), 0u);
    EXPECT_FALSE(dosToDateTime(0, 0));        // month 0
    EXPECT_FALSE(dosToDateTime(0x21, 0xBF7F));  // seconds field 31 -> 62 s
}

TEST(DateTime, DosFieldsBecomeFileTimesWithoutATimeZone)
{
    // 2024-03-05 10:20:30 read as UTC (tests run in Berlin time): 1709634030 s after 1970.
    const std::uint16_t date = ((2024 - 1980) << 9) | (3 << 5) | 5;
    // Seconds are stored halved, so 15 stands for 30.
    const std::uint16_t time = (10 << 11) | (20 << 5) | 15;
    EXPECT_EQ(dosToFileTimeAsIs(date, time), kFileTimeUnixOffset + 1709634030ULL * 10'000'000ULL);
    EXPECT_EQ(dosToFileTimeAsIs(0x21, 0), kFileTimeUnixOffset + 315532800ULL * 10'000'000ULL);  // 1980-01-01
    EXPECT_EQ(dosToFileTimeAsIs(0, 0), 0u);
}

}  // namespace

// The cache gives every moment what the one-by-one conversion gives: across
// both changes of the pinned zone's offset, at the edges of the DOS years
// (an odd last second rounds into 2108 and is held at its end), and in any
// order of hours.
TEST(DateTime, LocalDateCacheGivesWhatEachMomentGivesAlone)
{
    // The cache is taken by reference, so what one call leaves in it is there for the next.
    const auto same = [](LocalDateCache& cache, std::int64_t t) {
        EXPECT_EQ(cache.dosLocalDateTime(t), dosLocalDateTime(t)) << t;
    };
    LocalDateCache cache;
    const std::int64_t changes[] = {1711846800, 1729990800};  // 2024-03-31 and 2024-10-27, 01:00 UTC
    for (const std::int64_t change : changes)
        for (std::int64_t t = change - 7300; t < change + 7300; ++t) same(cache, t);
    const std::int64_t edges[] = {315529200, 4354815599};  // local 1980-01-01 00:00:00, 2107-12-31 23:59:59
    for (const std::int64_t edge : edges)
        for (std::int64_t t = edge - 3; t <= edge + 3; ++t) same(cache, t);

    LocalDateCache jumping;
    std::uint64_t state = 1;
    for (int i = 0; i < 2000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 35 bits, so successive moments usually lie far apart; t + 1 then asks
        // for a close neighbour.
        const auto t = static_cast<std::int64_t>(state >> 29);  // 1970 to past 2107
        same(jumping, t);
        same(jumping, t + 1);
    }
}
