/*
 * Checks that an interval accepts only a window that starts before it ends and names both times
 * when it refuses one, and that the numbers of the event alternatives and maintenance kinds stay
 * as they are.
 */
#include "FootprintsEvents.h"
#include "FootprintsException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using zl::abap::FootprintsException;
using zl::abap::NewTestExecTimeInterval;
using TimePoint = NewTestExecTimeInterval::TimePoint;

// 2026-12-17 09:30:00.250 UTC
constexpr TimePoint kNoon{1797499800250ms};

TEST(NewTestExecTimeInterval, KeepsAWindowWhoseStartIsBeforeItsEnd)
{
    zl::abap::http::TestExecution execution{.executionId = "e1", .status = "created"};
    // One millisecond is the smallest step of TimePoint, so this is the shortest window that can
    // be accepted.
    const NewTestExecTimeInterval interval("lab", execution, kNoon - 1ms, kNoon);
    EXPECT_EQ(interval.labId, "lab");
    EXPECT_EQ(interval.testExecution, execution);
    EXPECT_EQ(interval.end - interval.start, 1ms);
}

TEST(NewTestExecTimeInterval, RefusesAnEmptyOrReversedWindowNamingBothTimes)
{
    struct Case {
        TimePoint start;
        TimePoint end;
        const char* message;
    };
    // The first case has length zero, the second runs backwards by one second.
    for (const Case& c : {
             Case{kNoon, kNoon, "Start time 2026-12-17 09:30:00.250 must be less than end time 2026-12-17 09:30:00.250"},
             Case{kNoon + 1s, kNoon,
                  "Start time 2026-12-17 09:30:01.250 must be less than end time 2026-12-17 09:30:00.250"},
         }) {
        try {
            NewTestExecTimeInterval("lab", {}, c.start, c.end);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const FootprintsException& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The default argument of the exception is evaluated where it is thrown, so the
            // location names the constructor's source file and not the exception's header.
            EXPECT_THAT(e.location().file_name(), HasSubstr("FootprintsEvents.cpp"));
        }
    }
}

TEST(FootprintsEvent, AlternativesKeepTheirIndexes)
{
    // The index follows the order of the types in the variant, with the interval at 0; reordering
    // them shows up here.
    EXPECT_EQ(zl::abap::FootprintsEvent(zl::abap::NewBuild("a", "b", "c", "d", "e")).index(), 1u);
    EXPECT_EQ(zl::abap::FootprintsEvent(zl::abap::ScmonMaintenanceEvent{}).index(), 2u);
    EXPECT_EQ(static_cast<int>(zl::abap::ScmonMaintenanceKind::IdleRefresh), 1);
}

} // namespace
