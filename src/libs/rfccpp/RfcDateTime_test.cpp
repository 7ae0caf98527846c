/*
 * Checks that the parser gives the exact second for real calendar times, and nothing for texts
 * that are not fourteen digits or that name an impossible date or time.
 */
#include "rfccpp/RfcDateTime.h"

#include <gtest/gtest.h>

using namespace zl::abap::rfccpp;
using namespace std::chrono;

TEST(ParseRfcDateTime, AcceptsCalendarTimesOnly)
{
    const sys_seconds leapEnd = sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59);
    EXPECT_EQ(parseRfcDateTime("20240229235959"), leapEnd);
    // Midnight of 1 January 1970 must be a zero time point, so a zone offset added by the parser
    // would show here.
    EXPECT_EQ(parseRfcDateTime("19700101000000"), sys_seconds{});
    EXPECT_EQ(parseRfcDateTime("99991231235959"), sys_days{year{9999} / 12 / 31} + hours(23) + minutes(59) + seconds(59));
    // Exactly fourteen digits of a calendar date and a clock time, nothing else.
    for (const char* text : {"00000000000000", "20241301000000", "20230229120000", "20240229240000",
                             "20240229236000", "20240229235960", "2024022923", "", "2024O229235959",
                             "        000000", "20240229235959 trailing", "20240131235.99", "2024013123590",
                             "202401312359590", "+2024013123595", "2024 131235959", "20240131-23595"})
        EXPECT_EQ(parseRfcDateTime(text), std::nullopt) << text;
}
