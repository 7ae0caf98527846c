// The sections of the destination test that describe the system and compare
// its clock with the agent's and the backend's, and the order of all sections.
#include "AuthorizationCheck.h"
#include "CheckReport.h"
#include "CliLogger.h"
#include "DestinationChecks.h"
#include "ExpectedValue.h"
#include "ReadinessChecks.h"
#include "config/ConfigModel.h"
#include "config/RfcLookup.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "http/Client.h"
#include "clocksync/ClockSynchronizer.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcGetSystemTimeRemote.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <array>
#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <ratio>

namespace zl::abap::cli {

using namespace std::chrono;

namespace {

// The system clock's resolution on the platform the report comes from.
using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;

Ticks nowInTicks()
{
    // The cast cuts off what is finer than 100 nanoseconds: 1,234 ns become 12 ticks.
    return duration_cast<Ticks>(system_clock::now().time_since_epoch());
}

// The SAP local time in UTC and the zone's offset there; a nonexistent or
// ambiguous local time throws the date library's error.
struct UtcOfSapTime {
    sys_seconds utc;
    // Local time minus UTC, so adding it to utc gives the SAP local time back.
    seconds offset;
};

UtcOfSapTime toUtcStrict(const http::TimeZoneInfo& zone, sys_seconds sapLocal)
{
    // Without a zone entry the fixed offset applies: 12:00 local at +2 hours is 10:00 UTC. This
    // path cannot meet an ambiguous hour.
    if (zone.zone == nullptr)
        return {sapLocal - zone.fixedOffset, zone.fixedOffset};
    // sapLocal is typed as system time but holds a local clock reading, so its count is relabelled
    // as local time, unshifted, before the zone converts it.
    const sys_seconds utc = zone.zone->to_sys(date::local_seconds(sapLocal.time_since_epoch()));
    return {utc, zone.zone->get_info(utc).offset};
}

bool timeHeading(ReportRun&)
{
    printReportHeading("Time synchronization");
    return true;
}

bool addonSection(ReportRun& run)
{
    // Kept in the run because the version step's condition reads it; a probe refused for lack of
    // authorization counts as installed.
    run.addonInstalled = test_addon_installed(run.connection);
    return run.addonInstalled;
}

// Order matters: the add-on step must precede the version step, whose condition uses its result,
// and the time heading must stand directly before the two clock sections it introduces.
const std::array<ReportStep, 11> kSteps{{
    {"System info", [](ReportRun& run) { return test_system_info(run.connection); }},
    {"Zephlane ABAP add-on", addonSection},
    {"Zephlane ABAP add-on version", [](ReportRun& run) { return test_addon_version(run.connection); }, true,
     [](const ReportRun& run) { return run.addonInstalled; }},
    {"", timeHeading, false},
    {"SAP system time", [](ReportRun& run) { return test_system_time_details(run.connection, run.logger); }},
    {"Agent/Zephlane Clock Sync", [](ReportRun& run) { return test_zephlane_clock_sync(run.config); }},
    {"Authorizations",
     [](ReportRun& run) { return testRequiredAuthorizations(run.connection, run.destination.username); }},
    {"Required tables in DDIC", [](ReportRun& run) { return test_required_tables(run.connection); }},
    {"ENHINCINX table access (ENHO support)", [](ReportRun& run) { return test_enhincinx_access(run.connection); },
     false},
    {"SCMON running state", [](ReportRun& run) { return test_scmon_running(run.connection); }},
    {"SCMON_COLLECT callability", [](ReportRun& run) { return test_scmon_collect(run.connection); }},
}};

} // namespace

std::span<const ReportStep> reportSteps()
{
    // The array has static storage, so the span stays valid after the return.
    return kSteps;
}

bool test_system_info(const rfccpp::RfcConn& connection)
{
    printReportHeading("System info");
    const auto& values = connection.systemInfo();
    // Prints in this fixed order and skips a field the system did not report; the section passes
    // even if none is found.
    for (const wchar_t* field : {L"RFCDBHOST", L"RFCSYSID", L"RFCIPADDR", L"RFCKERNRL", L"RFCSAPRL"})
        if (const auto found = values.find(field); found != values.end())
            printPlainCheckLine(fmt::format("{}: {}", util::toUtf8(field), util::toUtf8(found->second)));
    return true;
}

bool test_system_time_details(rfccpp::RfcConn& connection, const std::shared_ptr<util::ILogger>& logger)
{
    rfccpp::RfcGetSystemTimeRemote call(connection, logger);
    // Both readings sit tight around the call, since other work between them would count as
    // connection delay.
    const Ticks before = nowInTicks();
    call.call();
    const Ticks after = nowInTicks();
    // Half the round trip, assuming both directions take equally long: 80 ms in total gives 40 ms.
    const Ticks delay = (after - before) / 2;
    printPlainCheckLine(fmt::format("K_DateTime: {}", util::formatUtc("%F %T", call.systemTime)));
    printPlainCheckLine(fmt::format("L_DateTime: {}", util::formatUtc("%F %T", call.localTime)));
    printPlainCheckLine(fmt::format("Average delay of RFC connection: {:%T}", delay));

    const http::TimeZoneInfo zone = http::readSapTimeZone(&connection, logger);
    const UtcOfSapTime sap = toUtcStrict(zone, call.systemTime);
    // after - delay is the midpoint of the call, taken as the moment SAP read its clock. A
    // positive result means the agent is ahead. SAP's time has whole seconds, so clocks in step
    // can still differ by a fraction: 10:00:00.400 against 10:00:00 shows 0.4 s.
    const Ticks difference = (after - delay) - duration_cast<Ticks>(sap.utc.time_since_epoch());
    printPlainCheckLine(fmt::format("RFC K_Datetime: {}. UTC offset: {:%T}",
                                    util::formatUtc("%F %T", sap.utc + sap.offset), sap.offset));
    printPlainCheckLine(fmt::format("RFC UTC datetime: {}", util::formatUtc("%F %T", sap.utc)));
    printPlainCheckLine(fmt::format("(Local UTC datetime - RFC UTC datetime) difference: {:%T}", difference));
    return true;
}

bool test_zephlane_clock_sync(const config::G_Config& config)
{
    const std::string token = config::decryptValue(config.zephlane.token, config.settings);
    // The host is derived from the token, which therefore has to be decrypted first.
    http::Client client(config::getClockSyncHost(token), token, config, cliSpdLogger());
    const auto agentTime = floor<milliseconds>(system_clock::now());
    const auto sync = takeValue(client.getClockSync(agentTime), "read the Zephlane clock");
    using Ms = sys_time<milliseconds>;
    printPlainCheckLine(
        fmt::format("Agent UTC sent to Zephlane : {}", util::formatUtc("%F %T", Ms(milliseconds(sync.your_time)))));
    printPlainCheckLine(
        fmt::format("Zephlane server UTC        : {}", util::formatUtc("%F %T", Ms(milliseconds(sync.current_time)))));
    // The offset is printed as the reply gives it, not recomputed from the two times above, and
    // its size does not affect the result.
    printPlainCheckLine(fmt::format("Zephlane - agent offset    : {:%T}", milliseconds(sync.offset)));
    return true;
}

} // namespace zl::abap::cli
