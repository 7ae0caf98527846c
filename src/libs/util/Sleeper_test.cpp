#include "util/Sleeper.h"
#include "util/testing/ForkedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace zl::abap::util {
namespace {

using namespace std::chrono_literals;

TEST(SleeperStopAware, AStopFromAnotherThreadEndsARealPauseAtOnce)
{
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_FALSE(Sleeper().sleepUnlessStopped(std::chrono::hours(1), stop.get_token()));
    // Far below the hour: the request woke the pause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(SleeperStopAware, WithoutAStopTheWholePauseIsSlept)
{
    std::stop_source stop;
    for (const std::stop_token& token : {stop.get_token(), std::stop_token()}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(Sleeper().sleepUnlessStopped(30ms, token));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    }
}

TEST(SleeperStopAware, AHandedInSleepSeesThePauseAndItsStop)
{
    struct Case {
        const char* name;
        bool stopBefore;
        bool stopWhileSleeping;
        bool slept;
        std::vector<std::chrono::milliseconds> pauses;
    };
    for (const auto& c : {Case{"no stop", false, false, true, {2000ms}},
                          Case{"stopped before", true, false, false, {}},
                          Case{"stopped while sleeping", false, true, false, {2000ms}}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        if (c.stopBefore)
            stop.request_stop();
        std::vector<std::chrono::milliseconds> pauses;
        const Sleeper sleeper([&](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            if (c.stopWhileSleeping)
                stop.request_stop();
        });
        EXPECT_EQ(sleeper.sleepUnlessStopped(2000ms, stop.get_token()), c.slept);
        EXPECT_EQ(pauses, c.pauses);
    }
}

// A handed-in sleep may take the stop of the pause, to wait for it itself;
// a plain sleep hands it none.
TEST(SleeperStopAware, AHandedInSleepMayTakeThePausesStop)
{
    std::stop_source stop;
    std::vector<bool> stoppable;
    const Sleeper sleeper([&](std::chrono::milliseconds, const std::stop_token& pauseStop) {
        stoppable.push_back(pauseStop.stop_possible());
        if (pauseStop.stop_possible())
            stop.request_stop();
    });
    sleeper.sleep(5ms);
    EXPECT_FALSE(sleeper.sleepUnlessStopped(5ms, stop.get_token()));
    EXPECT_EQ(stoppable, (std::vector<bool>{false, true}));
}

// In a process told to hold its second stoppable pause: the first passes, the
// second lasts until its stop, however short it was asked to be, and a pause
// that no stop can end is neither held nor counted.
TEST(SleeperStopAware, TheEnvironmentHoldsTheChosenStoppablePauseUntilItsStop)
{
    zl::abap::testing::ForkedChild child([](const zl::abap::testing::ForkedChild::Side&) {
        ::setenv(kHoldStoppablePauseVariable, "2", 1);
        const Sleeper sleeper;
        if (!sleeper.sleepUnlessStopped(1ms, std::stop_token()))
            return 1;
        std::stop_source first;
        if (!sleeper.sleepUnlessStopped(1ms, first.get_token()))
            return 2;
        std::stop_source second;
        const auto started = std::chrono::steady_clock::now();
        std::jthread stopper([&] {
            std::this_thread::sleep_for(100ms);
            second.request_stop();
        });
        if (sleeper.sleepUnlessStopped(1ms, second.get_token()))
            return 3;
        if (std::chrono::steady_clock::now() - started < 100ms)
            return 4;
        std::stop_source third;
        return sleeper.sleepUnlessStopped(1ms, third.get_token()) ? 0 : 5;
    });
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
} // namespace zl::abap::util
