#pragma once
// The SAP side of a batch: the collectors that make recent activity readable,
// and the window the batch reads, moved from the backend's clock onto SAP's.
#include "FootprintsEvents.h"

#include <gsl/pointers>

#include <chrono>
#include <memory>
#include <span>

namespace zl::abap::config {
struct pipeline;
}
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// SCMON_COLLECT, then SWNC_COLLECTOR_STARTER, each timed at debug level.
void runScmonStadCollectors(rfccpp::RfcConn& connection, const config::pipeline& pipeline,
                            gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// The collection window of a batch on the backend's clock and on SAP's UTC clock.
struct FootprintsWindow {
    std::chrono::sys_time<std::chrono::milliseconds> start;  // earliest start minus two intervals
    std::chrono::sys_time<std::chrono::milliseconds> end;    // latest end
    std::chrono::seconds duration;                           // rounded up
    std::chrono::sys_time<std::chrono::nanoseconds> sapStart;
    std::chrono::sys_time<std::chrono::nanoseconds> sapEnd;
    std::chrono::nanoseconds clockOffset; // backend clock minus SAP's UTC clock
};

// `backendOffset` is agent minus backend, `sapOffset` agent minus SAP UTC.
// The intervals must not be empty.
FootprintsWindow makeFootprintsWindow(std::span<const NewTestExecTimeInterval> intervals,
                                      std::chrono::seconds interval, std::chrono::nanoseconds backendOffset,
                                      std::chrono::nanoseconds sapOffset);

// Where the batch's STAD read ends on SAP's UTC clock: at the collectors' run
// (`collected`, on the agent's clock), not at the window's end, so that a call
// SCMON counted after the window's end still finds its STAD record; a second
// more, for the SAP clock read in whole seconds, and rounded up. Never before
// the window's end.
std::chrono::sys_time<std::chrono::nanoseconds> stadReadEnd(const FootprintsWindow& window,
                                                            std::chrono::system_clock::time_point collected,
                                                            std::chrono::nanoseconds sapOffset);

} // namespace zl::abap
