#include "FootprintsException.h"
#include "TestExecutionPoller.h"
#include "http/testing/BackendClientFixture.h"
#include "util/ILogger.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::FootprintsEvent;
using zl::abap::NewBuild;
using zl::abap::NewTestExecTimeInterval;
using zl::abap::ScmonMaintenanceEvent;
using zl::abap::ScmonMaintenanceKind;
using zl::abap::TestExecutionPoller;
using zl::abap::TestExecutionPollerSettings;
using zl::abap::http::ConnectionProblem;

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::time_point{} + 1000h;
// Agent clock minus backend clock, as the clock synchronisation would measure it.
constexpr std::chrono::nanoseconds kBackendOffset = 2500400us;

// A poller against the backend stand-in, for an application and lab of its own,
// on a steady clock the test moves and a fixed system clock.
class TestExecutionPollerTest : public zl::abap::testing::BackendClientTest {
protected:
    // The counter gives each test its own application and lab, so builds and executions of one
    // test do not show up in another. Two attempts mean a single pause between tries.
    void SetUp() override
    {
        BackendClientTest::SetUp();
        static std::atomic<int> counter{0};
        const std::string suffix = std::to_string(++counter);
        settings = {.appName = "app" + suffix, .labId = "lab" + suffix, .interval = 30s, .attempts = 2};
    }

    // Built on first use so that a test can change settings beforehand. The poller takes them by
    // value, so changes after the first call have no effect.
    TestExecutionPoller& poller()
    {
        if (!poller_)
            poller_ = std::make_unique<TestExecutionPoller>(
                settings, *client, queue, *log.iLogger(),
                [this] {
                    ++clockSyncs;
                    return kBackendOffset;
                },
                zl::abap::util::Sleeper([](std::chrono::milliseconds) {}, [this] { return steadyNow; }),
                [] { return std::chrono::system_clock::time_point(zl::abap::testing::someTime) + 300us; });
        return *poller_;
    }

    // Returns the build session id, which later events are expected to carry. value() throws if
    // the backend refuses, so a failed setup ends the test.
    std::string openBuild(const std::string& buildName)
    {
        return client->openBuildSession({.checksum = "c", .appName = settings.appName, .buildName = buildName,
                                         .branchName = kBranch}).value();
    }

    void openTestExecution(const std::string& buildName)
    {
        client->openTestExecution({.labId = settings.labId, .testStage = "stage", .appName = settings.appName,
                                   .agentId = "", .branchName = kBranch, .buildName = buildName}).value();
    }

    // Empties the queue, so a second call returns just the events pushed since the first.
    std::vector<FootprintsEvent> taken()
    {
        std::vector<FootprintsEvent> events;
        while (auto event = queue.tryPop())
            events.push_back(std::move(*event));
        return events;
    }

    // Lists the requests in order, including those that the test made itself through openBuild()
    // and openTestExecution().
    std::vector<std::string> endpointsAsked()
    {
        std::vector<std::string> endpoints;
        for (const auto& request : backend->control().requests())
            endpoints.push_back(request.endpoint);
        return endpoints;
    }

    static constexpr const char* kBranch = "QAS sapqas";
    TestExecutionPollerSettings settings;
    std::unique_ptr<zl::abap::http::Client> client = makeClient();
    zl::abap::util::ThreadSafeQueue<FootprintsEvent> queue;
    std::chrono::steady_clock::time_point steadyNow = kStart;
    int clockSyncs = 0;
    // Declared last and so destroyed first, before the client, queue and clock value it refers to.
    std::unique_ptr<TestExecutionPoller> poller_;
};

TEST_F(TestExecutionPollerTest, PushesTheBaselineBeforeAnyBackendCall)
{
    poller().start();
    const auto events = taken();
    ASSERT_EQ(events.size(), 1u);
    const auto& baseline = std::get<ScmonMaintenanceEvent>(events[0]);
    EXPECT_EQ(baseline.kind, ScmonMaintenanceKind::Baseline);
    EXPECT_EQ(baseline.time, kStart);
    EXPECT_TRUE(endpointsAsked().empty());
}

TEST_F(TestExecutionPollerTest, WithoutABuildWarnsAndDoesNotAskForTheTestExecution)
{
    poller().poll(kBranch);
    EXPECT_TRUE(taken().empty());
    // The poll ends after the first question, so getTestExecutions does not appear.
    EXPECT_THAT(endpointsAsked(), ElementsAre("getLatestBuilds"));
    EXPECT_THAT(log.lines("warning"),
                ElementsAre("No latest build found for " + settings.appName + "/QAS sapqas. Will try again later."));
}

TEST_F(TestExecutionPollerTest, PushesANewBuildOncePerChange)
{
    const std::string first = openBuild("b1");
    poller().poll(kBranch);
    poller().poll(kBranch);
    const std::string second = openBuild("b2");
    poller().poll(kBranch);

    const auto events = taken();
    // Three polls give two events, because the second one sees b1 again. start() was not called,
    // so there is no baseline, and the steady clock stands still, so no idle refresh joins them.
    ASSERT_EQ(events.size(), 2u);
    const auto& b1 = std::get<NewBuild>(events[0]);
    EXPECT_EQ(std::tie(b1.appName, b1.branchName, b1.bsid, b1.buildName, b1.labId),
              std::tie(settings.appName, kBranch, first, "b1", settings.labId));
    EXPECT_EQ(std::get<NewBuild>(events[1]).bsid, second);
    // The clocks are measured for an open execution only, and this test has none.
    EXPECT_EQ(clockSyncs, 0);
}

TEST_F(TestExecutionPollerTest, AnOpenExecutionGivesOneIntervalEndingAtBackendTime)
{
    const std::string bsid = openBuild("b1");
    openTestExecution("b1");
    poller().poll(kBranch);

    const auto events = taken();
    // The new build comes first, so a consumer knows the build before the interval that refers to
    // it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<NewBuild>(events[0]).bsid, bsid);
    const auto& interval = std::get<NewTestExecTimeInterval>(events[1]);
    // someTime + 0.3 ms - 2500.4 ms = someTime - 2500.1 ms, rounded up.
    EXPECT_EQ(interval.end, zl::abap::testing::someTime - 2500ms);
    EXPECT_EQ(interval.end - interval.start, 30s);
    EXPECT_EQ(interval.labId, settings.labId);
    EXPECT_EQ(interval.testExecution.appName, settings.appName);
    EXPECT_EQ(interval.testExecution.branchName, kBranch);
    EXPECT_EQ(interval.testExecution.buildName, "b1");
    EXPECT_EQ(interval.testExecution.buildSessionId, bsid);
    EXPECT_EQ(interval.testExecution.status, "created");
    EXPECT_EQ(clockSyncs, 1);
    // The first two requests are the test's own setup; the poll adds the last two, build before
    // execution.
    EXPECT_THAT(endpointsAsked(), ElementsAre("openBuildSession", "openTestExecution", "getLatestBuilds",
                                              "getTestExecutions"));
}

TEST_F(TestExecutionPollerTest, RefreshesTheSnapshotAfterTheIdlePeriod)
{
    openBuild("b1");
    poller().start();
    struct Step {
        std::chrono::minutes at;
        bool openExecution;
        bool refresh;
    };
    // The count starts at 0 and restarts at 10 and 20 through a refresh and at 21 through the open
    // execution. Minute 30 is then 9 minutes on and stays quiet, while minute 31 reaches 10 and
    // refreshes.
    const std::vector<Step> steps = {
        {0min, false, false}, {9min, false, false},  {10min, false, true}, {15min, false, false},
        {20min, false, true}, {21min, true, false},  {30min, false, false}, {31min, false, true},
    };
    bool opened = false;
    // Lives outside the loop because closing the execution needs the id from the events of the
    // step before.
    std::vector<FootprintsEvent> events;
    // Drops the baseline event, so that each step sees only what its own poll pushed.
    taken();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        steadyNow = kStart + step.at;
        if (step.openExecution && !opened) {
            openTestExecution("b1");
            opened = true;
        } else if (!step.openExecution && opened) {
            client->closeTestExecution("acme", settings.labId,
                                       std::get<NewTestExecTimeInterval>(events.back()).testExecution.executionId)
                .value();
            opened = false;
        }
        poller().poll(kBranch);
        events = taken();
        // The last event is the one to look at, since the first poll also pushes a new build ahead
        // of it.
        const bool refreshed =
            !events.empty() && std::holds_alternative<ScmonMaintenanceEvent>(events.back()) &&
            std::get<ScmonMaintenanceEvent>(events.back()).kind == ScmonMaintenanceKind::IdleRefresh;
        EXPECT_EQ(refreshed, step.refresh);
        if (refreshed) {
            EXPECT_EQ(std::get<ScmonMaintenanceEvent>(events.back()).time, steadyNow);
        }
    }
    EXPECT_THAT(log.lines("info"), ::testing::Contains("Idle SCMON recollection interval reached (00:10:00). "
                                                     "Pushing refresh event."));
}

TEST_F(TestExecutionPollerTest, AZeroIdlePeriodRefreshesOnEveryPoll)
{
    // Has to precede poller(), which copies the settings. With a period of 0 the elapsed time of 0
    // is not below it, so both polls refresh although the clock does not move.
    settings.idleRefreshPeriod = 0min;
    openBuild("b1");
    poller().start();
    poller().poll(kBranch);
    poller().poll(kBranch);
    const auto events = taken();
    // Baseline, new build, then one refresh for each of the two polls.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<ScmonMaintenanceEvent>(events[2]).kind, ScmonMaintenanceKind::IdleRefresh);
    EXPECT_EQ(std::get<ScmonMaintenanceEvent>(events[3]).kind, ScmonMaintenanceKind::IdleRefresh);
}

TEST_F(TestExecutionPollerTest, AZeroIntervalRefusesTheFirstWindow)
{
    // Start and end of the window coincide, and the failure leaves poll() instead of an empty
    // window reaching the queue.
    settings.interval = 0s;
    openBuild("b1");
    openTestExecution("b1");
    EXPECT_THROW(poller().poll(kBranch), zl::abap::FootprintsException);
}

TEST_F(TestExecutionPollerTest, ABackendOutageOutlastingTheTriesIsThrown)
{
    openBuild("b1");
    // The fault covers one endpoint, so the build is still read and the failure comes from the
    // second question.
    backend->control().setFault("getTestExecutions", {.status = 503, .body = "down"});
    try {
        poller().poll(kBranch);
        ADD_FAILURE() << "no failure";
    } catch (const std::bad_expected_access<ConnectionProblem>& e) {
        EXPECT_EQ(e.error().status, 503);
    }
    // Two tries have one pause between them, of the first length; no pause follows the last try.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1000ms});
    EXPECT_THAT(log.lines("warning"), ::testing::Contains("Failed to call function. Repeating... Attempt: 2/2"));
    EXPECT_THAT(log.lines("error"), ::testing::Contains("Failed to call function."));
}

TEST_F(TestExecutionPollerTest, ZeroTriesFailAtTheFirstPoll)
{
    settings.attempts = 0;
    // No request is made at all, so there is no backend answer to report and the exception type
    // differs from that of an outage.
    EXPECT_THROW(poller().poll(kBranch), zl::abap::http::ConnectionException);
    EXPECT_TRUE(endpointsAsked().empty());
}

} // namespace
