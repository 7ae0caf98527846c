// The build modifications of a pipeline, in the order of the run: start,
// derivation, then per transport session, agent started, pings, pause, upload,
// agent shutdown, session closed.
#include "BuildModifications.h"

#include "build/BuildActionEntry.h"
#include "build/BuildActionFailure.h"
#include "build/BuildAgentEvents.h"
#include "build/BuildPaths.h"
#include "BuildModsDerivation.h"
#include "BuildModsPayload.h"
#include "build/BuildSessionCloser.h"
#include "build/BuildSessionPing.h"
#include "CodeUnitTables.h"
#include "FunctionGroupChanges.h"
#include "ImportedTransportTables.h"
#include "watcher/MachineInfo.h"
#include "TransportStartResolution.h"
#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/TokenClaims.h"
#include "crypto/Utils.h"
#include "http/BackendCallFailure.h"
#include "http/BuildMap.h"
#include "http/Client.h"
#include "clocksync/ClockSynchronizer.h"
#include "http/HttpExceptions.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcDateTime.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <thread>

namespace zl::abap {

namespace {

// Works out which imported transports of a pipeline have to be reported, collects their changes in
// an in-memory database and sends each transport to the backend in a build session of its own.
// `buildMods` drives the run and hands its shared objects down by reference in `ModsRun`.
// `processTransport` opens and ends a session, and `reportTransport` does the work inside it,
// keeping `step` current so that a failure can be described. An exception in one transport ends
// the whole run, and the stored TFDIR baseline advances only after all sessions closed as
// completed.
struct ImportedTransport {
    std::string number; // TRKORR
    std::string time;   // TRTIME as stored: SAP local time, 14 digits
};

// What every transport of the run uses.
struct ModsRun {
    // The members are references and own nothing, so each object named here must outlive the
    // `ModsRun`; `buildMods` keeps them as parameters or named locals.
    const config::pipeline& pipeline;
    const config::G_Config& config;
    const BuildModsSettings& settings;
    const gsl::not_null<std::shared_ptr<util::ILogger>>& logger;
    const TransportPause& pause;
    const std::string& token;
    const std::string& branchName;
    sqlite3xt::Db& work;
    http::Client& client;
    http::ClockSync& clockSync;
};

// Loads all rows before the first session starts, so no statement stays open on `work` while the
// documents are derived from it. The query sets no order; the row's place in the result becomes
// the `position` that decides about the pause.
std::vector<ImportedTransport> readImportedTransportRows(sqlite3xt::Db& work, const util::ILogger& logger)
{
    const std::string sql = fmt::format("SELECT TRKORR, TRTIME FROM {};", kImportedTransportsTable);
    logger.debug("Executing statement: {}", sql);
    sqlite3xt::Statement select(work, sqlite3xt::SqlStatement(sql), work.logger());
    std::vector<ImportedTransport> transports;
    while (select.step() == 100)
        transports.push_back({select.getColumnString(0).value(), select.getColumnString(1).value()});
    return transports;
}

// With a chosen transport number, SAP's time now (its import time is not asked
// for); otherwise the import time, SAP local time, in UTC.
std::chrono::sys_seconds transportTime(const ModsRun& run, const ImportedTransport& transport)
{
    // The offset is how far this machine's clock runs ahead of SAP's, hence the subtraction:
    // 12:00:00 with an offset of 5 s gives 11:59:55. Rounding goes to the nearest second, not
    // down.
    if (std::holds_alternative<mods::detail::TransportNumber>(run.settings.selection))
        return std::chrono::round<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                        run.clockSync.getRfcOffset());
    const auto local = rfccpp::parseRfcDateTime(transport.time);
    if (!local)
        throw util::AgentException(fmt::format("Failed to parse transport datetime '{}' for transport '{}'",
                                               transport.time, transport.number));
    return run.clockSync.toUtc(*local);
}

// A transport that only deletes methods or paths has no modifications but is still not empty, and
// has to be uploaded.
bool isEmpty(const http::BuildMods& document)
{
    return document.modifications.empty() && document.techSpecificInfo.deletedMethods.empty() &&
           document.techSpecificInfo.deletedPaths.empty();
}

// Returns only when the backend accepted the document within the allowed tries. Otherwise it logs
// and throws, which makes `processTransport` fail the session.
void uploadDocument(const ModsRun& run, const ImportedTransport& transport, const http::BuildMods& document)
{
    const auto created =
        run.client.repeatCall(run.settings.maxTries, kBuildCallFirstDelay, &http::Client::createBuildMods, document);
    if (created)
        return;
    // A status of -1 means the error carried no status at all.
    const std::string text = fmt::format("Failed to create build mods for the transport num '{}'.\nStatus: {}\nError: {}",
                                         transport.number, created.error().status.value_or(-1),
                                         created.error().message);
    run.logger->error("{}", text);
    throw http::ConnectionException(text);
}

// From the document to the agent-shutdown event of one open session; `step`
// says what it is busy with. What it starts is released in reverse order when
// it returns or throws, the ping thread before the session closes.
void reportTransport(const ModsRun& run, std::size_t position, const ImportedTransport& transport,
                     std::chrono::sys_seconds time, const http::BuildSessionParams& params,
                     const std::string& sessionId, std::string& step)
{
    const auto& logger = run.logger;
    // `step` belongs to the caller and is set before the work it names, because the caller reads
    // it after an exception has left this function. A new action needs its own text here, or its
    // failure is reported under the previous one.
    step = "synchronise the clocks";
    run.clockSync.synchronize();
    step = "prepare the build modifications";
    // Taken after the synchronisation, as it relies on the backend offset. The one value goes into
    // both the document and the agent's start events, so the two agree.
    const std::int64_t generated = util::currentBackendTimestampMs(run.clockSync.getBackendOffset());
    const BuildAgent agent{newAgentId(), sessionId, config::getCustomerId(run.token)};
    const BuildSessionAfterParams after{sessionId, "empty", generated, agent.agentId};
    const auto document = mods::detail::serializeData(
        run.work, {std::string(kUnionAllObjsWithDevclass), std::string(kDeletedObjectsTable), transport.number},
        agent.customerId, params, after);
    // Leaves before the agent is announced, so there are no events, pings, pause or upload. This
    // is a normal return, and the caller still closes the session it opened.
    if (isEmpty(document)) {
        logger->info("No build modifications and no deleted methods or paths found for the transport num '{}' with "
                     "the transport datetime '{}'",
                     transport.number, transport.time);
        return;
    }
    step = "announce the agent";
    submitBuildAgentEvents(run.client, run.settings.maxTries,
                           buildAgentStartedEvents(params, agent, generated, collectMachineInfo()), step);
    step = "start the pings";
    // Started before the pause, so that the session is pinged during the wait and the upload as
    // well.
    BuildSessionPing ping(buildSessionPingSender(agent.agentId, params.appName, sessionId, run.config, logger),
                          run.clockSync.getBackendOffset(), logger);
    // The first transport does not wait: three transports with content and a wait of 60 s pause
    // twice, 120 s in all. An empty one does not pause but still counts, so the second waits even
    // if the first had nothing to send.
    if (position > 0) {
        const std::chrono::seconds wait{run.settings.waitBetweenTransportsSeconds};
        logger->info("Waiting for {:%T} before processing the next transport", wait);
        if (wait > std::chrono::seconds::zero())
            run.pause(wait);
    }
    step = "upload the build modifications";
    uploadDocument(run, transport, document);
    logger->info("Build mods for the transport num '{}', imported at {} created successfully", transport.number,
                 util::formatUtc("%F %T", time));
    step = "synchronise the clocks";
    // Stopped here and not left to the end of the scope, so that the pings are over before the
    // shutdown is announced.
    ping.stop();
    // Synchronised again because the pause and upload may have taken long; the shutdown time below
    // uses the fresh offset.
    run.clockSync.synchronize();
    step = "announce the agent's shutdown";
    submitBuildAgentEvents(
        run.client, run.settings.maxTries,
        buildAgentShutdownEvents(params, agent, util::currentBackendTimestampMs(run.clockSync.getBackendOffset())),
        step);
}

// True when the session was closed as completed.
bool processTransport(const ModsRun& run, std::size_t position, const ImportedTransport& transport)
{
    // Fixed before the session opens because it is part of the build name. An unreadable import
    // time therefore throws while there is no session to close.
    const auto time = transportTime(run, transport);
    const http::BuildSessionParams params{
        .checksum = "1",
        .appName = run.pipeline.appname,
        .buildName = fmt::format("{}|{}", transport.number, util::formatUtc("%FT%TZ", time)),
        .branchName = run.branchName};
    // A session that cannot be opened after all tries becomes an exception here, before the closer
    // exists, so nothing tries to close it.
    const std::string sessionId = http::valueOrThrow(
        run.client.repeatCall(run.settings.maxTries, kBuildCallFirstDelay, &http::Client::openBuildSession, params),
        fmt::format("open the build session of the transport '{}'", transport.number));
    run.logger->info("Build session for the transport num '{}' opened successfully. Session ID: {}", transport.number,
                     sessionId);
    BuildSessionCloser closer(run.client, params, fmt::format("Build session '{}'", sessionId), run.logger);
    std::string step;
    try {
        reportTransport(run, position, transport, time, params, sessionId, step);
    } catch (...) {
        // The session is failed with a text naming the step that was under way, and then the
        // exception goes on, so later transports are not started.
        closer.fail(describeFailureForPerson(step, std::current_exception()));
        throw;
    }
    closer.close();
    return closer.closedAsCompleted();
}

// The imports that `reported` covers; their SAP local times are compared in
// UTC, through the zone SAP names (read once, when the first is asked for).
ImportedTransportFilter reportedImports(const ReportedTransports& reported, rfccpp::RfcConn& qas,
                                        const gsl::not_null<std::shared_ptr<util::ILogger>>& logger)
{
    // The lambda is mutable because it keeps the time zone after the first lookup. It holds
    // `reported` and `logger` by value but `qas` by reference, so the connection must outlive the
    // filter.
    return [reported, &qas, logger, zone = std::optional<http::TimeZoneInfo>()](const std::string& number,
                                                                                 const std::string& time) mutable {
        const auto local = rfccpp::parseRfcDateTime(time);
        // Reported in its session, whose step fails on the unreadable time.
        if (!local)
            return false;
        if (!zone)
            zone = http::readSapTimeZone(&qas, logger);
        // In a zone one hour ahead of UTC, 20250304060607 is compared as 05:06:07 UTC. The value
        // is rebuilt as `date::local_seconds` to mark it as local time for the conversion.
        return reported.contains(number, http::toUtc(*zone, date::local_seconds(local->time_since_epoch())));
    };
}

void sleepOnSteadyClock(std::chrono::seconds pause)
{
    std::this_thread::sleep_for(pause);
}

} // namespace

void buildMods(const config::pipeline& pipeline, const config::G_Config& config, const BuildModsSettings& settings,
               gsl::not_null<std::shared_ptr<util::ILogger>> logger, const TransportPause& pause)
{
    const auto spdLogger = logger->getLogger();
    const auto qasDestination = config::getDecryptedQasRfc(pipeline, config);
    const auto qas = rfccpp::makeRfcConnection(qasDestination, spdLogger);
    const std::string token = decryptBackendToken(config, *logger);
    // Lives in memory only, so the collected changes are gone when this function returns and each
    // run derives them anew.
    sqlite3xt::Db work(":memory:", logger, crypto::getUnprotectedBlob(config.settings.key),
                       sqlite3xt::Mode::ReadWriteCreateUri);
    const std::string branchName = rfccpp::describeRfcConnection(*qas);
    http::Client client(config::getHostname(token), token, config, spdLogger);
    const auto start =
        resolveTransportSelection(settings.selection, client, pipeline.appname, branchName, settings.maxTries, logger);
    // Stays unset when the resolved start brings no record of reported transports, and is passed
    // on like that.
    ImportedTransportFilter alreadyReported;
    if (start.reported)
        alreadyReported = reportedImports(*start.reported, *qas, logger);
    // With nothing to report the run ends before the clock connection is made, a session is opened
    // or the baseline is touched.
    if (createBuildMods(*qas, work, pipeline, start.selection, config, logger, alreadyReported) == 0) {
        logger->info("No new build modifications found. Exiting.");
        return;
    }

    // A second connection, used for the clocks apart from `qas`. `clockSync` gets only a raw
    // pointer to it, so it must be declared first and thereby destroyed last.
    const auto clockConnection = rfccpp::makeRfcConnection(qasDestination, spdLogger);
    http::ClockSync clockSync(std::make_unique<http::Client>(config::getClockSyncHost(token), token, config, spdLogger),
                              clockConnection.get(), &config, logger);
    // Needs a name of its own because `ModsRun` keeps a reference; a temporary would be gone
    // before the first pause.
    const TransportPause steadyPause = pause ? pause : TransportPause(sleepOnSteadyClock);
    const ModsRun run{pipeline, config, settings, logger, steadyPause, token, branchName, work, client, clockSync};
    bool allCompleted = true;
    const auto transports = readImportedTransportRows(work, *logger);
    // The call stands left of `&&` so that it runs for each transport. With the operands swapped,
    // the first session not completed would short-circuit the rest and leave them unreported.
    for (std::size_t position = 0; position < transports.size(); ++position)
        allCompleted = processTransport(run, position, transports[position]) && allCompleted;

    // A session the backend did not take as completed is reported again by the
    // next run, which must find the same deleted function modules again.
    if (!allCompleted)
        return;
    // Unlike `work` this database is a file that lasts between runs, and it is opened here only
    // once all sessions are completed. An exception from a transport skips this part too.
    sqlite3xt::Db tables(buildModsTablesDbPath(pipeline), logger, crypto::getUnprotectedBlob(config.settings.key),
                         sqlite3xt::Mode::ReadWriteCreateUri);
    advanceTfdirBaseline(tables, logger);
}

} // namespace zl::abap
