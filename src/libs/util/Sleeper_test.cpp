#include "util/Sleeper.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zl::abap::util
