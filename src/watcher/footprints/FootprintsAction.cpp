// Entry point of the "FOOTPRINTS" action: runs until a signal or a console
// control event stops it, or a failure leaves the polling.
#include "watcher/ActionEntryPoints.h"
#include "watcher/ActionLogger.h"
#include "watcher/ActionServices.h"
#include "Footprints.h"
#include "FootprintsFailure.h"
#include "config/G_Config.h"
#include "util/ILogger.h"
#include "util/SystemInfo.h"

#include <spdlog/logger.h>

namespace zl::abap {

namespace {

constexpr std::string_view kCurrentVersion = ZL_WATCHER_VERSION;

} // namespace

int cmd_footprints(const std::string& pipeline)
{
    const config::G_Config& configuration = config::getG_Config();
    const auto logger = createLogger(configuration.logging, pipeline, kFootprintsComponent);
    logConfigurationWarnings(configuration, logger);
    logger->info("Log level: {}", spdlog::level::to_string_view(logger->getLogger()->level()));
    logger->info("Current ANSI Code Page: {}", util::getAnsiCodePageInfo());
    logger->info("Current version: '{}'", kCurrentVersion);

    std::shared_ptr<Footprints> footprints;
    std::exception_ptr failure;
    try {
        footprints = Footprints::create(&configuration, configuration.footprints.testexecutionqueryingfreq, pipeline,
                                        logger);
        footprints->start();
        footprints->run();
    } catch (...) {
        failure = std::current_exception();
    }
    int result = 0;
    bool unknownFailure = false;
    if (failure) {
        const auto code = logFootprintsFailure(*logger, failure);
        unknownFailure = !code.has_value();
        result = code.value_or(1);
    }
    if (footprints) {
        // After a failure the processing thread must be gone before main gives up
        // the instance locks and shuts logging down.
        if (failure)
            footprints->abandonProcessing();
        footprints->closeEventLoop();
        footprints.reset();
    }
    if (unknownFailure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace zl::abap
