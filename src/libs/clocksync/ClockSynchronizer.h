#pragma once
// The offsets of the agent's clock against the backend's clock and against the
// SAP system's clock (GET_SYSTEM_TIME_REMOTE in the zone that TTZCU names).
//   backend time    = agent time - backend offset
//   SAP time in UTC = agent time - RFC offset
#include "clocksync/SapTimeZones.h"
#include "http/Zl2WatcherClockSynchronizer.h"

#include <chrono>
#include <gsl/pointers>
#include <memory>

namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap::http {

// The zone that the SAP system's TTZCU names (its first row), copied through a
// local in-memory table. ClockSyncException with the reader's text when TTZCU
// cannot be read, std::out_of_range when it is empty, ClockSyncException for an
// unknown zone.
TimeZoneInfo readSapTimeZone(gsl::not_null<rfccpp::RfcConn*> rfcConn,
                             gsl::not_null<std::shared_ptr<util::ILogger>> logger);

class ClockSync {
public:
    // Measures the backend, reads the SAP time zone, then synchronizes (so the
    // backend is asked twice). A null config ends the process. Throws what
    // Zl2WatcherClockSync and synchronize throw; ClockSyncException with the
    // reader's text when TTZCU cannot be read, std::out_of_range when it is empty,
    // ClockSyncException for an unknown zone.
    ClockSync(std::unique_ptr<Client> client, gsl::not_null<rfccpp::RfcConn*> rfcConn, const config::G_Config* config,
              gsl::not_null<std::shared_ptr<util::ILogger>> logger, SystemClockFunction now = {});

    // One measurement of the SAP clock, then one of the backend's. The RFC call's
    // errors propagate, as does date::nonexistent_local_time for an SAP time in a
    // spring gap; the offsets then keep their values. An SAP time in the autumn
    // overlap is the candidate nearest the agent's own estimate.
    void synchronize();

    std::chrono::nanoseconds getBackendOffset() const { return backendSync.getOffset(); }
    std::chrono::nanoseconds getRfcOffset() const { return rfcOffset; }
    const TimeZoneInfo& getSapTimeZone() const { return sapTimeZone; }
    // An SAP local time (fields as the system writes them) in UTC; a time in the
    // overlap hour is the earlier instant, one in a gap throws.
    std::chrono::sys_seconds toUtc(std::chrono::sys_seconds sapLocal) const;

private:
    const config::G_Config* config;
    gsl::not_null<std::shared_ptr<util::ILogger>> logger;
    Zl2WatcherClockSync backendSync;
    gsl::not_null<rfccpp::RfcConn*> rfcConn;
    TimeZoneInfo sapTimeZone;
    std::chrono::nanoseconds rfcOffset{0};
    SystemClockFunction now;
};

} // namespace zl::abap::http
