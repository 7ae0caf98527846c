/*
 * Measures how far the agent's clock runs from the SAP system's by timing one RFC call, and leaves
 * the backend's clock to Zl2WatcherClockSync. The SAP zone is read once, at construction, and
 * turns each SAP reading, which is local time, into UTC. The stored RFC offset feeds the next
 * measurement, where it helps settle an ambiguous reading.
 */
#include "clocksync/ClockSynchronizer.h"

#include "http/Client.h"
#include "http/ClockSyncException.h"
#include "rfccpp/RfcGetSystemTimeRemote.h"
#include "sqlite3xt/SqliteCpp.h"
#include "table/TableReader.h"
#include "table/TableReader_TTZCU.h"
#include "util/ILogger.h"

#include <fmt/chrono.h>
#include <stdexcept>

namespace zl::abap::http {

using namespace std::chrono;

TimeZoneInfo readSapTimeZone(gsl::not_null<rfccpp::RfcConn*> rfcConn,
                             gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    sqlite3xt::Db db(":memory:", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreateMemory);
    table::TableReader_TTZCU component(db, logger);
    table::RfcTableReader reader(rfcConn, logger);
    if (const auto read = reader.readTable(_bstr_t(L"TTZCU"), component); !read)
        throw ClockSyncException(read.error());
    const sqlite3xt::ExecResult result = db.exec("select TZONESYS from TTZCU").value();
    const std::string name = result.rows.at(0).at(0);
    logger->debug("RFC reported time zone: '{}'", name);
    return getTimeZoneInfo(name, logger);
}

// readSapTimeZone uses the members rfcConn and logger, so both must stay declared before
// sapTimeZone in the class.
ClockSync::ClockSync(std::unique_ptr<Client> client, gsl::not_null<rfccpp::RfcConn*> rfcConn_,
                     const config::G_Config* config_, gsl::not_null<std::shared_ptr<util::ILogger>> logger_,
                     SystemClockFunction now_)
    : config(config_), logger(std::move(logger_)),
      backendSync(std::move(client), gsl::not_null<const config::G_Config*>(config_), logger, now_),
      rfcConn(rfcConn_), sapTimeZone(readSapTimeZone(rfcConn, logger)), now(std::move(now_))
{
    synchronize();
}

void ClockSync::synchronize()
{
    rfccpp::RfcGetSystemTimeRemote call(rfcConn.get(), logger->getLogger());
    const auto t0 = agentClockNow(now);
    call.call();
    const auto t1 = agentClockNow(now);
    const auto delay = (t1 - t0) / 2;
    logger->debug("Average delay of RFC connection: {:%T}", delay);

    // The SAP reading is taken to stem from the middle of the call: sent at 0 ms and back at 300
    // ms, it is matched with 150 ms. On the first run rfcOffset is still 0, so the estimate below
    // is the agent's own clock.
    const auto midpoint = t1 - delay;
    const date::local_seconds sapLocal(call.systemTime.time_since_epoch());
    // In the overlap hour the candidate nearest what the previous offset predicts.
    const sys_seconds sapUtc = toUtcNearest(sapTimeZone, sapLocal, midpoint - rfcOffset);
    rfcOffset = duration_cast<nanoseconds>(midpoint - sapUtc);

    // Runs after the RFC offset is stored, so a failure here leaves the new RFC offset in place.
    backendSync.synchronize();

    logger->debug("Current RFC K_Datetime UTC offset: {:%T}", call.systemTime - sapUtc);
    logger->debug("(Local (agent) UTC datetime - RFC UTC datetime) difference        : {:%T}", rfcOffset);
}

sys_seconds ClockSync::toUtc(sys_seconds sapLocal) const
{
    return http::toUtc(sapTimeZone, date::local_seconds(sapLocal.time_since_epoch()));
}

} // namespace zl::abap::http
