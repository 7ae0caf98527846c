#pragma once
// Test support: footprints event actions that record each call as one line, in
// the order of the calls, and can be told to throw from the next call.
#include "footprints/IFootprintsEventProcessorActions.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zl::abap::testing {

class RecordingFootprintsActions : public IFootprintsEventProcessorActions {
public:
    struct Record {
        std::vector<std::string> calls;
        // Called before each action is recorded; may throw.
        std::function<void()> before;
        // A call whose line starts with this throws std::runtime_error "<line> failed".
        std::string failing;
    };

    explicit RecordingFootprintsActions(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void onNewBuild(const NewBuild& build, http::AgentEventParams& params) override
    {
        call("build " + build.bsid);
        params.agentId = "agent-" + build.bsid;
        params.buildSessionId = build.bsid;
    }
    void onNewTestExecTimeIntervals(std::span<const NewTestExecTimeInterval> intervals,
                                    std::string& referenceBuildSessionId, const http::AgentEventParams& params,
                                    std::chrono::seconds interval) override
    {
        std::string line = "intervals";
        for (const auto& each : intervals)
            line += " " + each.testExecution.executionId;
        line += " agent=" + params.agentId + " every=" + std::to_string(interval.count());
        call(line);
        referenceBuildSessionId = params.buildSessionId;
    }
    void onStop(const http::AgentEventParams& params) override { call("stop " + params.agentId); }
    void onScmonMaintenance(ScmonMaintenanceEvent event) override
    {
        call(event.kind == ScmonMaintenanceKind::Baseline ? "baseline" : "idle refresh");
    }

private:
    void call(std::string line)
    {
        if (record_->before)
            record_->before();
        if (!record_->failing.empty() && line.starts_with(record_->failing))
            throw std::runtime_error(line + " failed");
        record_->calls.push_back(std::move(line));
    }

    std::shared_ptr<Record> record_;
};

} // namespace zl::abap::testing
