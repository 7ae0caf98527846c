#pragma once
// The consumer of the footprints event queue, run as the body of the processing
// thread: events in queue order, consecutive intervals in one batch, stale idle
// refreshes dropped. A failure that reaches it ends the process.
#include "FootprintsEvents.h"
#include "IFootprintsEventProcessorActions.h"
#include "http/AgentEvents.h"
#include "util/Sleeper.h"
#include "util/ThreadSafeQueue.h"

#include <chrono>
#include <gsl/pointers>
#include <memory>
#include <stop_token>
#include <string>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

class FootprintsEventProcessor {
public:
    // An idle refresh older than this waited behind long work and is dropped.
    static constexpr std::chrono::seconds staleMaintenanceAge{5};

    // Throws std::invalid_argument when `actions` is null. `clock` supplies the
    // steady clock that ages maintenance events.
    FootprintsEventProcessor(std::unique_ptr<IFootprintsEventProcessorActions> actions,
                             gsl::not_null<std::shared_ptr<util::ILogger>> logger, std::chrono::seconds interval,
                             util::Sleeper clock = {});

    // Returns when stop is requested (seen between events) or the queue is
    // stopped and empty. Logs any failure and ends the process.
    void operator()(std::stop_token stop, util::ThreadSafeQueue<FootprintsEvent>& queue);

    // True, with an info message, for an idle refresh older than staleMaintenanceAge.
    bool shouldSkipMaintenance(ScmonMaintenanceEvent event) const;

    // For the owner's final onStop, once the processing thread has been joined.
    IFootprintsEventProcessorActions& actions() const { return *actions_; }
    const http::AgentEventParams& agentEventParams() const { return agentEventParams_; }
    const std::string& referenceBuildSessionId() const { return referenceBuildSessionId_; }

private:
    void run(const std::stop_token& stop, util::ThreadSafeQueue<FootprintsEvent>& queue);
    void processIntervals(NewTestExecTimeInterval first, util::ThreadSafeQueue<FootprintsEvent>& queue);
    void onMaintenance(ScmonMaintenanceEvent event);

    std::unique_ptr<IFootprintsEventProcessorActions> actions_;
    std::shared_ptr<util::ILogger> logger_;
    std::chrono::seconds interval_;
    std::string referenceBuildSessionId_;
    http::AgentEventParams agentEventParams_;
    util::Sleeper clock_;
};

} // namespace zl::abap
