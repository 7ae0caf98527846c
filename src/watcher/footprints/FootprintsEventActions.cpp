/*
 * Carries out the work behind the footprints events of one pipeline. A new build announces an
 * agent to the backend and fills the AgentEventParams that later batches and the stop event hand
 * back in. A batch runs the SAP collectors, diffs SCMON against the stored snapshot and, when
 * something changed, collects, processes and uploads footprints. Maintenance events work on that
 * same snapshot without uploading. A backend call for the agent or the reference build that ends
 * in failure surfaces as an exception and cuts the handler short.
 */
#include "FootprintsEventActions.h"

#include "watcher/ActionServices.h"
#include "FootprintsBatchWindow.h"
#include "FootprintsCollector.h"
#include "FootprintsFiles.h"
#include "FootprintsProcessor.h"
#include "FootprintsSender.h"
#include "watcher/MachineInfo.h"
#include "config/ClientAttempts.h"
#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "clocksync/ClockSynchronizer.h"
#include "http/BackendCallFailure.h"
#include "http/PingSender.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcScmonCollector.h"
#include "sapdata/ScmonDataSource.h"
#include "sapdata/ScmonSnapshotManager.h"
#include "sapdata/StadDataSource.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/UtcTime.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/chrono.h>
#include <fmt/ranges.h>
#include <gsl/assert>

#include <future>
#include <utility>

namespace zl::abap {

namespace {

using namespace std::chrono;

// Pause before the second try of a backend call; with five tries the pauses are 1 + 2 + 4 + 8 = 15
// seconds.
constexpr milliseconds kFirstPause{1000};
constexpr seconds kWaitAfterCollectors{1};
// Upper bound on how long a new build event waits for the ping sender to take its parameters.
constexpr seconds kPingParamsTimeout{1};
constexpr const char* kAgentVersion = ZL_WATCHER_VERSION;

// A fresh generator per call, seeded from the system's random source.
std::string newAgentId()
{
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

// Keeps plain pointers to the configuration and the pipeline, so both must outlive the object. The
// agent's identity is not stored here: the caller owns the AgentEventParams and passes them to the
// handlers that need them.
class RealFootprintsEventProcessorActions : public IFootprintsEventProcessorActions {
public:
    RealFootprintsEventProcessorActions(const config::G_Config* configuration, const config::pipeline& pipeline,
                                        std::shared_ptr<http::PingSender> pingSender,
                                        gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                        FootprintsActionSeams seams)
        : logger(logger.get()), config(configuration), pipeline(&pipeline), pingSender(std::move(pingSender)),
          snapshotManager(std::make_unique<SqliteScmonSnapshotStore>(
                              scmonSnapshotsDbPath(pipeline.name).wstring(), logger),
                          logger.get()),
          seams(std::move(seams))
    {
        Expects(config != nullptr);
        // Checks the member because the parameter of the same name was moved from above and is
        // null by now.
        Expects(this->pingSender != nullptr);
    }

    // `params` is read and written: on entry it names the agent of the previous build, or has an
    // empty agentId when none was announced; on success it names the new agent.
    void onNewBuild(const NewBuild& build, http::AgentEventParams& params) override
    {
        logger->info("Processing new build event for {}/{}: bsid: '{}', buildName: '{}', labid: '{}'.", build.appName,
                     build.branchName, build.bsid, build.buildName, build.labId);
        // The old agent is shut down first because its shutdown event needs the ids that the
        // assignment below overwrites.
        if (!params.agentId.empty()) {
            pingSender->asyncStop();
            submitAgentShutdownEvent(params);
        }
        params = submitAgentStartedEvent(build);
        auto applied = pingSender->setAgentEventParams(params);
        // A timeout does not fail the build event: it is logged, and pinging is started below all
        // the same.
        switch (applied.wait_for(kPingParamsTimeout)) {
        case std::future_status::ready:
            // The end-to-end tests wait for this text before they queue activity, so rewording it
            // breaks them.
            logger->debug("Agent event parameters set for ping sender.");
            break;
        case std::future_status::timeout:
            logger->warn("Timeout while waiting for agent event parameters to be set for ping sender");
            break;
        default:
            logger->error("Unexpected future status while setting agent event parameters for ping sender.");
            break;
        }
        pingSender->asyncStart();
    }

    // `referenceBuildSessionId` is the caller's memory of the build session that was last made the
    // reference. With two batches of session S, the first one sets the reference and stores S, and
    // the second finds them equal and skips the call.
    void onNewTestExecTimeIntervals(std::span<const NewTestExecTimeInterval> intervals,
                                    std::string& referenceBuildSessionId, const http::AgentEventParams& params,
                                    seconds interval) override
    {
        if (intervals.empty())
            return;
        std::vector<std::string> executionIds;
        for (const auto& each : intervals)
            executionIds.push_back(each.testExecution.executionId);
        logger->info("Processing {} test execution interval(s) from the queue. executionIds: [{}]", intervals.size(),
                     fmt::join(executionIds, ", "));
        // An unset disablesetref counts as false, so the reference build is set unless the
        // pipeline turns it off.
        if (!pipeline->disablesetref.value_or(false) && params.buildSessionId != referenceBuildSessionId) {
            setReferenceBuild(params);
            // Stored after the call has returned, so an exception leaves the old value and the
            // session does not count as set.
            referenceBuildSessionId = params.buildSessionId;
        }
        processTestExecutions(intervals, params, interval);
    }

    void onStop(const http::AgentEventParams& params) override
    {
        // An empty agentId means no build was announced, so there is no agent to shut down.
        if (params.agentId.empty())
            return;
        pingSender->asyncStop();
        submitAgentShutdownEvent(params);
    }

    // Brings the stored SCMON snapshot up to date outside a batch. Calls taken in here no longer
    // show up as changes in the next batch's diff, so an idle refresh that runs between an
    // activity and its batch hides that activity.
    void onScmonMaintenance(ScmonMaintenanceEvent event) override
    {
        const auto destination = config::getDecryptedQasRfc(*pipeline, *config);
        const auto connection = rfccpp::makeRfcConnection(destination, logger->getLogger());
        logger->debug("Start SCMON collector for maintenance, RFC: {}", destination.name);
        // Runs before the snapshot is read, so that the calls it publishes are part of what is
        // stored.
        rfccpp::RfcScmonCollector(*connection, logger).call();
        RfcScmonDataSource source(connection.get(), logger);
        // Maintenance has no test window, so the date comes from this machine's clock; a batch
        // takes it from the start of its window instead.
        const std::string today = scmonSnapshotDate(system_clock::now());
        // The change of date is handled before either branch stores anything under the new date.
        snapshotManager.handleDateChange(snapshotManager.currentDate(), today);
        if (event.kind == ScmonMaintenanceKind::Baseline) {
            logger->info("Performing SCMON baseline collection");
            snapshotManager.collectBaseline(source, today);
        } else {
            logger->info("Performing SCMON idle refresh");
            snapshotManager.refreshSnapshot(source, today);
        }
    }

private:
    // Decrypted again at each use instead of being kept in a member. The backend host, the clock
    // sync host and the customer id are all derived from this text.
    std::string decryptedToken() const { return config::decryptValue(config->zephlane.token, config->settings); }

    std::uint64_t retryCount() const { return config::clientAttemptsOrDefault(config->zephlane); }

    std::unique_ptr<http::Client> backendClient(const std::string& token) const
    {
        return std::make_unique<http::Client>(config::getHostname(token), token, *config, logger->getLogger(),
                                              seams.backendClient);
    }

    std::unique_ptr<http::Client> clockSyncClient(const std::string& token) const
    {
        // Unlike backendClient, this one does not receive the client seam, so replacing the seam
        // leaves clock sync calls as they are.
        return std::make_unique<http::Client>(config::getClockSyncHost(token), token, *config, logger->getLogger());
    }

    void submitAgentEvents(const std::string& token, const http::json::AgentEvents& events,
                           std::string_view operation) const
    {
        // The temporary client lives until the end of the full expression, which covers all the
        // tries. `operation` is the wording for the failure, so callers pass a phrase such as
        // "announce the agent".
        http::valueOrThrow(backendClient(token)->repeatCall(retryCount(), kFirstPause,
                                                            &http::Client::submitAgentEvents, events),
                           operation);
    }

    // Returns the new agent's parameters after the backend has accepted the event; on failure the
    // exception leaves the caller's parameters unassigned.
    http::AgentEventParams submitAgentStartedEvent(const NewBuild& build) const
    {
        const std::string token = decryptedToken();
        const http::Zl2WatcherClockSync clockSync(clockSyncClient(token), config, logger);
        // Pings and the started event use the same offset, so their times are on the same backend
        // clock.
        pingSender->setClockSyncOffset(clockSync.getOffset());
        const std::string agentId = newAgentId();
        http::json::AgentInfo agent{
            .agentConfig = {.appName = build.appName,
                            .branch = build.branchName,
                            .build = build.buildName,
                            .customerId = config::getCustomerId(token),
                            .labId = build.labId},
            .agentId = agentId,
            .agentType = http::json::AgentType::TestListener,
            .agentVersion = kAgentVersion,
            .argv = {},
            .buildSessionId = build.bsid,
            .labId = build.labId,
            .sendsPing = true,
            .technology = "abap"};
        const auto timestamp = util::currentBackendTimestampMs(clockSync.getOffset());
        logger->debug("Submitting agent started event for agentId: '{}', appName: '{}', buildSessionId: '{}'",
                      agentId, build.appName, build.bsid);
        // `agent` is moved into the event here, so the id is taken from the separate `agentId`,
        // which the returned parameters also need.
        submitAgentEvents(token, {.agentId = agentId,
                                  .appName = build.appName,
                                  .buildSessionId = build.bsid,
                                  .events = {http::json::agentStartedEvent(std::move(agent), collectMachineInfo(),
                                                                           timestamp)}},
                          "announce the agent");
        return {.agentId = agentId, .appName = build.appName, .buildSessionId = build.bsid, .labId = build.labId};
    }

    void submitAgentShutdownEvent(const http::AgentEventParams& params) const
    {
        // The parameters carry no clock offset, so a new clock sync is made for the shutdown time.
        const std::string token = decryptedToken();
        const http::Zl2WatcherClockSync clockSync(clockSyncClient(token), config, logger);
        const auto timestamp = util::currentBackendTimestampMs(clockSync.getOffset());
        logger->debug("Submitting agent shutdown event for agentId: '{}', appName: '{}', buildSessionId: '{}'",
                      params.agentId, params.appName, params.buildSessionId);
        submitAgentEvents(token, {.agentId = params.agentId,
                                  .appName = params.appName,
                                  .buildSessionId = params.buildSessionId,
                                  .events = {http::json::footprintsShutdownEvent(params.labId, timestamp)}},
                          "announce the agent's shutdown");
    }

    void setReferenceBuild(const http::AgentEventParams& params) const
    {
        const std::string token = decryptedToken();
        logger->debug("Setting reference build to bsid: '{}'", params.buildSessionId);
        http::valueOrThrow(backendClient(token)->repeatCall(retryCount(), kFirstPause, &http::Client::setReferenceBuild,
                                                            params.buildSessionId),
                           fmt::format("set the reference build '{}'", params.buildSessionId));
    }

    // Runs one batch for all the intervals together. The steps depend on their order: collectors,
    // window, SCMON diff, STAD collection, processing, upload.
    void processTestExecutions(std::span<const NewTestExecTimeInterval> intervals,
                               const http::AgentEventParams& params, seconds interval)
    {
        // The upload below takes intervals.front(), which needs at least one element.
        if (intervals.empty()) {
            logger->debug("processTestExecutions called with empty intervals, skipping.");
            return;
        }
        const auto connection = createRfcConnection(*pipeline, logger);
        // Must come before the SCMON and STAD reads: both depend on what the collectors have
        // published by then.
        runScmonStadCollectors(*connection, *pipeline, logger);
        // Taken once the collectors are done, since it decides how far the STAD read reaches.
        const auto collected = system_clock::now();
        const std::string token = decryptedToken();
        const http::ClockSync clockSync(clockSyncClient(token), connection.get(), config, logger);
        const auto window =
            makeFootprintsWindow(intervals, interval, clockSync.getBackendOffset(), clockSync.getRfcOffset());
        logWindow(window);
        // STAD is read up to the collectors' run, not just to the window's end. If the window ends
        // at 10:00:00 and the collectors finish at 10:00:05, a step that started at 10:00:03 is
        // still read in this batch.
        const auto readEnd = stadReadEnd(window, collected, clockSync.getRfcOffset());
        logger->debug("STAD read end at the collectors' run, RFC UTC datetime: {}",
                      util::formatUtc("%F %T", readEnd));
        const std::string date = scmonSnapshotDate(time_point_cast<system_clock::duration>(window.sapStart));

        RfcScmonDataSource rfcScmon(connection.get(), logger);
        const std::string& currentDate = snapshotManager.currentDate();
        // An empty current date means there is no dated snapshot to cross from, so the plain diff
        // is used. With a snapshot of 31 January and a window starting on 1 February, the diff has
        // to span both dates.
        auto changes = !currentDate.empty() && currentDate != date
                           ? snapshotManager.collectAndDiffAcrossDateChange(rfcScmon, currentDate, date)
                           : snapshotManager.collectAndDiff(rfcScmon, date);
        // Without changes the batch ends before STAD is read, and nothing is uploaded for its
        // executions.
        if (changes.diff.empty()) {
            logger->warn("SCMON diff is empty -- no new code invocations detected. Skipping footprints collection.");
            return;
        }
        logger->info("SCMON diff: {} changed objects detected", changes.diff.size());
        logger->debug("Waiting for {:%T} after SCMON & STAD collection", kWaitAfterCollectors);
        seams.batchSleeper.sleep(kWaitAfterCollectors);

        // `changes.db` is moved into the data source, so the collector works on the SCMON data
        // already fetched with the diff rather than on a second read; `changes` must not be used
        // for it afterwards.
        FootprintsCollector collector(pipeline, time_point_cast<system_clock::duration>(window.sapStart),
                                      time_point_cast<system_clock::duration>(readEnd), connection.get(),
                                      std::make_unique<RfcStadDataSource>(connection.get(), logger),
                                      std::make_unique<PreFetchedScmonDataSource>(std::move(changes.db), logger),
                                      logger, config->footprints.typequeries);
        collector.Init();
        collector.Collect();

        // Collector, processor and sender pass no results to each other in code; the pipeline is
        // what they have in common, so running them in another order would process or send an
        // earlier batch's data.
        FootprintsProcessor(pipeline, logger, window.clockOffset, window.duration).Process();

        // The batch gives one upload, filed under the first interval's execution: intervals of E1,
        // E2 and E2 are sent as E1 with E1's test stage.
        const auto& first = intervals.front().testExecution;
        FootprintsSender(pipeline, first.buildSessionId, params, first.executionId, first.testStage, logger,
                         {.configuration = config, .client = seams.backendClient})
            .Send();
    }

    // Logs the same interval on both clocks, so that the offset in the last line can be checked
    // against the two starts.
    void logWindow(const FootprintsWindow& window) const
    {
        logger->info("Merged interval.start in clock sync datetime : {}", util::formatUtc("%F %T", window.start));
        logger->info("Merged interval.end in clock sync datetime   : {}", util::formatUtc("%F %T", window.end));
        logger->info("Merged interval.duration                     : {:%T}", window.duration);
        logger->info("Merged interval.start in RFC UTC datetime    : {}", util::formatUtc("%F %T", window.sapStart));
        logger->info("Merged interval.end in RFC UTC datetime      : {}", util::formatUtc("%F %T", window.sapEnd));
        logger->info("Clock sync RFC diff (final offset)           : {:%T}", window.clockOffset);
    }

    std::shared_ptr<util::ILogger> logger;
    const config::G_Config* config;
    const config::pipeline* pipeline;
    std::shared_ptr<http::PingSender> pingSender;
    // Lives as long as the object, so the current date it holds carries over from maintenance
    // events to batches and back.
    ScmonSnapshotManager snapshotManager;
    FootprintsActionSeams seams;
};

} // namespace

// `configuration` and `pingSender` must not be null, which the constructor enforces. `pipeline` is
// taken by reference but kept as a pointer, so a temporary must not be passed.
std::unique_ptr<IFootprintsEventProcessorActions>
createFootprintsEventProcessorActions(const config::G_Config* configuration, const config::pipeline& pipeline,
                                      std::shared_ptr<http::PingSender> pingSender,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                      FootprintsActionSeams seams)
{
    return std::make_unique<RealFootprintsEventProcessorActions>(configuration, pipeline, std::move(pingSender),
                                                                 std::move(logger), std::move(seams));
}

} // namespace zl::abap
