// Until the SCMON, STAD and upload work is built, the action only reports the
// events it would act on. It starts no agent instance, so a stop sends nothing.
#include "FootprintsEventActions.h"

#include "util/ILogger.h"
#include "util/UtcTime.h"

#include <utility>

namespace zl::abap {

namespace {

// Each event becomes info lines on the one injected logger, or nothing at all for a stop. The
// agent event parameters arrive because the interface passes them and stay unnamed, since no
// override reads them.
class LoggingFootprintsActions : public IFootprintsEventProcessorActions {
public:
    explicit LoggingFootprintsActions(gsl::not_null<std::shared_ptr<util::ILogger>> logger)
        : logger(std::move(logger))
    {
    }

    void onNewBuild(const NewBuild& build, http::AgentEventParams&) override
    {
        logger->info("New build '{}' ({}) for {}/{}; event actions are not part of this build yet", build.bsid,
                     build.buildName, build.appName, build.branchName);
    }

    // The caller's string is taken by non-const reference but left unnamed, so it comes back
    // unchanged.
    void onNewTestExecTimeIntervals(std::span<const NewTestExecTimeInterval> intervals, std::string&,
                                    const http::AgentEventParams&, std::chrono::seconds) override
    {
        // One line per interval in the order of the span; an empty span logs nothing.
        for (const auto& each : intervals)
            logger->info("Test execution '{}' interval {} - {}; event actions are not part of this build yet",
                         each.testExecution.executionId, util::formatUtc("%F %T", each.start),
                         util::formatUtc("%F %T", each.end));
    }

    void onStop(const http::AgentEventParams&) override {}

    void onScmonMaintenance(ScmonMaintenanceEvent event) override
    {
        // Whatever is not Baseline is worded as an idle refresh, so a further kind would need its
        // own case here.
        logger->info("SCMON {} event; event actions are not part of this build yet",
                     event.kind == ScmonMaintenanceKind::Baseline ? "baseline" : "idle refresh");
    }

private:
    gsl::not_null<std::shared_ptr<util::ILogger>> logger;
};

} // namespace

// Callers get the interface only, as the class is local to this file. The configuration, pipeline
// and ping sender are ignored, so null pointers for the first and third do no harm here.
std::unique_ptr<IFootprintsEventProcessorActions>
createFootprintsEventProcessorActions(const config::G_Config*, const config::pipeline&,
                                      std::shared_ptr<http::PingSender>,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    return std::make_unique<LoggingFootprintsActions>(std::move(logger));
}

} // namespace zl::abap
