#include "clocksync/SapTimeZones.h"

#include "http/ClockSyncException.h"
#include "util/testing/CapturedLog.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>

using namespace zl::abap::http;
using namespace std::chrono;

namespace {

// The offset a code without an IANA zone spells: "UTC" with a sign and whole
// hours, a trailing 3 after a one-digit hour adding half an hour; "UT" with a
// sign and three digits, hours and a half.
// (A two-digit hour starts with 1.)
seconds spelledOffset(std::string_view code)
{
    const bool ut = !code.starts_with("UTC");
    std::string_view rest = code.substr(ut ? 2 : 3);
    if (rest.empty())
        return seconds(0);
    const int sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    int digits = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), digits);
    const bool half = ut || (rest.size() == 2 && rest[0] != '1' && rest[1] == '3'); // UTC+13 is 13 hours
    const int hours = ut ? digits / 10 : (half ? digits / 10 : digits);
    return sign * (seconds(hours * 3600) + seconds(half ? 1800 : 0));
}

date::local_seconds local(int y, int m, int d, int h, int min)
{
    return date::local_days{date::year{y} / m / d} + hours(h) + minutes(min);
}

sys_seconds utcAt(int y, int m, int d, int h, int min)
{
    return sys_days{year{y} / m / d} + hours(h) + minutes(min);
}

class TimeZoneTest : public ::testing::Test {
protected:
    zl::abap::testing::CapturedLog log;
};

} // namespace

TEST(SapTimeZoneTable, CodesAreUniqueZonesKnownAndOffsetsAsSpelled)
{
    std::set<std::string_view> codes;
    int withZone = 0;
    for (const SapTimeZone& row : sapTimeZones) {
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        if (row.ianaName.empty()) {
            EXPECT_EQ(seconds(row.offset), spelledOffset(row.code)) << row.code;
            continue;
        }
        ++withZone;
        // The offset is the code's own; zones such as America/Nuuk have changed
        // theirs since, so only the zone's existence is checked.
        EXPECT_NO_THROW(date::locate_zone(std::string(row.ianaName))) << row.code << " " << row.ianaName;
    }
    EXPECT_EQ(withZone, 91);
    EXPECT_EQ(sapTimeZones.size() - withZone, 45u);
    EXPECT_EQ(sapTimeZones.front().code, "AFGHAN");
    EXPECT_EQ(sapTimeZones.back().code, "UT-123");
}

TEST_F(TimeZoneTest, NamesResolveThroughTheCodeTableFirst)
{
    struct Case {
        std::string_view name;
        std::string_view zone; // empty: offset-only
        seconds fixedOffset;
    };
    for (const Case c : {Case{"UTC", "", seconds(0)},
                         {"utc", "", seconds(0)},
                         {"AUSNSW", "Australia/Sydney", seconds(0)},
                         {"cet", "Europe/Berlin", seconds(0)},
                         // Also fixed-offset IANA names; the code's zone keeps daylight saving time.
                         {"EST", "America/New_York", seconds(0)},
                         {"MST", "America/Denver", seconds(0)},
                         {"UTC+53", "", seconds(19800)},
                         {"UT-103", "", seconds(-37800)},
                         // Not a code: the zone database, upper-cased or as given.
                         {"Europe/Berlin", "Europe/Berlin", seconds(0)},
                         {"gmt", "GMT", seconds(0)}}) {
        const TimeZoneInfo info = getTimeZoneInfo(c.name, log.iLogger());
        EXPECT_EQ(info.zone == nullptr ? std::string_view() : std::string_view(info.zone->name()), c.zone) << c.name;
        EXPECT_EQ(info.fixedOffset, c.fixedOffset) << c.name;
    }
}

TEST_F(TimeZoneTest, UnknownNameThrowsWithTheNameAsGiven)
{
    try {
        getTimeZoneInfo("xyz", log.iLogger());
        FAIL() << "no exception";
    } catch (const ClockSyncException& e) {
        EXPECT_STREQ(e.what(), "Unknown timezone name or code: 'xyz'");
    }
}

TEST_F(TimeZoneTest, OffsetOnlyZoneIsLocalTimeMinusItsOffset)
{
    const TimeZoneInfo minusFive{nullptr, seconds(-18000)};
    EXPECT_EQ(toUtc(minusFive, local(2026, 7, 1, 10, 0)), utcAt(2026, 7, 1, 15, 0));
    EXPECT_EQ(toUtcNearest(minusFive, local(2026, 7, 1, 10, 0), utcAt(2026, 1, 1, 0, 0)), utcAt(2026, 7, 1, 15, 0));
}

TEST_F(TimeZoneTest, GapThrowsAndOverlapResolves)
{
    const TimeZoneInfo berlin = getTimeZoneInfo("CET", log.iLogger());
    // 29 March 2026: 02:00 CET jumps to 03:00 CEST.
    EXPECT_THROW(toUtc(berlin, local(2026, 3, 29, 2, 30)), date::nonexistent_local_time);
    EXPECT_THROW(toUtcNearest(berlin, local(2026, 3, 29, 2, 30), utcAt(2026, 3, 29, 0, 30)),
                 date::nonexistent_local_time);
    // 25 October 2026: 02:30 happens at 00:30 UTC (CEST) and at 01:30 UTC (CET).
    const auto overlap = local(2026, 10, 25, 2, 30);
    EXPECT_EQ(toUtc(berlin, overlap), utcAt(2026, 10, 25, 0, 30));
    EXPECT_EQ(toUtcNearest(berlin, overlap, utcAt(2026, 10, 25, 0, 40)), utcAt(2026, 10, 25, 0, 30));
    EXPECT_EQ(toUtcNearest(berlin, overlap, utcAt(2026, 10, 25, 1, 20)), utcAt(2026, 10, 25, 1, 30));
    // Either side of the transitions nothing changes.
    EXPECT_EQ(toUtc(berlin, local(2026, 7, 1, 12, 0)), utcAt(2026, 7, 1, 10, 0));
    EXPECT_EQ(toUtc(berlin, local(2026, 12, 1, 12, 0)), utcAt(2026, 12, 1, 11, 0));
}
