#include "http/PingSender.h"

#include "http/testing/BackendClientFixture.h"
#include "util/testing/HeldPause.h"
#include "util/testing/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

using namespace zl::abap::http;
using namespace std::chrono;
using zl::platform::backendsim::Fault;

namespace {

const system_clock::time_point agentNow{1'700'000'000'123'400us};

class PingTest : public zl::abap::testing::BackendClientTest {
protected:
    std::shared_ptr<PingSender> makeSender(PingSenderSeams seams, std::string agentId = "agent-1",
                                           std::optional<std::string> labId = {})
    {
        seams.now = [] { return agentNow; };
        return std::make_shared<PingSender>(io, std::move(agentId), "app", "bs-1", std::move(labId), makeClient(),
                                            &config, log.iLogger(), std::stop_token(), std::move(seams));
    }

    // A sender whose client pauses between its tries with `sleeper`.
    std::shared_ptr<PingSender> makeSenderPausingWith(zl::abap::util::Sleeper sleeper, std::stop_token ownerStop)
    {
        return std::make_shared<PingSender>(
            io, "agent-1", "app", "bs-1", std::nullopt,
            std::make_unique<Client>(backend->hostPort(), backend->token(), config, log.logger(),
                                     ClientSeams{std::move(sleeper), {}}),
            &config, log.iLogger(), std::move(ownerStop), PingSenderSeams{.period = hours(1)});
    }

    // Waits (at most a minute) until the stand-in has `count` pings.
    bool waitForPings(std::size_t count)
    {
        return zl::abap::testing::waitUntil([&] { return pings().size() >= count; });
    }

    // A hook that stops the sender just before its `count`-th ping is sent.
    std::function<void(steady_clock::time_point)> stopAt(int count, std::shared_ptr<PingSender>& sender)
    {
        return [this, count, &sender](steady_clock::time_point scheduled) {
            scheduledTimes.push_back(scheduled);
            sentTimes.push_back(steady_clock::now());
            if (static_cast<int>(scheduledTimes.size()) == count)
                sender->asyncStop();
        };
    }

    std::vector<nlohmann::json> pings()
    {
        std::vector<nlohmann::json> result;
        for (const auto& request : backend->control().requests())
            if (request.endpoint == "submitAgentEvents")
                result.push_back(nlohmann::json::parse(request.body));
        return result;
    }

    bool logged(const std::string& level, const std::string& line) const
    {
        const auto lines = log.lines(level);
        return std::ranges::find(lines, line) != lines.end();
    }

    boost::asio::io_context io;
    std::vector<steady_clock::time_point> scheduledTimes;
    std::vector<steady_clock::time_point> sentTimes;
};

} // namespace

TEST_F(PingTest, FixedRateScheduleCatchesUpAfterASlowPing)
{
    const auto period = milliseconds(10);
    std::shared_ptr<PingSender> sender;
    auto stop = stopAt(6, sender);
    sender = makeSender({.period = period, .beforePing = [&](steady_clock::time_point scheduled) {
                             stop(scheduled);
                             if (scheduledTimes.size() == 1)
                                 std::this_thread::sleep_for(5 * period); // a send that takes five periods
                         }});
    ASSERT_TRUE(sender->asyncStart());
    EXPECT_FALSE(sender->asyncStart());
    io.run();

    ASSERT_EQ(scheduledTimes.size(), 6u);
    for (std::size_t k = 1; k < scheduledTimes.size(); ++k)
        EXPECT_EQ(scheduledTimes[k] - scheduledTimes[0], k * period) << k;
    // Pings 2 to 5 were already due when the slow one ended: sent back to back, late.
    for (std::size_t k = 1; k <= 4; ++k)
        EXPECT_GE(sentTimes[k], scheduledTimes[0] + 5 * period) << k;
    EXPECT_TRUE(logged("debug", "PingSender is stopped. Not submitting ping."));

    // The sixth, stopped just before it went, is not sent.
    const auto sent = pings();
    ASSERT_EQ(sent.size(), 5u);
    // Built without a lab id and never given parameters: empty agent info.
    EXPECT_EQ(sent[0].dump(), R"({"agentId":"agent-1","appName":"app","buildSessionId":"bs-1","events":[{"data":)"
                              R"({"agentInfo":{}},"type":1003,"utcTimestamp_ms":1700000000123}]})");
}

TEST_F(PingTest, StopDuringTheWaitCancelsIt)
{
    std::promise<void> firstPing;
    std::shared_ptr<PingSender> sender = makeSender(
        {.period = hours(1), .beforePing = [&](steady_clock::time_point) { firstPing.set_value(); }});
    ASSERT_TRUE(sender->asyncStart());
    std::thread runner([&] { io.run(); });
    ASSERT_EQ(firstPing.get_future().wait_for(seconds(60)), std::future_status::ready);
    ASSERT_TRUE(waitForPings(1));
    sender->asyncStop();
    runner.join();
    sender->asyncStop();

    EXPECT_TRUE(logged("warning", "Ping timer error_code: Operation canceled"));
    EXPECT_FALSE(logged("debug", "PingSender is stopped. Not submitting ping."));
    EXPECT_TRUE(logged("debug", "PingSender is already stopped."));
    EXPECT_EQ(pings().size(), 1u);
}

// A stop that comes before the loop runs the coroutine's first step: the owner
// may have sent the agent's shutdown event already, so nothing follows it.
TEST_F(PingTest, AStopBeforeTheFirstStepSendsNothing)
{
    std::shared_ptr<PingSender> sender = makeSender({.period = milliseconds(1)});
    ASSERT_TRUE(sender->asyncStart());
    sender->asyncStop();
    io.run();

    EXPECT_TRUE(pings().empty());
    EXPECT_TRUE(logged("debug", "PingSender is stopped. Not submitting ping."));
}

TEST_F(PingTest, ParametersAndOffsetAreHandedOverThroughTheLoop)
{
    std::shared_ptr<PingSender> sender;
    sender = makeSender({.period = milliseconds(1), .beforePing = stopAt(2, sender)}, "");
    auto stored = sender->setAgentEventParams({"agent-2", "app-2", "bs-2", ""});
    // Nothing runs the loop yet: the hand-over waits.
    EXPECT_EQ(stored.wait_for(seconds(0)), std::future_status::timeout);
    io.poll();
    EXPECT_EQ(stored.wait_for(seconds(0)), std::future_status::ready);
    io.restart();
    sender->setClockSyncOffset(seconds(5));
    ASSERT_TRUE(sender->asyncStart());
    io.run();

    const auto sent = pings();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["agentId"], "agent-2");
    EXPECT_EQ(sent[0]["buildSessionId"], "bs-2");
    // An empty lab id is still a lab id.
    EXPECT_EQ(sent[0]["events"][0]["data"]["agentInfo"].dump(), R"({"labId":""})");
    EXPECT_EQ(sent[0]["events"][0]["utcTimestamp_ms"], 1'700'000'000'123 - 5000);
    EXPECT_TRUE(logged("debug", "Setting agent event parameters: agentId='agent-2', appName='app-2', "
                                "buildSessionId='bs-2', labId=''"));
}

TEST_F(PingTest, FailedPingIsLoggedAndTheScheduleGoesOn)
{
    backend->control().setFault("submitAgentEvents", Fault{.status = 500, .body = "down", .times = 6});
    std::shared_ptr<PingSender> sender;
    sender = makeSender({.period = milliseconds(1), .beforePing = stopAt(3, sender)}, "agent-1", "LAB");
    ASSERT_TRUE(sender->asyncStart());
    io.run();

    EXPECT_EQ(pauses, (std::vector<milliseconds>{2000ms, 4000ms, 8000ms, 16000ms, 32000ms}));
    EXPECT_TRUE(logged("error", "Failed to send ping event."));
    EXPECT_TRUE(logged("debug", "Ping event sent successfully."));
    const auto sent = pings();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent.back()["events"][0]["data"]["agentInfo"].dump(), R"({"labId":"LAB"})");
}

TEST_F(PingTest, ExceptionInTheLoopLeavesRun)
{
    std::shared_ptr<PingSender> sender = makeSender({}, "not \xff UTF-8");
    ASSERT_TRUE(sender->asyncStart());
    EXPECT_THROW(io.run(), nlohmann::json::type_error);
    EXPECT_TRUE(logged("error", "Exception caught in submitPing coroutine"));
}

TEST_F(PingTest, RestartAfterStopRunsANewLoop)
{
    std::shared_ptr<PingSender> sender = makeSender({.period = hours(1)});
    ASSERT_TRUE(sender->asyncStart());
    io.poll(); // the first loop pings and waits
    // From a thread that does not run the loop: the cancel is queued before the
    // next loop starts, so it reaches the old loop's wait, never the new one's.
    sender->asyncStop();
    ASSERT_TRUE(sender->asyncStart());
    io.poll();
    sender->asyncStop();
    io.run();
    EXPECT_EQ(pings().size(), 2u);
    EXPECT_EQ(std::ranges::count(log.lines("warning"), "Ping timer error_code: Operation canceled"), 2);

    // Stopped again before its first step, a new loop ends without a ping.
    io.restart();
    ASSERT_TRUE(sender->asyncStart());
    sender->asyncStop();
    io.run();
    EXPECT_EQ(pings().size(), 2u);
    EXPECT_TRUE(logged("debug", "PingSender is stopped. Not submitting ping."));
}

// A stop while a failing ping pauses between its tries (six tries would pause
// 62 seconds): the pause ends at once, no further try starts, the loop ends.
// Both the sender's own stop and its owner's stop do so; after the owner's stop
// the sender does not start again. The second pause is a real one held until
// the stop, so the stop always comes while it pauses.
TEST_F(PingTest, AStopBetweenTheTriesOfAPingEndsThemAtOnce)
{
    struct Case {
        const char* name;
        bool byOwner;
    };
    for (const auto& c : {Case{"asyncStop", false}, Case{"the owner's stop", true}}) {
        SCOPED_TRACE(c.name);
        backend->control().clearRequests();
        backend->control().setFault("submitAgentEvents", Fault{.status = 500});
        io.restart();
        std::stop_source owner;
        const zl::abap::testing::HeldPause secondPause(2);
        const auto sender = makeSenderPausingWith(secondPause.sleeper(), owner.get_token());
        ASSERT_TRUE(sender->asyncStart());
        std::thread runner([&] { io.run(); });
        // The first try and the second: now it pauses for the third.
        ASSERT_TRUE(secondPause.waitUntilHeld());
        const auto stopped = steady_clock::now();
        if (c.byOwner)
            owner.request_stop();
        else
            sender->asyncStop();
        runner.join();
        EXPECT_LT(steady_clock::now() - stopped, seconds(30));
        EXPECT_EQ(secondPause.pauses(), (std::vector<milliseconds>{2000ms, 4000ms}));
        EXPECT_EQ(pings().size(), 2u);
        EXPECT_TRUE(logged("info", "Stop requested. The call is not repeated."));
        EXPECT_EQ(sender->asyncStart(), !c.byOwner);
        sender->asyncStop();
        io.restart();
        io.run();
        EXPECT_EQ(pings().size(), 2u);
    }
}
