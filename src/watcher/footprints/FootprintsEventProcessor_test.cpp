/*
 * Drives the event processor over actions that only record their calls, and checks batching,
 * order, the dropping of stale refreshes, the ways the loop ends and the outcome of a failing
 * action. The first fixture works inside the test process with a steady clock that stands still;
 * most of its tests fill and stop the queue first, so that the run ends by itself on the test's
 * thread. The failure fixture runs the processor in a forked child, because a failure ends the
 * process, and judges it by exit code and log file.
 */
#include "FootprintsEventProcessor.h"
#include "FootprintsException.h"
#include "watcher/MainLogger.h"
#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "sqlite3xt/SqliteTypes.h"
#include "testing/RecordingFootprintsActions.h"
#include "util/ILogger.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <atomic>
#include <expected>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::FootprintsEvent;
using zl::abap::FootprintsEventProcessor;
using zl::abap::NewBuild;
using zl::abap::NewTestExecTimeInterval;
using zl::abap::ScmonMaintenanceEvent;
using zl::abap::ScmonMaintenanceKind;
using zl::abap::testing::RecordingFootprintsActions;
using Queue = zl::abap::util::ThreadSafeQueue<FootprintsEvent>;

// Far enough from the clock's epoch that the largest age used below, 24h, still gives a time after
// it (76h).
const std::chrono::steady_clock::time_point kSteadyNow = std::chrono::steady_clock::time_point{} + 100h;

// All intervals share one fixed window of 30 s, which satisfies the start < end check of the
// constructor. Only the execution id tells them apart in the recorded calls.
NewTestExecTimeInterval interval(const std::string& executionId)
{
    const NewTestExecTimeInterval::TimePoint end{1797499800000ms};
    return {"lab", {.executionId = executionId, .status = "created"}, end - 30s, end};
}

// The expected calls name a build by its `bsid`: "B" shows up as "build B", and the agent id in
// use after it as "agent-B".
NewBuild build(const std::string& bsid) { return {"app", "SID host", bsid, "build " + bsid, "lab"}; }

// Dated back from the same instant that the processor's clock returns, so the processor computes
// exactly `age`, with no running time added.
ScmonMaintenanceEvent maintenance(ScmonMaintenanceKind kind, std::chrono::steady_clock::duration age)
{
    return {kind, kSteadyNow - age};
}

// A processor over recording actions whose steady clock stands at kSteadyNow.
class FootprintsEventProcessorTest : public ::testing::Test {
protected:
    // The processor owns its actions, but they write to the fixture's shared record. The 30 s
    // interval comes back in the recorded calls as "every=30", and the sleep function does
    // nothing, so no test waits on it.
    FootprintsEventProcessor makeProcessor(std::shared_ptr<zl::abap::util::ILogger> logger)
    {
        return {std::make_unique<RecordingFootprintsActions>(record), std::move(logger), 30s,
                zl::abap::util::Sleeper([](std::chrono::milliseconds) {}, [] { return kSteadyNow; })};
    }

    // Queues `events`, stops the queue and runs the processor to its end on this thread.
    void processAll(std::vector<FootprintsEvent> events)
    {
        for (auto& event : events)
            queue.push(std::move(event));
        // Stopping comes after the last push: the processor returns once the queue is stopped and
        // empty, so the call below handles all events and then ends instead of waiting for more.
        queue.stop();
        auto processor = makeProcessor(log.iLogger());
        processor(std::stop_token{}, queue);
    }

    // Shared, because the processor in processAll is destroyed together with its actions before
    // the test reads the calls.
    std::shared_ptr<RecordingFootprintsActions::Record> record = std::make_shared<RecordingFootprintsActions::Record>();
    zl::abap::testing::CapturedLog log;
    Queue queue;
};

TEST_F(FootprintsEventProcessorTest, BatchesQueuedIntervalsAndSplitsThemAroundOtherEvents)
{
    // I1 and I2 are neighbours and become one call, with an empty agent id because no build has
    // come yet. Build B ends that batch, so I3 is a call of its own and carries the agent id set
    // by B. The refresh has age 0 and is therefore carried out.
    processAll({interval("I1"), interval("I2"), build("B"), interval("I3"),
                maintenance(ScmonMaintenanceKind::IdleRefresh, 0s)});
    EXPECT_THAT(record->calls, ElementsAre("intervals I1 I2 agent= every=30", "build B",
                                           "intervals I3 agent=agent-B every=30", "idle refresh"));
}

TEST_F(FootprintsEventProcessorTest, HandsEventsOnInQueueOrder)
{
    struct Case {
        const char* name;
        std::vector<FootprintsEvent> events;
        std::vector<std::string> calls;
    };
    // In the third case the interval carries agent-B2, from the latest build before it, not from
    // B1 or from B3 behind it. In the last case the refresh is 6 s old and leaves no call, yet I1
    // and I2 stay apart because it stood between them in the queue.
    const std::vector<Case> cases = {
        {"an interval alone", {interval("I1")}, {"intervals I1 agent= every=30"}},
        {"maintenance splits intervals",
         {interval("I1"), maintenance(ScmonMaintenanceKind::Baseline, 0s), interval("I2"), interval("I3")},
         {"intervals I1 agent= every=30", "baseline", "intervals I2 I3 agent= every=30"}},
        {"builds before and between",
         {build("B1"), maintenance(ScmonMaintenanceKind::Baseline, 0s), build("B2"), interval("I1"), build("B3")},
         {"build B1", "baseline", "build B2", "intervals I1 agent=agent-B2 every=30", "build B3"}},
        {"a stale refresh between intervals still splits them",
         {interval("I1"), maintenance(ScmonMaintenanceKind::IdleRefresh, 6s), interval("I2")},
         {"intervals I1 agent= every=30", "intervals I2 agent= every=30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record belongs to the fixture and is shared by the cases; without this, the calls of
        // earlier cases would stand before those of the current one.
        record->calls.clear();
        // Each case stops its queue, so the next one needs a new one. The new processor likewise
        // starts with no agent id from the case before.
        Queue fresh;
        // Taken by value because the cases are const: the copy is what gets moved into the queue.
        for (auto event : c.events)
            fresh.push(std::move(event));
        fresh.stop();
        auto processor = makeProcessor(log.iLogger());
        processor(std::stop_token{}, fresh);
        EXPECT_EQ(record->calls, c.calls);
    }
}

TEST_F(FootprintsEventProcessorTest, KeepsTheAgentAndReferenceBuildForTheOwner)
{
    for (auto event : std::vector<FootprintsEvent>{build("B1"), interval("I1")})
        queue.push(std::move(event));
    queue.stop();
    // Built here and not through processAll, whose processor is gone when it returns; the
    // accessors below are read after the run, as the owner does.
    auto processor = makeProcessor(log.iLogger());
    processor(std::stop_token{}, queue);
    EXPECT_EQ(processor.agentEventParams().agentId, "agent-B1");
    EXPECT_EQ(processor.referenceBuildSessionId(), "B1");
    // One call for the build and one for the interval. A third would mean that the processor had
    // made the final onStop call, which is left to the owner.
    EXPECT_TRUE(record->calls.size() == 2) << "the processor never calls onStop itself";
}

TEST_F(FootprintsEventProcessorTest, DropsOnlyIdleRefreshesOlderThanFiveSeconds)
{
    struct Case {
        ScmonMaintenanceKind kind;
        std::chrono::steady_clock::duration age;
        bool skipped;
    };
    const auto processor = makeProcessor(log.iLogger());
    // The limit itself still counts as fresh: 5000ms is kept and 5001ms is dropped. The age
    // matters for idle refreshes only, so a baseline is kept even after 24h.
    for (const Case& c : {
             Case{ScmonMaintenanceKind::IdleRefresh, 0s, false},
             Case{ScmonMaintenanceKind::IdleRefresh, 5000ms, false},
             Case{ScmonMaintenanceKind::IdleRefresh, 5001ms, true},
             Case{ScmonMaintenanceKind::Baseline, 5001ms, false},
             Case{ScmonMaintenanceKind::Baseline, 24h, false},
         }) {
        // Traced in milliseconds, as whole seconds would show 5 for both 5000ms and 5001ms.
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count());
        EXPECT_EQ(processor.shouldSkipMaintenance(maintenance(c.kind, c.age)), c.skipped);
    }
    // Exactly one line for the five cases: events that are kept must not log at info level.
    EXPECT_THAT(log.lines("info"),
                ElementsAre("Dropping stale IdleRefresh event (age=00:00:05.001, threshold=00:00:05)"));
}

TEST_F(FootprintsEventProcessorTest, RoundsTheAgeOfADroppedRefreshToTheMillisecond)
{
    const auto processor = makeProcessor(log.iLogger());
    // Both ages lie halfway between two milliseconds, and a tie goes to the even one: 7123.5 ms
    // goes up to 7124 and 7124.5 ms goes down to 7124. Cutting off would give 7.123 for the first,
    // rounding halves up 7.125 for the second.
    EXPECT_TRUE(processor.shouldSkipMaintenance(maintenance(ScmonMaintenanceKind::IdleRefresh, 7'123'500us)));
    EXPECT_TRUE(processor.shouldSkipMaintenance(maintenance(ScmonMaintenanceKind::IdleRefresh, 7'124'500us)));
    EXPECT_THAT(log.lines("info"), ElementsAre(HasSubstr("age=00:00:07.124,"), HasSubstr("age=00:00:07.124,")));
}

TEST_F(FootprintsEventProcessorTest, RefusesMissingActions)
{
    // Caught by hand so that the message can be compared as well as the type.
    try {
        FootprintsEventProcessor(nullptr, log.iLogger(), 30s);
        ADD_FAILURE() << "accepted null actions";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "FootprintsEventProcessor actions must not be null");
    }
}

TEST_F(FootprintsEventProcessorTest, EndsWhenTheQueueIsStoppedWhileEmpty)
{
    // With no events the queue is already stopped and empty at the first look, so the debug line
    // is the only trace of the run.
    processAll({});
    EXPECT_TRUE(record->calls.empty());
    EXPECT_THAT(log.lines("debug"),
                ElementsAre("Test execution event queue was stopped and is empty. Exiting processor loop."));
}

TEST_F(FootprintsEventProcessorTest, LeavesQueuedEventsWhenStopIsRequested)
{
    queue.push(interval("I1"));
    queue.push(build("B"));
    std::stop_source stop;
    // Requested before the processor starts, so its first check sees it. The queue is not stopped
    // here, which leaves the stop token as the only reason to return.
    stop.request_stop();
    auto processor = makeProcessor(log.iLogger());
    processor(stop.get_token(), queue);
    EXPECT_TRUE(record->calls.empty());
    // An event that can still be popped shows that the queue was not worked off before the return.
    EXPECT_TRUE(queue.tryPop().has_value());
}

// As the action stops it: the waiting thread is woken by clearing and stopping the queue.
TEST_F(FootprintsEventProcessorTest, WaitingThreadEndsWhenTheQueueIsClearedAndStopped)
{
    // Counted before each action; the record itself is read only after the join.
    std::atomic<int> actionsStarted{0};
    record->before = [&actionsStarted] { ++actionsStarted; };
    // Declared before the thread, and so destroyed after it: the thread's function uses the
    // processor by reference.
    auto processor = makeProcessor(log.iLogger());
    std::jthread thread([&](std::stop_token stop) { processor(stop, queue); });
    queue.push(build("B"));
    // Waiting again once the build is handled.
    while (actionsStarted == 0 || queue.waitingConsumers() == 0)
        std::this_thread::yield();
    // request_stop runs this callback on the calling thread before it returns. The processor looks
    // at the token only between events, so it is the stopped queue that ends its wait for the next
    // one.
    std::stop_callback onStop(thread.get_stop_token(), [&] {
        queue.clear();
        queue.stop();
    });
    thread.request_stop();
    // The record is not locked; joining first puts all writes of the processing thread before the
    // read below.
    thread.join();
    EXPECT_THAT(record->calls, ElementsAre("build B"));
}

// A failing action ends the process through the terminate handler with status 1,
// after logging the failure and shutting logging down. Runs in a child process.
class FootprintsEventProcessorFailure : public ::testing::Test {
protected:
    // The child's exit code; its log lines are in logged().
    int failWith(const std::function<void()>& thrower)
    {
        zl::abap::testing::ForkedChild child([&](const zl::abap::testing::ForkedChild::Side&) {
            // Set inside the child, so the test process keeps its own handler.
            std::set_terminate(zl::abap::terminateHandler);
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(logFile().string());
            // Level and message only: without a time or thread id the expected lines can be
            // written out in full.
            sink->set_pattern("%l|%v");
            auto spd = std::make_shared<spdlog::logger>("failing-processor", sink);
            spdlog::register_logger(spd);
            auto record = std::make_shared<RecordingFootprintsActions::Record>();
            // The hook runs ahead of an action, so the first build already fails.
            record->before = thrower;
            FootprintsEventProcessor processor(std::make_unique<RecordingFootprintsActions>(record),
                                               zl::abap::util::LoggerManager::instance().create(spd), 30s);
            Queue queue;
            queue.push(build("B1"));
            queue.push(build("B2"));
            // A processor that swallowed the failure would find the queue stopped, run to its end
            // and let the child return 0, which the tests tell apart from the expected 1.
            queue.stop();
            // On a thread of its own, as in the action: an exception of another type
            // leaves the thread function (on the child's main thread it would reach
            // the test framework, which goes on running tests in the child).
            std::jthread([&](std::stop_token stop) { processor(std::move(stop), queue); }).join();
            return 0;
        });
        return child.wait();
    }

    std::string logged() const
    {
        std::ifstream in(logFile());
        std::stringstream text;
        // Inserting an empty file sets the stream's failbit, but str() still yields "", which the
        // test for other exception types compares with.
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path logFile() const { return dir.path() / "processor.log"; }

    // Created before the fork, so that parent and child work out the same log path.
    zl::abap::testing::TempDir dir;
};

TEST_F(FootprintsEventProcessorFailure, LogsTheFailureAndEndsTheProcessWithOne)
{
    using zl::abap::http::ConnectionProblem;
    using zl::abap::sqlite3xt::SqliteExecError;
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string line;
    };
    const std::vector<Case> cases = {
        // Which call failed and why first, then the action's own line.
        {"backend problem without status",
         [] { throw std::bad_expected_access<ConnectionProblem>(ConnectionProblem{{}, "refused"}); },
         "error|A backend call failed: refused\n"
         "error|bad access to std::expected without expected value. Status: -1, error: refused\n"},
        {"backend problem with status",
         [] { throw zl::abap::http::BackendCallFailure("upload the footprints", ConnectionProblem{503, "busy"}); },
         "error|Cannot upload the footprints: HTTP 503 busy\n"
         "error|bad access to std::expected without expected value. Status: 503, error: busy\n"},
        {"database error",
         [] { throw std::bad_expected_access<SqliteExecError>(SqliteExecError{5, "database is locked"}); },
         "error|bad access to std::expected without expected value. Error code: 5, error message: database is "
         "locked\n"},
        {"agent exception", [] { throw zl::abap::FootprintsException("no SCMON"); }, "error|Exception: no SCMON."},
        {"standard exception", [] { throw std::runtime_error("oops"); }, "error|std::exception thrown: oops\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit status is 1 in each case, also for agent and standard exceptions, for which
        // logFootprintsFailure returns -1.
        EXPECT_EQ(failWith(c.thrower), 1);
        EXPECT_THAT(logged(), HasSubstr(c.line));
        // The file sink appends to an existing file; without the removal, a line left by an
        // earlier case could satisfy the substring check of a later one.
        std::filesystem::remove(logFile());
    }
}

TEST_F(FootprintsEventProcessorFailure, AnExceptionOfAnotherTypeEndsTheProcessToo)
{
    // An int matches no exception type that is reported, so it leaves the thread function, which
    // makes the runtime call the terminate handler. That still gives status 1, but no line in the
    // log.
    EXPECT_EQ(failWith([] { throw 42; }), 1);
    EXPECT_EQ(logged(), "");
}

} // namespace
