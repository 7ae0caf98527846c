#pragma once
// What the polling hands to the processing thread through the event queue.
#include "http/BackendTypes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zl::abap {

// A window, on the backend's clock, during which a test execution was open.
struct NewTestExecTimeInterval {
    using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

    // Throws FootprintsException unless start < end.
    NewTestExecTimeInterval(std::string labId, http::TestExecution testExecution, TimePoint start, TimePoint end);

    std::string labId;
    http::TestExecution testExecution;
    TimePoint start;
    TimePoint end;
};

// The backend reports a new latest build of the pipeline's application and branch.
struct NewBuild {
    NewBuild(std::string appName, std::string branchName, std::string bsid, std::string buildName, std::string labId)
        : appName(std::move(appName)), branchName(std::move(branchName)), bsid(std::move(bsid)),
          buildName(std::move(buildName)), labId(std::move(labId))
    {
    }

    std::string appName;
    std::string branchName;
    std::string bsid;
    std::string buildName;
    std::string labId;
};

enum class ScmonMaintenanceKind : std::int32_t {
    // Collect the SCMON baseline; once when polling starts.
    Baseline = 0,
    // Refresh the day's SCMON snapshot while no test execution is open.
    IdleRefresh = 1,
};

struct ScmonMaintenanceEvent {
    ScmonMaintenanceKind kind = ScmonMaintenanceKind::Baseline;
    // When the event was made.
    std::chrono::steady_clock::time_point time;
};

using FootprintsEvent = std::variant<NewTestExecTimeInterval, NewBuild, ScmonMaintenanceEvent>;

} // namespace zl::abap
