// What both build actions do around their uploads, against the backend
// stand-in: the agent's events, the pings of the session, and the one close
// of the session.
#include "BuildAgentEvents.h"
#include "BuildSessionCloser.h"
#include "BuildSessionPing.h"
#include "testing/BuildSessionFixture.h"
#include "http/BackendCallFailure.h"
#include "http/HttpExceptions.h"
#include "http/PingSender.h"
#include "http/testing/BackendClientFixture.h"
#include "util/testing/HeldPause.h"
#include "util/testing/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace zl::abap {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
using platform::backendsim::Fault;
using testing::BuildSessionTest;

// The inner scope ends before the requests are counted, so the destructor has run by then and a
// second close from it would show up as a second request.
TEST_F(BuildSessionTest, TheNormalEndClosesTheSessionOnceAsCompleted)
{
    {
        BuildSessionCloser closer(*client, params, "Build session", log.iLogger());
        EXPECT_FALSE(closer.closedAsCompleted());
        closer.close();
        EXPECT_TRUE(closer.closedAsCompleted());
    }
    const auto ends = requestsTo("closeBuildSession");
    ASSERT_EQ(ends.size(), 1u) << "closed once, not again when the closer goes";
    const auto status = json::parse(ends[0].body).at("status");
    EXPECT_EQ(status.at("success"), true);
    EXPECT_EQ(status.at("message"), "Build completed successfully");
    EXPECT_EQ(buildStatus(), "Completed");
    EXPECT_THAT(log.lines("info"), ::testing::Contains("Build session closed successfully"));
}

// fail() only stores the text, so it comes before close(); the test then follows that text into
// the request and the log line, and expects the backend to list the build as Failed.
TEST_F(BuildSessionTest, AFailedRunClosesTheSessionAsFailedWithItsText)
{
    {
        BuildSessionCloser closer(*client, params, "Build session", log.iLogger());
        closer.fail("Exception: Failed to create build map.");
        closer.close();
        EXPECT_FALSE(closer.closedAsCompleted());
    }
    const auto ends = requestsTo("closeBuildSession");
    ASSERT_EQ(ends.size(), 1u);
    const auto status = json::parse(ends[0].body).at("status");
    EXPECT_EQ(status.at("success"), false);
    EXPECT_EQ(status.at("message"), "Exception: Failed to create build map.");
    EXPECT_EQ(buildStatus(), "Failed") << "a partial build is never listed as completed";
    EXPECT_THAT(log.lines("info"),
                ::testing::Contains("Build session closed as failed. Message: Exception: Failed to create build map."));
    EXPECT_THAT(logText(), ::testing::Not(HasSubstr("closed successfully")));
}

// Two ways a close can fail: the backend answers with an error, or no connection comes about. In
// both, the closer must not throw, must not report completion and must keep the logged text for
// its caller.
TEST_F(BuildSessionTest, AFailingCloseIsTriedOnceAndOnlyLogged)
{
    struct Case {
        std::string name;
        std::function<std::unique_ptr<http::Client>()> makeClient;
        std::string logged;
    };
    // Without an HTTP answer there is no status, so the text shows -1; that row's text stops after
    // "Error: " because the rest depends on the connection error.
    const std::vector<Case> cases{
        {"answered 500", [&] { return makeClient(); }, "Failed to close build session.\nStatus: 500\nError: down"},
        {"nobody listening",
         [&] { return makeClient("127.0.0.1:" + std::to_string(testing::closedPort()), backend->token()); },
         "Failed to close build session.\nStatus: -1\nError: "},
    };
    backend->control().setFault("closeBuildSession", Fault{.status = 500, .body = "down"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->control().clearRequests();
        const auto other = c.makeClient();
        // Starts as true so that the check below passes only if the closer's answer was really
        // copied out.
        bool completed = true;
        std::optional<std::string> problem;
        EXPECT_NO_THROW({
            BuildSessionCloser closer(*other, params, "Build session", log.iLogger());
            closer.close();
            completed = closer.closedAsCompleted();
            problem = closer.closeProblem();
        });
        EXPECT_FALSE(completed) << "a run must not take an unanswered close as completed";
        EXPECT_THAT(problem, ::testing::Optional(HasSubstr(c.logged)));
        // One request for the answered row, none for the row whose client talks to a closed port,
        // so the bound covers both.
        EXPECT_LE(requestsTo("closeBuildSession").size(), 1u);
        EXPECT_THAT(logText(), HasSubstr(c.logged));
    }
    EXPECT_EQ(buildStatus(), "Started");
    EXPECT_THAT(log.lines("info"), ::testing::Not(::testing::Contains("closed")));
}

TEST(BuildAgentId, IsARandomVersionFourUuid)
{
    // The form fixes the version digit to 4 and the variant digit to 8, 9, a or b, and accepts
    // lower-case hex only.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newAgentId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so 64 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST_F(BuildSessionTest, AgentEventsDescribeTheBuildScannerOfTheSession)
{
    const BuildAgent agent{newAgentId(), sessionId, "acme"};
    http::json::MachineInfo machine;
    machine.machineName = "host";
    // The count 1 allows a single try, so one request per submission is expected below.
    submitBuildAgentEvents(*client, 1, buildAgentStartedEvents(params, agent, 1'741'064'767'123, machine),
                           "announce the agent");
    submitBuildAgentEvents(*client, 1, buildAgentShutdownEvents(params, agent, 1'741'064'800'000),
                           "announce the agent's shutdown");

    const auto sent = requestsTo("submitAgentEvents");
    ASSERT_EQ(sent.size(), 2u);
    const auto started = json::parse(sent[0].body);
    EXPECT_EQ(started.at("agentId"), agent.agentId);
    EXPECT_EQ(started.at("appName"), params.appName);
    EXPECT_EQ(started.at("buildSessionId"), sessionId);
    ASSERT_EQ(started.at("events").size(), 1u);
    const auto& event = started.at("events")[0];
    EXPECT_EQ(event.at("type"), 1001);
    EXPECT_EQ(event.at("utcTimestamp_ms"), 1'741'064'767'123);
    const auto& info = event.at("data").at("agentInfo");
    // Compared as a whole object, so an additional key would fail here too.
    EXPECT_EQ(info.at("agentConfig"), (json{{"appName", params.appName},
                                            {"branch", "QAS sapqas"},
                                            {"build", params.buildName},
                                            {"customerId", "acme"}}));
    EXPECT_EQ(info.at("agentType"), "BuildScanner");
    EXPECT_EQ(info.at("agentVersion"), "1.3.1.123");
    EXPECT_EQ(info.at("argv"), json::array());
    EXPECT_EQ(info.at("buildSessionId"), sessionId);
    EXPECT_FALSE(info.contains("labId"));
    EXPECT_EQ(info.at("sendsPing"), true);
    EXPECT_EQ(info.at("technology"), "abap");
    EXPECT_EQ(event.at("data").at("machineInfo").at("machineName"), "host");

    const auto shutdown = json::parse(sent[1].body);
    // The whole array is compared: the shutdown event carries its type and time and no data.
    EXPECT_EQ(shutdown.at("events"), (json::array({{{"type", 1002}, {"utcTimestamp_ms", 1'741'064'800'000}}})));
}

// Three tries have two pauses between them, 1000 ms and then 2000 ms, and none after the last. The
// operation text passed in becomes the part after "Cannot" in the message.
TEST_F(BuildSessionTest, AnEventThatFailsEveryTryIsThrownNamingItsOperation)
{
    backend->control().setFault("submitAgentEvents", Fault{.status = 503, .body = "busy"});
    const BuildAgent agent{newAgentId(), sessionId, "acme"};
    try {
        submitBuildAgentEvents(*client, 3, buildAgentShutdownEvents(params, agent, 1), "announce the agent's shutdown");
        ADD_FAILURE() << "not thrown";
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        EXPECT_EQ(http::describeFailedCall(e), "Cannot announce the agent's shutdown: HTTP 503 busy");
    }
    EXPECT_EQ(requestsTo("submitAgentEvents").size(), 3u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
}

// A ping sender of this test's session on the stand-in, pinging once an hour;
// `beforePing` sees each ping.
PingSenderFactory testPingSender(std::unique_ptr<http::Client> client,
                                 const config::G_Config& config, std::shared_ptr<util::ILogger> logger,
                                 std::function<void()> beforePing)
{
    // PingSenderFactory is a std::function, which needs a copyable target, and a lambda holding a
    // unique_ptr is not copyable; the shared_ptr around it solves that. The client is moved out on
    // the first call, so one factory can make one working sender.
    auto shared = std::make_shared<std::unique_ptr<http::Client>>(std::move(client));
    return [shared, &config, logger, beforePing](boost::asio::io_context& ioContext) {
        http::PingSenderSeams seams;
        seams.period = std::chrono::hours(1);
        seams.beforePing = [beforePing](auto) { beforePing(); };
        return std::make_shared<http::PingSender>(ioContext, "agent-1", "app", "bs-1", std::nullopt,
                                                  std::move(*shared), &config, logger, std::stop_token(), seams);
    };
}

// The period of one hour keeps a second ping out of the test's run time, so the counts below can
// be exact.
TEST_F(BuildSessionTest, ThePingThreadPingsAtOnceAndNotAfterItStopped)
{
    // Atomic because the hook counts on the ping thread while the test reads here; declared before
    // the ping, as the hook refers to it.
    std::atomic<int> pings{0};
    {
        BuildSessionPing ping(testPingSender(makeClient(), config, log.iLogger(), [&] { ++pings; }),
                              std::chrono::seconds(0), log.iLogger());
        // Stopping before the first ping has gone out could leave nothing to count, so its request
        // is awaited first.
        testing::waitUntil([&] { return !requestsTo("submitAgentEvents").empty(); }, std::chrono::seconds(10));
        ping.stop();
        // The second call, like the destructor afterwards, finds the session's pings already
        // stopped and returns; otherwise the log could hold more than one stop line.
        ping.stop();
    }
    EXPECT_EQ(pings, 1) << "the first ping at once, the next only an hour later";
    const auto sent = requestsTo("submitAgentEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body).at("events")[0].at("type"), 1003);
    EXPECT_EQ(log.lines("info"), std::vector<std::string>{"Ping sender stopped."}) << "stopped once";
    EXPECT_THAT(log.lines("error"), IsEmpty());
}

// The session ends while its ping pauses between failing tries (six tries pause
// 62 seconds): the stop ends the pause, so the join, the shutdown event and the
// close need not wait for the tries. The second pause is a real one held until
// the stop, so the stop always comes while it pauses.
TEST_F(BuildSessionTest, StoppingThePingThreadEndsThePingsRetriesAtOnce)
{
    backend->control().setFault("submitAgentEvents", Fault{.status = 500});
    // Declared before the ping so that it outlives the thread that pauses in it.
    const testing::HeldPause secondPause(2);
    BuildSessionPing ping(testPingSender(std::make_unique<http::Client>(backend->hostPort(), backend->token(), config,
                                                                        log.logger(),
                                                                        http::ClientSeams{secondPause.sleeper(), {}}),
                                         config, log.iLogger(), [] {}),
                          std::chrono::seconds(0), log.iLogger());
    // The first try and the second: now it pauses for the third.
    ASSERT_TRUE(secondPause.waitUntilHeld());
    ASSERT_EQ(requestsTo("submitAgentEvents").size(), 2u);
    const auto stopped = std::chrono::steady_clock::now();
    ping.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
    // The pauses double from 2 s: six tries would pause 2 + 4 + 8 + 16 + 32 = 62 s, and a list
    // ending at 4 s shows that the third try never came.
    EXPECT_EQ(secondPause.pauses(), (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    EXPECT_EQ(requestsTo("submitAgentEvents").size(), 2u) << "no try after the stop";
    EXPECT_THAT(log.lines("info"), ::testing::Contains("Stop requested. The call is not repeated."));
}

// The hook throws inside the ping's coroutine; the exception leaves the event loop's run() on the
// ping thread, is logged there and ends that thread, while the test goes on and can still stop the
// ping.
TEST_F(BuildSessionTest, AFailureInThePingThreadIsLoggedAndEndsOnlyThatThread)
{
    BuildSessionPing ping(testPingSender(makeClient(), config, log.iLogger(),
                                         [&] { throw std::runtime_error("no ping"); }),
                          std::chrono::seconds(0), log.iLogger());
    // The failure reaches the thread's handler only after the coroutine has ended:
    // a stop requested before then would find it still queued.
    const auto logged = [&] {
        // Value turns the matcher into a plain bool, as the wait needs a condition and not an
        // assertion.
        return ::testing::Value(log.lines("error"),
                                ::testing::Contains("Exception thrown in a ping thread: no ping"));
    };
    EXPECT_TRUE(testing::waitUntil(logged, std::chrono::seconds(10)));
    ping.stop();
    // The hook runs before the request is sent, so its exception leaves the backend without one.
    EXPECT_THAT(requestsTo("submitAgentEvents"), IsEmpty());
}

} // namespace
} // namespace zl::abap
