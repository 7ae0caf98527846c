/*
 * Checks the window arithmetic with fixed times on one day, without an SAP connection. The cases
 * cover the reach of two intervals back, the rounding up of the length, the shift onto SAP's clock
 * and the end of the STAD read. The clock tests share the same offsets, agent 2 s ahead of the
 * backend and 5 s behind SAP.
 */
#include "footprints/FootprintsBatchWindow.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using zl::abap::NewTestExecTimeInterval;

const sys_days kDay = year{2024} / March / 1;

// The arguments are offsets from midnight UTC of kDay, so 10h stands for 10:00:00.
NewTestExecTimeInterval intervalOf(milliseconds start, milliseconds end)
{
    return {"lab", {.executionId = "te"}, NewTestExecTimeInterval::TimePoint(kDay + start),
            NewTestExecTimeInterval::TimePoint(kDay + end)};
}

TEST(FootprintsBatchWindow, ReachesTwoIntervalsBackAndRoundsItsLengthUp)
{
    struct Case {
        const char* name;
        std::vector<NewTestExecTimeInterval> intervals;
        sys_time<milliseconds> start;
        sys_time<milliseconds> end;
        seconds duration;
    };
    // In the first case the earliest start is in the second element: 10:00 minus two minutes gives
    // 9:58, where the first element would give 9:59. In the second, 120.4 s round up to 121 s.
    const std::vector<Case> cases{
        {"two intervals, out of order",
         {intervalOf(10h + 1min, 10h + 2min), intervalOf(10h, 10h + 1min)},
         kDay + 9h + 58min,
         kDay + 10h + 2min,
         240s},
        {"a fraction of a second", {intervalOf(10h + 2min, 10h + 2min + 400ms)}, kDay + 10h, kDay + 10h + 2min + 400ms,
         121s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = zl::abap::makeFootprintsWindow(c.intervals, 60s, 0ns, 0ns);
        EXPECT_EQ(window.start, c.start);
        EXPECT_EQ(window.end, c.end);
        EXPECT_EQ(window.duration, c.duration);
    }
    const auto shortWindow = zl::abap::makeFootprintsWindow(std::vector{intervalOf(0ms, 400ms)}, 30s, 0ns, 0ns);
    EXPECT_EQ(shortWindow.duration, 61s); // 60.4 s
}

TEST(FootprintsBatchWindow, MovesOntoTheSapClock)
{
    // The agent runs 2 s ahead of the backend and 5 s behind SAP.
    const auto window = zl::abap::makeFootprintsWindow(std::vector{intervalOf(10h, 10h + 1min)}, 60s, 2s, -5s);
    EXPECT_EQ(window.sapStart, kDay + 9h + 58min + 7s);
    EXPECT_EQ(window.sapEnd, kDay + 10h + 1min + 7s);
    EXPECT_EQ(window.clockOffset, -7s); // the backend runs 7 s behind SAP
}

TEST(FootprintsBatchWindow, TheStadReadReachesTheCollectorsRunOnTheSapClock)
{
    // The agent runs 5 s behind SAP; the window ends at 10:01:07 on SAP's clock.
    const auto window = zl::abap::makeFootprintsWindow(std::vector{intervalOf(10h, 10h + 1min)}, 60s, 2s, -5s);
    struct Case {
        const char* name;
        system_clock::time_point collected; // on the agent's clock
        sys_time<nanoseconds> end;
    };
    // 10:01:04.3 on the agent is 10:01:09.3 on SAP; the extra second gives 10:01:10.3, rounded up
    // to 10:01:11. In the last case 10:00:06 lies before the window's end, so the end wins.
    const std::vector<Case> cases{
        {"a second more, rounded up", kDay + 10h + 1min + 4s + 300ms, kDay + 10h + 1min + 11s},
        {"a whole second stays", kDay + 10h + 1min + 4s, kDay + 10h + 1min + 10s},
        {"never before the window's end", kDay + 10h, window.sapEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zl::abap::stadReadEnd(window, c.collected, -5s), c.end);
    }
}

} // namespace
