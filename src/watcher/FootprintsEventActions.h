#pragma once
// The event actions of the footprints action: agent instances per build on the
// backend, the reference build, one SCMON/STAD batch per group of test-execution
// intervals up to the uploaded footprints, and the day's SCMON snapshot.
#include "IFootprintsEventProcessorActions.h"
#include "http/Client.h"
#include "util/Sleeper.h"

#include <gsl/pointers>

#include <chrono>
#include <memory>
#include <span>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::http {
class PingSender;
}
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// What tests replace: the pause after a non-empty SCMON difference and the
// pauses between the footprints upload's tries.
struct FootprintsActionSeams {
    util::Sleeper batchSleeper;
    // Every backend client of the actions: agent events, reference build, upload.
    http::ClientSeams backendClient;
};

// Opens (or creates) the pipeline's SCMON snapshot database at once: a
// database error is thrown here, before any event.
std::unique_ptr<IFootprintsEventProcessorActions>
createFootprintsEventProcessorActions(const config::G_Config* configuration, const config::pipeline& pipeline,
                                      std::shared_ptr<http::PingSender> pingSender,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                      FootprintsActionSeams seams = {});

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
