// Runs `watcher FOOTPRINTS` as a program against the backend stand-in and the
// simulated QAS system, polling every second, and stops it with signals.
#include "nlohmann/json.hpp"
#include "testing/FootprintsRun.h"
#include "util/Sleeper.h"
#include "util/UtcTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <utility>

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using zl::abap::testing::FootprintsRunTest;

using Milliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

// "YYYY-MM-DD hh:mm:ss.mmm" in UTC.
Milliseconds parseUtcMilliseconds(const std::string& text)
{
    const auto seconds = zl::abap::util::parseUtc(text.substr(0, 19), "%F %T");
    if (!seconds || text.size() != 23)
        throw std::runtime_error("not a UTC time with milliseconds: " + text);
    return *seconds + std::chrono::milliseconds(std::stoi(text.substr(20)));
}

// True once the process is stopped (state "T" in /proc), at most after ten seconds.
bool waitUntilStopped(pid_t pid)
{
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end != std::string::npos && text.compare(end, 4, ") T ") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class FootprintsProgram : public FootprintsRunTest {};

TEST_F(FootprintsProgram, FollowsBuildsAndTestExecutionsUntilInterrupted)
{
    const auto watcher = startWatcher();

    // No build yet: a warning, and the test execution is not asked for.
    ASSERT_TRUE(waitForOutput(*watcher, "No latest build found for " + appName + "/" + kBranch +
                                            ". Will try again later."));
    EXPECT_THAT(endpointsAsked(), Not(Contains("getTestExecutions")));

    // A build, seen on every poll, is announced once; idle polls refresh SCMON each time (0 minutes).
    const std::string first = openBuild("b1");
    const std::string newBuildText = "Latest build changed for " + appName + "/" + kBranch + ". New build: '";
    ASSERT_TRUE(waitForOutput(*watcher, newBuildText + first + "'."));
    ASSERT_TRUE(waitForOutput(*watcher, "Idle SCMON recollection interval reached (00:00:00). Pushing refresh event.",
                              2));
    ASSERT_TRUE(waitForOutput(*watcher, "Performing SCMON idle refresh", 2));
    EXPECT_EQ(count(watcher->output(), newBuildText), 1);

    // An open execution: one window of one poll interval ending at the backend's time (an hour ahead).
    backend->control().setClockOffsetMs(3'600'000);
    const auto before = std::chrono::system_clock::now();
    openTestExecution("b1");
    ASSERT_TRUE(waitForOutput(*watcher, "Test execution, executionId: "));
    const auto after = std::chrono::system_clock::now();
    std::smatch window;
    const std::string output = watcher->output();
    ASSERT_TRUE(std::regex_search(output, window,
                                  std::regex("startInterval: ([0-9: .-]{23}), endInterval: ([0-9: .-]{23})")));
    const auto start = parseUtcMilliseconds(window[1]);
    const auto end = parseUtcMilliseconds(window[2]);
    EXPECT_EQ(end - start, 1s);
    // The backend's time at the poll that found the execution, as a clock sync
    // exchanged between `before` and `after` tells it: off by less than that span.
    const auto span = after - before;
    EXPECT_GE(end, before + 1h - span);
    EXPECT_LE(end, after + 1h + span);
    ASSERT_TRUE(waitForOutput(*watcher, "Found open test execution for " + appName + "/" + kBranch + "/b1: bsId: '" +
                                            first + "'"));
    ASSERT_TRUE(waitForOutput(*watcher, "Processing 1 test execution interval(s) from the queue."));

    // A second build is announced once more.
    const std::string second = openBuild("b2");
    ASSERT_TRUE(waitForOutput(*watcher, newBuildText + second + "'."));
    ASSERT_TRUE(waitForOutput(*watcher, "/b2: bsId: '" + second + "'"));
    EXPECT_EQ(count(watcher->output(), newBuildText), 2);

    EXPECT_EQ(watcher->stop(SIGINT), 0);
    const std::string all = watcher->output();
    EXPECT_THAT(all, HasSubstr("Received signal 2. Exiting gracefully..."));
    EXPECT_EQ(count(all, "Stopping processing thread..."), 1);
    EXPECT_THAT(all, HasSubstr("Pending delete test executions queue cleared and stopped."));
    EXPECT_THAT(all, Not(HasSubstr("[error]")));
}

TEST_F(FootprintsProgram, HangUpAndTerminateTogetherStopOnce)
{
    const auto watcher = startWatcher();
    ASSERT_TRUE(waitForOutput(*watcher, "No latest build found"));
    // Held while both are sent, so that both arrive before either is handled.
    ::kill(watcher->pid(), SIGSTOP);
    ASSERT_TRUE(waitUntilStopped(watcher->pid()));
    ::kill(watcher->pid(), SIGHUP);
    ::kill(watcher->pid(), SIGTERM);
    EXPECT_EQ(watcher->stop(SIGCONT), 0);
    const std::string all = watcher->output();
    EXPECT_EQ(count(all, "Stopping processing thread..."), 1);
    EXPECT_EQ(count(all, "Pending delete test executions queue cleared and stopped."), 1);
    EXPECT_THAT(all, Not(HasSubstr("[error]")));
}

TEST_F(FootprintsProgram, HangUpAloneStopsThroughTheConsoleHandler)
{
    const auto watcher = startWatcher();
    ASSERT_TRUE(waitForOutput(*watcher, "No latest build found"));
    ::kill(watcher->pid(), SIGHUP);
    EXPECT_EQ(watcher->stop(0), 0);
    const std::string all = watcher->output();
    EXPECT_EQ(count(all, "Stopping processing thread..."), 1);
    EXPECT_THAT(all, Not(HasSubstr("Received signal")));
}

// A stop while the first build's agent-started event waits for the backend's
// answer: the shutdown event is the last the backend hears of that agent, no
// ping after it. The backend holds the event's answer until the watcher took
// the stop.
TEST_F(FootprintsProgram, AStopWhileTheFirstBuildStartsSendsNothingAfterTheShutdownEvent)
{
    openBuild("b1");
    backend->control().setFault("submitAgentEvents", {.hold = true, .times = 1});
    const auto watcher = startWatcher();
    ASSERT_TRUE(waitForRequests("submitAgentEvents", 1)) << watcher->output();
    ::kill(watcher->pid(), SIGINT);
    ASSERT_TRUE(waitForOutput(*watcher, "Stopping processing thread...")) << watcher->output();
    backend->control().releaseHeld();
    EXPECT_EQ(watcher->stop(0), 0);

    std::vector<std::pair<std::string, int>> events; // agent id and event type, in the order received
    for (const auto& request : backend->control().requests())
        if (request.endpoint == "submitAgentEvents") {
            const auto body = nlohmann::json::parse(request.body);
            for (const auto& event : body.at("events"))
                events.emplace_back(body.at("agentId").get<std::string>(), event.at("type").get<int>());
        }
    ASSERT_EQ(events.size(), 2u) << watcher->output();
    EXPECT_EQ(events[0].second, 1001);
    EXPECT_EQ(events[1], std::make_pair(events[0].first, 1002));
}

// A SIGTERM while the event loop pauses between the failing tries of a call (a
// unit's stop sends it, and ends the action with SIGKILL 90 s later): the stop is
// taken at once, no further try starts, the agent's shutdown event goes out with
// its own five tries, and the action ends well before that SIGKILL; with 1 when
// that event failed for good, as a failed backend call ends it. The watcher
// holds its second pause until the stop: the signal always meets the pause, and
// a stop that did not end it, or a shutdown event that waited for the tries,
// would keep the action from ending at all.
TEST_F(FootprintsProgram, ASignalBetweenTheTriesOfACallIsTakenAtOnce)
{
    struct Case {
        const char* name;
        std::string failing; // the endpoint answering 500, and its requests counted
        int eventType;       // of the agent events counted; 0 for another endpoint
        int attempts;        // "clientattempts"
        bool agentStarted;
        int exitCode;
    };
    const std::vector<Case> cases{
        // The agent-started event passes, every agent event after it fails: pings pause 2, 4, 8, 16, 32 s.
        {"a ping's tries", "submitAgentEvents", 1003, 5, true, 1},
        // No build is ever seen, so no agent instance to end.
        {"the polling's tries", "getLatestBuilds", 0, 8, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->control().clearRequests();
        backend->control().clearFaults();
        writeConfig({{"zephlane", "[zephlane]\ntoken = '" + backend->token() + "'\nclientattempts = " +
                                      std::to_string(c.attempts) + "\n"}});
        if (c.agentStarted)
            openBuild("b1");
        backend->control().setFault(c.failing, {.status = 500, .after = c.agentStarted ? 1 : 0});
        const auto watcher = startWatcher({{zl::abap::util::kHoldStoppablePauseVariable, "2"}});
        // The first try and the second: now the loop pauses for the third, until the stop.
        ASSERT_TRUE(waitForRequests(c.failing, 2, c.eventType)) << watcher->output();
        ::kill(watcher->pid(), SIGTERM);
        const auto exitCode = watcher->waitForExitWithin(60s);
        if (!exitCode)
            watcher->stop(SIGKILL);
        ASSERT_TRUE(exitCode) << "still running 60 s after the signal\n" << watcher->output();
        EXPECT_EQ(*exitCode, c.exitCode) << watcher->output();
        EXPECT_THAT(watcher->output(), HasSubstr("Received signal 15. Exiting gracefully..."));

        EXPECT_EQ(requestsTo(c.failing, c.eventType), 2) << "a try after the stop";
        EXPECT_EQ(requestsTo("submitAgentEvents", 1002), c.agentStarted ? c.attempts : 0)
            << "the shutdown event's own tries";
    }
}

// A backend call that failed every try is logged first as which call failed
// and why, then in the action's own line.
TEST_F(FootprintsProgram, FailuresEndWithTheirExitCodes)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> config;
        std::optional<std::pair<std::string, zl::platform::backendsim::Fault>> fault; // endpoint and fault
        std::string pipeline;
        int exitCode;
        std::vector<std::string> logged; // in this order
    };
    const std::string refused = "127.0.0.1:" + std::to_string(zl::abap::testing::closedPort());
    const std::string unreachable = "Failed to get clock. Http error: Could not establish connection";
    const std::vector<Case> cases{
        {"unknown pipeline", {}, {}, "P9", 255, {"Pipeline not found: P9"}},
        {"unreachable QAS",
         {{"rfc", "[[rfc]]\nname = 'QAS_100'\nhostname = 'nosuchhost'\nsysnr = '00'\nclient = '100'\n"
                  "language = 'EN'\nusername = 'TESTER'\npassword = 'secret'\ncachedusage = false\n"
                  "maxretries = 0\nretrieswait = 0\n"}},
         {},
         "P1",
         255,
         {"[error]"}},
        {"backend down",
         {{"zephlane", "[zephlane]\ntoken = '" + backend->control().mintToken("acme", refused) +
                           "'\nclientattempts = 1\n"}},
         {},
         "P1",
         1,
         {"Exception caught in pollTestExecutions coroutine",
          "[error] Cannot synchronise the clock with the backend: " + unreachable + "\n",
          ". Status: -1, error: " + unreachable + "\n"}},
        {"builds not listed",
         {},
         std::pair{"getLatestBuilds", zl::platform::backendsim::Fault{.status = 502, .body = "Bad Gateway"}},
         "P1",
         1,
         {"[error] Cannot read the latest build of " + appName + "/" + kBranch + ": HTTP 502 Bad Gateway\n",
          ". Status: 502, error: Bad Gateway\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.config);
        backend->control().clearFaults();
        if (c.fault)
            backend->control().setFault(c.fault->first, c.fault->second);
        const auto result = runWatcher(c.pipeline);
        EXPECT_EQ(result.exitCode, c.exitCode);
        std::size_t from = 0;
        for (const auto& line : c.logged) {
            const auto at = result.out.find(line, from);
            ASSERT_NE(at, std::string::npos) << line << " after position " << from << " of\n" << result.out;
            from = at + line.size();
        }
        EXPECT_THAT(result.out, Not(HasSubstr("Stopping processing thread...")));
    }
}

} // namespace
