#pragma once
// What the footprints event processor does with each event; every call runs on
// the processing thread, one at a time, and reports failures by throwing.
#include "FootprintsEvents.h"
#include "http/AgentEvents.h"

#include <chrono>
#include <span>
#include <string>

namespace zl::abap {

class IFootprintsEventProcessorActions {
public:
    virtual ~IFootprintsEventProcessorActions() = default;

    // Ends the running agent instance, if any, starts a new one and stores its ids in `params`.
    virtual void onNewBuild(const NewBuild& build, http::AgentEventParams& params) = 0;
    // Processes one batch of intervals; updates `referenceBuildSessionId` when it
    // makes a build session the backend's reference build.
    virtual void onNewTestExecTimeIntervals(std::span<const NewTestExecTimeInterval> intervals,
                                            std::string& referenceBuildSessionId,
                                            const http::AgentEventParams& params,
                                            std::chrono::seconds interval) = 0;
    // Ends the running agent instance when the action stops.
    virtual void onStop(const http::AgentEventParams& params) = 0;
    // SCMON baseline collection or idle refresh.
    virtual void onScmonMaintenance(ScmonMaintenanceEvent event) = 0;
};

} // namespace zl::abap
