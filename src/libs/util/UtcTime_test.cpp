/*
 * Compares rounding, formatting and parsing of UTC times with fixed expected values. The larger
 * tests are tables whose rows print their input on failure, and many cases share leapDayEnd, where
 * an error of one second or one hour also changes the day or month. A parameterised fixture
 * repeats the formatting under several time zones to show that the machine's zone has no
 * influence. The closing test joins both directions by parsing what the formatters wrote.
 */
#include "util/UtcTime.h"
#include "util/testing/ProcessTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace zl::abap::util;
using namespace std::chrono;

namespace {

// 2024-02-29 23:59:59 UTC, a leap day at the end of its day.
const sys_seconds leapDayEnd = sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59);

// Compiles only where system_clock ticks at least as finely as nanoseconds, because chrono has no
// implicit conversion to a coarser unit.
system_clock::time_point atNs(std::int64_t ns) { return system_clock::time_point{nanoseconds(ns)}; }

} // namespace

TEST(UtcTime, BackendTimestampRoundsToNearestMillisecondTiesToEven)
{
    struct Case {
        std::int64_t agentNs;
        // Agent minus backend: a positive value means that the agent's clock is ahead, and it is
        // subtracted.
        std::int64_t offsetNs;
        std::int64_t expectedMs;
    };
    // The ties below the epoch separate the even rule from rounding half away from zero, which
    // would turn -2.5 ms into -3 instead of -2.
    const Case cases[] = {
        {1'000'000, 0, 1},
        {1'499'999, 0, 1},
        {1'500'000, 0, 2},  // tie, up to the even 2
        {2'500'000, 0, 2},  // tie, down to the even 2
        {2'500'001, 0, 3},
        {500'000, 0, 0},    // tie, down to 0
        {-500'000, 0, 0},   // tie below the epoch, up to 0
        {-1'500'000, 0, -2},
        {-2'500'000, 0, -2},
        {10'000'000, 3'500'000, 6},  // 6.5 ms after the offset: tie to 6
        {10'000'000, 2'500'000, 8},  // 7.5 ms: tie to 8
        {10'000'000, -1'400'000, 11}, // the backend is ahead of the agent
        {1'734'000'000'123'456'789, 0, 1'734'000'000'123},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backendTimestampMs(atNs(c.agentNs), nanoseconds(c.offsetNs)), c.expectedMs)
            << c.agentNs << " - " << c.offsetNs;
}

TEST(UtcTime, BackendTimeRoundsToNearestMicrosecondTiesToEven)
{
    struct Case {
        std::int64_t agentNs;
        std::int64_t offsetNs;
        std::int64_t expectedUs;
    };
    const Case cases[] = {
        {1'499, 0, 1},
        {1'500, 0, 2},  // tie, up to the even 2
        {2'500, 0, 2},  // tie, down to the even 2
        {2'501, 0, 3},
        {-2'500, 0, -2},
        {10'000, 3'500, 6},   // 6.5 us after the offset: tie to 6
        {10'000, -1'400, 11}, // the backend is ahead of the agent
    };
    for (const auto& c : cases)
        EXPECT_EQ(backendTimeUs(atNs(c.agentNs), nanoseconds(c.offsetNs)).time_since_epoch().count(), c.expectedUs)
            << c.agentNs << " - " << c.offsetNs;
    // 05:06:07.1234567 on 4 March 2025 in a build name.
    const auto start = sys_days{year{2025} / 3 / 4} + hours(5) + minutes(6) + seconds(7) + nanoseconds(123'456'700);
    // 123,456.7 microseconds round up to 123,457, and the microsecond type makes %T print six
    // decimals.
    EXPECT_EQ(formatUtc("%FT%TZ", backendTimeUs(start, {})), "2025-03-04T05:06:07.123457Z");
}

TEST(UtcTime, CurrentBackendTimestampFollowsTheClockAndTheOffset)
{
    // Two clock readings bracket the stamp, and the hour of offset is 3,600,000 ms. The readings
    // are truncated but the stamp is rounded, so it can come out one above the later reading; the
    // extra millisecond allows for that.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto stamp = currentBackendTimestampMs(hours(1));
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(stamp, before - 3'600'000 - 1);
    EXPECT_LE(stamp, after - 3'600'000 + 1);
}

TEST(UtcTime, FormatCarriesTheDecimalsOfThePrecision)
{
    const auto withFraction = leapDayEnd + nanoseconds(123'456'789);
    EXPECT_EQ(formatUtc("%F %T", leapDayEnd), "2024-02-29 23:59:59");
    EXPECT_EQ(formatUtc("%F %T", floor<milliseconds>(withFraction)), "2024-02-29 23:59:59.123");
    // The nine decimals come from a system clock that counts nanoseconds.
    EXPECT_EQ(formatUtc("%F %T", system_clock::time_point(withFraction)), "2024-02-29 23:59:59.123456789");
    EXPECT_EQ(formatUtc("%FT%T%z %Z", leapDayEnd), "2024-02-29T23:59:59+0000 UTC");
}

TEST(UtcTime, NamedTexts)
{
    // The fraction is above one half on purpose: rounding would give .988, or 1 March for the
    // texts in whole seconds, so these values prove truncation.
    const system_clock::time_point withFraction = leapDayEnd + nanoseconds(987'654'321);
    EXPECT_EQ(utcSapDateTime(leapDayEnd), "20240229235959");
    EXPECT_EQ(utcSapDate(withFraction), "20240229");
    EXPECT_EQ(utcSapTime(withFraction), "235959");
    EXPECT_EQ(utcIsoSeconds(leapDayEnd), "2024-02-29T23:59:59Z");
    EXPECT_EQ(utcFileNameTime(withFraction), "2024-02-29T23-59-59.987");
    EXPECT_EQ(utcLogTime(withFraction), "2024-02-29 23:59:59.987");
    EXPECT_EQ(utcSapDateTime(sys_seconds{}), "19700101000000");
}

TEST(UtcTime, TimesBeforeTheEpochFallIntoTheirOwnDayAndSecond)
{
    // The smallest step below zero already tells flooring from truncation towards zero, which
    // would give the epoch itself.
    const auto justBefore = atNs(-1);
    EXPECT_EQ(utcSapDate(justBefore), "19691231");
    EXPECT_EQ(utcSapTime(justBefore), "235959");
    EXPECT_EQ(utcFileNameTime(justBefore), "1969-12-31T23-59-59.999");
    EXPECT_EQ(utcSapDate(atNs(0)), "19700101");
}

namespace {

// Sets TZ for one test and restores the previous value afterwards.
class TimeZoneSetting : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { zone_.emplace(GetParam()); }
    void TearDown() override { zone_.reset(); }

private:
    // Optional so that the setting lasts from SetUp to TearDown and not for the whole life of the
    // fixture object.
    std::optional<zl::abap::testing::ProcessTimeZone> zone_;
};

} // namespace

TEST_P(TimeZoneSetting, UtcTextsIgnoreTheMachinesZone)
{
    // The zone is in effect: local noon is not UTC noon.
    const std::time_t noon = system_clock::to_time_t(sys_days{year{2024} / 6 / 15} + hours(12));
    // Where the system ignored the TZ value, the checks below would pass without proving anything,
    // so the test stops instead.
    ASSERT_TRUE(zl::abap::testing::ProcessTimeZone::localDiffersFromUtc(noon)) << GetParam();

    const system_clock::time_point withFraction = leapDayEnd + milliseconds(250);
    EXPECT_EQ(utcSapDateTime(leapDayEnd), "20240229235959");
    EXPECT_EQ(utcSapDate(withFraction), "20240229");
    EXPECT_EQ(utcSapTime(withFraction), "235959");
    EXPECT_EQ(utcIsoSeconds(leapDayEnd), "2024-02-29T23:59:59Z");
    EXPECT_EQ(utcFileNameTime(withFraction), "2024-02-29T23-59-59.250");
    // Reading is checked under the zone too, since a parser that went through local time would
    // shift the result.
    EXPECT_EQ(parseUtc("2024-02-29T23:59:59Z", "%FT%TZ"), leapDayEnd);
}

// West of UTC and a half-hour zone, as POSIX rules (no zone database needed) and by name.
INSTANTIATE_TEST_SUITE_P(WestAndHalfHour, TimeZoneSetting,
                         ::testing::Values("XST5", "YST-5:30", "America/New_York", "Asia/Kolkata"));

TEST(UtcTime, ParseReadsUtcFieldsAndSubtractsOffsets)
{
    struct Case {
        const char* text;
        const char* format;
        // Empty where parseUtc must refuse the text or the format.
        std::optional<sys_seconds> expected;
    };
    // Several rows differ in one detail only. "+1" is a complete offset for %Ez and moves the
    // result back an hour, but %z wants two hour digits and refuses it. "23:59:5Z" is five seconds
    // past the minute, 54 before leapDayEnd, while "5." fails because the format expects Z where
    // the point stands. In "100%2024" the %% takes the percent sign, %Y reads 2024, and the month
    // and day stay at 1 January.
    const Case cases[] = {
        {"2024-02-29T23:59:59Z", "%FT%TZ", leapDayEnd},
        {"2024-02-29T23:59:59Z and more", "%FT%TZ", leapDayEnd},
        {"2024-03-01T00:59:59+01:00", "%FT%T%Ez", leapDayEnd},
        {"2024-02-29T18:29:59-05:30", "%FT%T%Ez", leapDayEnd},
        {"20240229235959", "%Y%m%d%H%M%S", leapDayEnd},
        {"2024-02-29T23:59:59.5Z", "%FT%TZ", std::nullopt},
        {"2024-02-29T23:59:.9Z", "%FT%TZ", std::nullopt},      // not one second
        {"2024-02-29T23:59:5.Z", "%FT%TZ", std::nullopt},      // not five seconds
        {"2024-02-29T23:59:5.0+01:00", "%FT%T%Ez", std::nullopt},
        {"20240229235.959", "%Y%m%d%H%M%S", std::nullopt},
        {"202402292359\xFE", "%Y%m%d%H%M%S", std::nullopt},  // seconds not digits
        {"2024-02-29T23:59:59-", "%FT%T%Ez", std::nullopt},     // a sign without an offset
        {"2024-02-29T23:59:59+1", "%FT%T%Ez", leapDayEnd - hours(1)},
        {"2024-03-01T00:59:59+0100", "%FT%T%z", leapDayEnd},
        {"2024-02-29T23:59:59+1", "%FT%T%z", std::nullopt},
        {"2024-02-29T23:59:60Z", "%FT%TZ", std::nullopt},
        {"2024-02-29T24:00:00Z", "%FT%TZ", std::nullopt},
        {"2024-02-29", "%F %Q", std::nullopt},                    // a conversion it does not read
        {"100%2024", "100%%%Y", sys_seconds{sys_days{year{2024} / 1 / 1}}},
        {"2024-02-29T23:59:5Z", "%FT%TZ", leapDayEnd - seconds(54)},
        {"2024-02-29T23:59:59", "%FT%TZ", std::nullopt},
        {"2023-02-29T00:00:00Z", "%FT%TZ", std::nullopt},
        {"2024-13-01T00:00:00Z", "%FT%TZ", std::nullopt},
        {"", "%FT%TZ", std::nullopt},
        {"yesterday", "%FT%TZ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseUtc(c.text, c.format), c.expected) << c.text;
}

TEST(UtcTime, FormatAndParseRoundTrip)
{
    // -86'401 is 23:59:59 on 30 December 1969, which covers negative times in both directions.
    for (const sys_seconds time : {sys_seconds{}, leapDayEnd, sys_seconds{seconds(-86'401)},
                                   sys_seconds{sys_days{year{2099} / 12 / 31}}}) {
        EXPECT_EQ(parseUtc(utcIsoSeconds(time), "%FT%TZ"), time);
        // Without separators this reads back only because the formatter pads each field to its
        // full width and the reader takes at most four digits for the year and two for the rest.
        EXPECT_EQ(parseUtc(utcSapDateTime(time), "%Y%m%d%H%M%S"), time);
    }
}
