#include "InitialBuildMap.h"
#include "util/UtcTime.h"

#include <gtest/gtest.h>

namespace zl::abap {
namespace {

using namespace std::chrono;

// Build and event times are backend-aligned, rounded to the microsecond and the
// millisecond, a tie to the even value.
TEST(InitialBuildName, CarriesTheBuildTimeToTheMicrosecond)
{
    const auto at = [](std::int64_t ns) {
        return system_clock::time_point(sys_days{year{2025} / 3 / 4} + hours(5) + minutes(6) + seconds(7) +
                                        nanoseconds(ns));
    };
    struct Case {
        std::int64_t ns;
        std::int64_t offsetNs;
        std::string name;
        std::int64_t eventMsOfSecond;
    };
    const std::vector<Case> cases{
        {123'456'700, 0, "Initial QAS|sapqas|2025-03-04T05:06:07.123457Z", 123},
        {123'456'500, 0, "Initial QAS|sapqas|2025-03-04T05:06:07.123456Z", 123},   // tie down to even
        {123'457'500, 0, "Initial QAS|sapqas|2025-03-04T05:06:07.123458Z", 123},   // tie up to even
        {124'500'000, 0, "Initial QAS|sapqas|2025-03-04T05:06:07.124500Z", 124},   // event time: tie down to even
        {125'500'000, 0, "Initial QAS|sapqas|2025-03-04T05:06:07.125500Z", 126},   // event time: tie up to even
        {123'456'700, 1'000'000'000, "Initial QAS|sapqas|2025-03-04T05:06:06.123457Z", 123}, // backend behind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nanoseconds offset(c.offsetNs);
        EXPECT_EQ(initialBuildName("QAS", "sapqas", util::backendTimeUs(at(c.ns), offset)), c.name);
        EXPECT_EQ(util::backendTimestampMs(at(c.ns), offset) % 1000, c.eventMsOfSecond);
    }
}

} // namespace
} // namespace zl::abap
