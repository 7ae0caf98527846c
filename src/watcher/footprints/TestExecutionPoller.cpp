/*
 * Asks the backend for the latest build and the lab's open test execution and turns the answers
 * into queue events. A poll first pushes a build event if the build differs from the remembered
 * one, then either an interval event for an open execution or, after a long enough idle time, a
 * refresh event. The remembered build also fills in the execution's build fields, so the build has
 * to be read first. lastRefresh is shared by start() and both outcomes and decides when the idle
 * refresh is due.
 */
#include "TestExecutionPoller.h"

#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "util/ILogger.h"
#include "util/UtcTime.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <utility>

namespace zl::abap {

namespace {

constexpr std::chrono::milliseconds kFirstRetryPause{1000};

// Both statuses still yield intervals; another status is logged as an error and yields none.
bool isOpen(const std::string& status) { return status == "created" || status == "pendingDelete"; }

} // namespace

std::optional<http::TestExecution> fetchTestExecutionsWithRetry(std::string_view labId, http::Client& client,
                                                                std::uint64_t attempts)
{
    return http::valueOrThrow(client.repeatCall(attempts, kFirstRetryPause, &http::Client::getTestExecutions, labId),
                              fmt::format("read the test executions of the lab '{}'", labId))
        .execution;
}

TestExecutionPoller::TestExecutionPoller(TestExecutionPollerSettings settings, http::Client& client,
                                         util::ThreadSafeQueue<FootprintsEvent>& queue, const util::ILogger& logger,
                                         ClockSynchronization synchronizeClock, util::Sleeper clock,
                                         SystemClock systemNow)
    : settings(std::move(settings)), client(client), queue(queue), logger(logger),
      synchronizeClock(std::move(synchronizeClock)), clock(std::move(clock)), systemNow(std::move(systemNow)),
      lastRefresh(this->clock.now())
{
    // The parameter of the same name has been moved from by now, so the member has to be tested
    // through this->.
    if (!this->systemNow)
        this->systemNow = [] { return std::chrono::system_clock::now(); };
}

void TestExecutionPoller::start()
{
    logger.info("Pushing SCMON baseline collection event");
    queue.push(ScmonMaintenanceEvent{ScmonMaintenanceKind::Baseline, clock.now()});
    lastRefresh = clock.now();
}

void TestExecutionPoller::poll(const std::string& branchName)
{
    const std::string& appName = settings.appName;
    const auto builds = http::valueOrThrow(
        client.repeatCall(settings.attempts, kFirstRetryPause, &http::Client::getLatestBuilds, appName, branchName, 1),
        fmt::format("read the latest build of {}/{}", appName, branchName));
    // Returning here also skips the idle check, so without a build no refresh event is pushed.
    if (builds.builds.empty()) {
        logger.warn("No latest build found for {}/{}. Will try again later.", appName, branchName);
        return;
    }
    const auto& latest = builds.builds.front();
    // lastBuild starts with empty strings, so the first build found counts as a change. Polls that
    // see b1, b1, b2 push two events.
    if (LastBuild current{latest.bsid, latest.buildName}; current != lastBuild) {
        logger.debug("Latest build changed for {}/{}. New build: '{}'.", appName, branchName, latest.bsid);
        lastBuild = std::move(current);
        queue.push(NewBuild(appName, branchName, lastBuild.bsid, lastBuild.buildName, settings.labId));
    }
    auto execution = fetchTestExecutionsWithRetry(settings.labId, client, settings.attempts);
    if (!execution)
        return onNoOpenExecution(branchName);
    onOpenExecution(std::move(*execution), branchName);
}

void TestExecutionPoller::onNoOpenExecution(const std::string& branchName)
{
    logger.debug("No open test execution for {}/{}. Will try again later.", settings.appName, branchName);
    const auto now = clock.now();
    // With ten minutes and a last refresh at 0, minute 9 returns here and minute 10 refreshes; the
    // count then restarts from 10. A period of zero refreshes on each idle poll.
    if (now - lastRefresh < settings.idleRefreshPeriod)
        return;
    logger.info("Idle SCMON recollection interval reached ({:%T}). Pushing refresh event.",
                std::chrono::seconds(settings.idleRefreshPeriod));
    queue.push(ScmonMaintenanceEvent{ScmonMaintenanceKind::IdleRefresh, now});
    lastRefresh = now;
}

void TestExecutionPoller::onOpenExecution(http::TestExecution execution, const std::string& branchName)
{
    // The execution is taken to belong to the latest build of the agent's branch.
    execution.appName = settings.appName;
    execution.branchName = branchName;
    execution.buildName = lastBuild.buildName;
    execution.buildSessionId = lastBuild.bsid;
    if (!isOpen(execution.status)) {
        logger.error("Test execution has unknown '{}' status.", execution.status);
        return;
    }
    // Seeing an open execution restarts the idle count. An unknown status has returned before this
    // and leaves the count running.
    lastRefresh = clock.now();
    logger.debug("Found open test execution for {}/{}/{}: bsId: '{}'; executionId: '{}'; status: '{}'.",
                 settings.appName, branchName, lastBuild.buildName, lastBuild.bsid, execution.executionId,
                 execution.status);
    const std::chrono::nanoseconds backendOffset = synchronizeClock();
    // The offset is agent minus backend, so subtracting it gives backend time. An agent time of
    // 12:00:00.0003 with an offset of 2.5004 s gives 11:59:57.4999, rounded up to 11:59:57.500.
    const auto end = std::chrono::ceil<std::chrono::milliseconds>(systemNow() - backendOffset);
    // The window reaches back from the present and does not start where the last one ended, so
    // gaps and overlaps depend on how regularly poll() runs.
    const auto start = end - std::chrono::duration_cast<std::chrono::milliseconds>(settings.interval);
    logger.debug("Test execution, executionId: '{}', startInterval: {}, endInterval: {}", execution.executionId,
                 util::formatUtc("%F %T", start), util::formatUtc("%F %T", end));
    queue.push(NewTestExecTimeInterval(settings.labId, std::move(execution), start, end));
}

} // namespace zl::abap
