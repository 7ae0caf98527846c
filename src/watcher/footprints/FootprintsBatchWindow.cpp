/*
 * Triggers the SCMON and STAD collectors in SAP and works out which time span a batch of test
 * executions has to read. Both clock offsets are measured against the agent's clock, so the agent
 * drops out when one is subtracted from the other. stadReadEnd works on the finished window of
 * makeFootprintsWindow and can move the STAD end further out, but not closer.
 */
#include "FootprintsBatchWindow.h"

#include "config/ConfigModel.h"
#include "rfccpp/RfcSTADCollector.h"
#include "rfccpp/RfcScmonCollector.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"

#include <fmt/chrono.h>
#include <gsl/assert>

#include <algorithm>

namespace zl::abap {

using namespace std::chrono;

namespace {

} // namespace

void runScmonStadCollectors(rfccpp::RfcConn& connection, const config::pipeline& pipeline,
                            gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    logger->debug("Start SCMON collector for RFC: {}", pipeline.qas);
    auto started = steady_clock::now();
    rfccpp::RfcScmonCollector(connection, logger).call();
    logger->debug("Done SCMON collector for RFC: {}. Time taken={:%T}", pipeline.qas, util::elapsedSince(started));
    logger->debug("Start STAD collector for RFC: {}", pipeline.qas);
    started = steady_clock::now();
    rfccpp::RfcSTADCollector(connection, logger).call();
    logger->debug("Done STAD collector for RFC: {}. Time taken={:%T}", pipeline.qas, util::elapsedSince(started));
}

FootprintsWindow makeFootprintsWindow(std::span<const NewTestExecTimeInterval> intervals, seconds interval,
                                      nanoseconds backendOffset, nanoseconds sapOffset)
{
    Expects(!intervals.empty());
    // Start and end are searched separately because the intervals may be unsorted or overlap; the
    // latest end need not belong to the last interval.
    const auto earliest = std::ranges::min_element(intervals, {}, &NewTestExecTimeInterval::start)->start;
    const auto latest = std::ranges::max_element(intervals, {}, &NewTestExecTimeInterval::end)->end;
    FootprintsWindow window;
    window.start = earliest - 2 * duration_cast<milliseconds>(interval);
    window.end = latest;
    window.duration = ceil<seconds>(window.end - window.start);
    // (agent - backend) - (agent - SAP) leaves SAP - backend. With 2 s and -5 s this is 7 s, so
    // 10:00:00 on the backend becomes 10:00:07 on SAP's clock.
    const nanoseconds backendToSap = backendOffset - sapOffset;
    window.sapStart = window.start + backendToSap;
    window.sapEnd = window.end + backendToSap;
    window.clockOffset = sapOffset - backendOffset;
    return window;
}

sys_time<nanoseconds> stadReadEnd(const FootprintsWindow& window, system_clock::time_point collected,
                                  nanoseconds sapOffset)
{
    // The SAP time behind the offset has whole seconds: the offset puts SAP's clock up to a second early.
    const sys_time<nanoseconds> collectedOnSap = ceil<seconds>(collected - sapOffset + 1s);
    return std::max(window.sapEnd, collectedOnSap);
}

} // namespace zl::abap
