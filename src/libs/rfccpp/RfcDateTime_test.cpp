#include "rfccpp/RfcDateTime.h"

#include <gtest/gtest.h>

using namespace zl::abap::rfccpp;
using namespace std::chrono;

TEST(ParseRfcDateTime, AcceptsCalendarTimesOnly)
{
    const sys_seconds leapEnd = sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59);
    EXPECT_EQ(parseRfcDateTime("20240229235959"), leapEnd);
    EXPECT_EQ(parseRfcDateTime("20240229235959 trailing"), leapEnd);
    EXPECT_EQ(parseRfcDateTime("19700101000000"), sys_seconds{});
    for (const char* text : {"00000000000000", "20241301000000", "20230229120000", "20240229240000",
                             "20240229236000", "2024022923", "", "2024O229235959", "        000000"})
        EXPECT_EQ(parseRfcDateTime(text), std::nullopt) << text;
}
