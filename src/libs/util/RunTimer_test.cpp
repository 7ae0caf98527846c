/*
 * Checks the run time text, the moment and number of a timer's reports, and the text for days and
 * time. The timers live in inner blocks, so that their destructors run before the counts are
 * compared.
 */
#include "DurationText.h"
#include "RunTimer.h"

#include <gtest/gtest.h>
#include <optional>

using namespace zl::abap::util;
using namespace std::chrono;

TEST(RunTimer, TotalTimeShowsMillisecondsAndWrapsHoursAt24)
{
    EXPECT_EQ(totalTimeText(milliseconds(0)), "Total time: 00:00:00.000");
    EXPECT_EQ(totalTimeText(milliseconds(7)), "Total time: 00:00:00.007");
    EXPECT_EQ(totalTimeText(hours(1) + minutes(2) + seconds(3) + milliseconds(456)), "Total time: 01:02:03.456");
    EXPECT_EQ(totalTimeText(hours(25) + milliseconds(1)), "Total time: 01:00:00.001");
}

TEST(RunTimer, ReportsOnceAtScopeEndUnlessDismissed)
{
    int reports = 0;
    // Stays empty until the callback runs, which tells a missing report from a reported time of
    // zero.
    std::optional<milliseconds> reported;
    {
        ScopedRunTimer timer([&](milliseconds elapsed) {
            ++reports;
            reported = elapsed;
        });
        EXPECT_EQ(reports, 0);
    }
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(reported);
    EXPECT_GE(reported->count(), 0);

    {
        ScopedRunTimer timer([&](milliseconds) { ++reports; });
        timer.dismiss();
    }
    // The one report counted is that of the first block; the dismissed timer added none.
    EXPECT_EQ(reports, 1);
}

TEST(RunTimer, AFailingReportDoesNotEscapeTheDestructor)
{
    // The inner braces destroy the timer inside the checked statement, which is where its report
    // throws.
    EXPECT_NO_THROW({ ScopedRunTimer timer([](milliseconds) { throw std::runtime_error("stdout closed"); }); });
}

TEST(DurationText, DaysAndTime)
{
    // The sign stands before the day count even when that is zero: minus one hour and one second
    // gives "-0 day(s) and 01:00:01". The last case needs a 64-bit count of seconds.
    const struct {
        seconds duration;
        const char* text;
    } cases[] = {
        {days(14), "14 day(s) and 00:00:00"},
        {days(0), "0 day(s) and 00:00:00"},
        {days(1) + hours(2) + minutes(3) + seconds(4), "1 day(s) and 02:03:04"},
        {days(1000), "1000 day(s) and 00:00:00"},
        {days(-3), "-3 day(s) and 00:00:00"},
        {-(hours(1) + seconds(1)), "-0 day(s) and 01:00:01"},
        {days(2147483647), "2147483647 day(s) and 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDaysAndTime(c.duration), c.text) << c.duration.count();
}
