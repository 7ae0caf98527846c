/*
 * Consumes queued footprints events one after another and hands them to the actions object.
 * Neighbouring time intervals are merged into one call, while builds and maintenance events go out
 * singly and in queue order. The agent event parameters are kept here between events, so what a
 * build's handling writes into them is what later interval batches receive. An exception from an
 * action ends the loop and then the process.
 */
#include "FootprintsEventProcessor.h"

#include "watcher/ActionLogger.h"
#include "FootprintsFailure.h"
#include "util/ILogger.h"

#include <exception>
#include <fmt/chrono.h>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zl::abap {

namespace {

constexpr std::chrono::seconds kLogWriteOutLimit{5};

} // namespace

FootprintsEventProcessor::FootprintsEventProcessor(std::unique_ptr<IFootprintsEventProcessorActions> actions,
                                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                                   std::chrono::seconds interval, util::Sleeper clock)
    : actions_(std::move(actions)), logger_(std::move(logger)), interval_(interval), clock_(std::move(clock))
{
    // Tests the member, because the parameter has already been moved from and would be null here.
    if (!actions_)
        throw std::invalid_argument("FootprintsEventProcessor actions must not be null");
}

void FootprintsEventProcessor::operator()(std::stop_token stop, util::ThreadSafeQueue<FootprintsEvent>& queue)
{
    try {
        run(stop, queue);
    } catch (...) {
        // Other types leave the thread function, which terminates as well.
        if (!logFootprintsFailure(*logger_, std::current_exception()))
            throw;
        // Terminating skips every destructor, so what the loggers queued is written
        // out first; the loggers and their pool stay for the threads still logging.
        writeOutQueuedLogs(kLogWriteOutLimit);
        std::terminate();
    }
}

void FootprintsEventProcessor::run(const std::stop_token& stop, util::ThreadSafeQueue<FootprintsEvent>& queue)
{
    // The token is looked at only between events and is not passed to the wait, so a blocked
    // waitAndPop returns only through the queue itself.
    while (!stop.stop_requested()) {
        auto event = queue.waitAndPop();
        if (!event) {
            logger_->debug("Test execution event queue was stopped and is empty. Exiting processor loop.");
            return;
        }
        // A new event type needs its own branch: the final std::get would throw
        // std::bad_variant_access for it.
        if (auto* interval = std::get_if<NewTestExecTimeInterval>(&*event))
            processIntervals(std::move(*interval), queue);
        else if (auto* build = std::get_if<NewBuild>(&*event))
            actions_->onNewBuild(*build, agentEventParams_);
        else
            onMaintenance(std::get<ScmonMaintenanceEvent>(*event));
    }
}

// Takes what is queued now without waiting: intervals join the batch; any other
// event first sends the batch gathered so far and is then handled.
void FootprintsEventProcessor::processIntervals(NewTestExecTimeInterval first,
                                                util::ThreadSafeQueue<FootprintsEvent>& queue)
{
    std::vector<NewTestExecTimeInterval> batch;
    batch.push_back(std::move(first));
    // With I1, I2, build, I3 queued, the calls are [I1, I2], the build, then [I3]. The first batch
    // must go out before the build changes the agent parameters. The empty check covers two
    // non-interval events in a row.
    auto flush = [&] {
        if (batch.empty())
            return;
        actions_->onNewTestExecTimeIntervals(batch, referenceBuildSessionId_, agentEventParams_, interval_);
        batch.clear();
    };
    while (auto event = queue.tryPop()) {
        if (auto* interval = std::get_if<NewTestExecTimeInterval>(&*event)) {
            batch.push_back(std::move(*interval));
            continue;
        }
        flush();
        if (auto* build = std::get_if<NewBuild>(&*event))
            actions_->onNewBuild(*build, agentEventParams_);
        else
            onMaintenance(std::get<ScmonMaintenanceEvent>(*event));
    }
    flush();
}

void FootprintsEventProcessor::onMaintenance(ScmonMaintenanceEvent event)
{
    if (!shouldSkipMaintenance(event))
        actions_->onScmonMaintenance(event);
}

bool FootprintsEventProcessor::shouldSkipMaintenance(ScmonMaintenanceEvent event) const
{
    // Other kinds, such as Baseline, run however old they are.
    if (event.kind != ScmonMaintenanceKind::IdleRefresh)
        return false;
    const auto age = clock_.now() - event.time;
    // An age equal to the threshold still runs, as does a negative age from an event time ahead of
    // the clock.
    if (age <= staleMaintenanceAge)
        return false;
    logger_->info("Dropping stale IdleRefresh event (age={:%T}, threshold={:%T})",
                  std::chrono::round<std::chrono::milliseconds>(age), staleMaintenanceAge);
    return true;
}

} // namespace zl::abap
