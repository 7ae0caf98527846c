// The initial build map of a pipeline, in the order of the run: session,
// agent started, pings, performance history, derivation, uploads, agent
// shutdown, session closed.
#include "InitialBuildMap.h"

#include "build/BuildActionEntry.h"
#include "build/BuildActionFailure.h"
#include "build/BuildAgentEvents.h"
#include "BuildMapDerivation.h"
#include "build/BuildGuards.h"
#include "build/BuildMapPayload.h"
#include "BuildMapUpload.h"
#include "build/BuildSessionCloser.h"
#include "build/BuildSessionPing.h"
#include "watcher/MachineInfo.h"
#include "build/PhdUpdate.h"
#include "config/ClientAttempts.h"
#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/TokenClaims.h"
#include "config/UserDataPaths.h"
#include "crypto/Utils.h"
#include "http/BackendCallFailure.h"
#include "http/BuildMap.h"
#include "http/Client.h"
#include "clocksync/ClockSynchronizer.h"
#include "http/HttpExceptions.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace zl::abap {

namespace {

// Has to equal the name under which createCodeUnitTable makes its table; makeBuildMapModules reads
// the rows from there.
constexpr std::string_view kCodeUnitTable = "UNION_ALL_OBJS_WITH_DEVCLASS";

// What the run holds once its session is open.
struct OpenSession {
    // Apart from `tries`, the members refer to objects of buildMapping, the logger pointer
    // included, so this must not outlive that call.
    const config::pipeline& pipeline;
    const config::G_Config& config;
    const gsl::not_null<std::shared_ptr<util::ILogger>>& logger;
    rfccpp::RfcConn& qas;
    http::Client& client;
    http::ClockSync& clockSync;
    const http::BuildSessionParams& params;
    std::uint64_t tries;
};

// From the agent-started event to the agent-shutdown event; `step` says what it
// is busy with. What it holds is released in reverse order when it returns or
// throws, the ping thread before the session closes.
void runSession(const OpenSession& run, const std::string& sessionId, const std::string& token, std::string& step)
{
    const auto& logger = run.logger;
    // Set before the work it names: when something throws, buildMapping puts this text into the
    // failure, as in "Cannot upload the build maps: ...".
    step = "announce the agent";
    // Taken once and used for both the agent-started event and the maps, so that they carry the
    // same time.
    const std::int64_t generated = util::currentBackendTimestampMs(run.clockSync.getBackendOffset());
    const BuildAgent agent{newAgentId(), sessionId, config::getCustomerId(token)};
    const BuildSessionAfterParams after{sessionId, "empty", generated, agent.agentId};
    submitBuildAgentEvents(run.client, run.tries,
                           buildAgentStartedEvents(run.params, agent, generated, collectMachineInfo()), step);

    step = "start the pings";
    // Made after the agent-started event was taken, so no ping can reach the backend ahead of it.
    BuildSessionPing ping(
        buildSessionPingSender(agent.agentId, run.params.appName, sessionId, run.config, logger),
        run.clockSync.getBackendOffset(), logger);
    step = "refresh the performance history";
    const auto production = config::getDecryptedPrdRfc(run.pipeline, run.config);
    // The lock is named after the production destination. The history is refreshed under its write
    // lock first, and the same guard then goes to createBuildMap.
    util::SingleWriterMultipleReaderGuard phdGuard(phdGuardName(production.name), logger, util::getLockFilePath);
    const auto productionConnection = rfccpp::makeRfcConnection(production, logger->getLogger());
    updatePhdUnderWriteLock(*productionConnection, run.config.rfcdata, production.cachedusage, phdGuard, logger);
    step = "build the build map";
    // The database lives in memory and ends with this object, so the modules have to be made from
    // this very connection.
    sqlite3xt::Db work(":memory:", logger, crypto::getUnprotectedBlob(run.config.settings.key),
                       sqlite3xt::Mode::ReadWriteCreateUri);
    createBuildMap(run.qas, work, run.pipeline, phdGuard, run.config, logger);
    // Without used packages this list is empty: nothing is uploaded and the session still ends
    // normally.
    const auto maps = makeBuildMapModules(work, kCodeUnitTable, agent.customerId, run.params, after);
    step = "upload the build maps";
    logger->info("Uploading {} build maps", maps.size());
    uploadBuildMaps(run.client, run.tries, maps, logger);

    step = "synchronise the clocks";
    // Stopped before the shutdown event, so no ping follows it. The stop also ends a pause between
    // a ping's tries instead of waiting for them.
    ping.stop();
    // Renews the offset that the time of the shutdown event is computed with below.
    run.clockSync.synchronize();
    step = "announce the agent's shutdown";
    submitBuildAgentEvents(
        run.client, run.tries,
        buildAgentShutdownEvents(run.params, agent, util::currentBackendTimestampMs(run.clockSync.getBackendOffset())),
        step);
}

} // namespace

// The six decimals come from the microsecond type of `buildTime`; a coarser type would print
// fewer. They also keep the names of two runs in the same second apart.
std::string initialBuildName(std::string_view sysId, std::string_view host,
                             std::chrono::sys_time<std::chrono::microseconds> buildTime)
{
    return fmt::format("Initial {}|{}|{}", sysId, host, util::formatUtc("%FT%TZ", buildTime));
}

void buildMapping(const config::pipeline& pipeline, const config::G_Config& config,
                  gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    const auto production = config::getDecryptedPrdRfc(pipeline, config);
    const auto qas = config::getDecryptedQasRfc(pipeline, config);
    // Decrypted before the connection to QAS is made, so a bad token ends the run without a logon.
    const std::string token = decryptBackendToken(config, *logger);
    const auto spdLogger = logger->getLogger();
    const auto qasConnection = rfccpp::makeRfcConnection(qas, spdLogger);
    http::Client client(config::getHostname(token), token, config, spdLogger);
    // Has a client of its own because the clock host is read from the token separately. It is
    // given plain pointers to the connection and the configuration, so both must outlive it; the
    // connection does, being declared earlier.
    http::ClockSync clockSync(std::make_unique<http::Client>(config::getClockSyncHost(token), token, config, spdLogger),
                              qasConnection.get(), &config, logger);
    // The name needs the backend's time, so a clock that cannot be synchronised ends the run
    // before a session is opened.
    const auto buildTime = util::backendTimeUs(std::chrono::system_clock::now(), clockSync.getBackendOffset());
    const http::BuildSessionParams params{
        .checksum = "1",
        .appName = pipeline.appname,
        .buildName = initialBuildName(util::toUtf8(qasConnection->sysId()), util::toUtf8(qasConnection->ashost()),
                                      buildTime),
        .branchName = rfccpp::describeRfcConnection(*qasConnection)};
    const std::uint64_t tries = config::clientAttemptsOrDefault(config.zephlane);
    // A failure here throws before the closer exists: there is no session yet that would have to
    // be closed.
    const std::string sessionId =
        http::valueOrThrow(client.repeatCall(tries, kBuildCallFirstDelay, &http::Client::openBuildSession, params),
                           "open the build session");
    logger->info("Build session opened successfully. Session ID: {}", sessionId);

    BuildSessionCloser closer(client, params, "Build session", logger);
    // Declared outside the try block so that the handler can still read the last step.
    std::string step;
    try {
        runSession({pipeline, config, logger, *qasConnection, client, clockSync, params, tries}, sessionId, token,
                   step);
    } catch (...) {
        // Closes the session as failed while the exception is at hand; the rethrow then skips
        // close() and lets the caller choose the exit code.
        closer.fail(describeFailureForPerson(step, std::current_exception()));
        throw;
    }
    // A build end the backend did not take leaves the build "Started" with all
    // its maps, never completed: the run has failed.
    closer.close();
    if (const auto& problem = closer.closeProblem())
        throw http::ConnectionException(*problem);
}

} // namespace zl::abap
