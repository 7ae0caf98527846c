/*
 * Puts the same frame around either build action: the pipeline is looked up first, then its logger
 * is created, then both destinations are checked, and only then is the passed function called.
 * Problems found before that logger exists go to the main logger, later ones to the action's own
 * log. Configuration mistakes are returned as 1 and described failures as -1, while other
 * exceptions travel on to the caller.
 */
#include "BuildActionEntry.h"

#include "watcher/ActionLogger.h"
#include "watcher/ActionServices.h"
#include "BuildActionFailure.h"
#include "config/ConfigModel.h"
#include "config/StoredSecrets.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/SystemInfo.h"

#include <algorithm>
#include <spdlog/logger.h>

namespace zl::abap {

namespace {

constexpr std::string_view kCurrentVersion = ZL_WATCHER_VERSION;

bool hasDestination(const config::G_Config& config, std::string_view name)
{
    return std::ranges::any_of(config.rfc, [&](const config::rfc& each) { return each.name == name; });
}

} // namespace

int runBuildAction(std::string_view pipelineName, const config::G_Config& config,
                   gsl::not_null<spdlog::logger*> mainLogger, std::string_view component, const BuildActionRun& run)
{
    // Names are compared exactly, and the first match wins if a name occurs twice.
    const auto pipeline = std::ranges::find_if(config.pipeline,
                                               [&](const config::pipeline& each) { return each.name == pipelineName; });
    if (pipeline == config.pipeline.end()) {
        mainLogger->error("Pipeline {} not found in the configuration file", pipelineName);
        return 1;
    }
    // Needs the pipeline's name, so it follows the lookup. It stands outside the try block, so an
    // exception from here reaches the caller.
    const auto logger = createLogger(config.logging, pipeline->name, component);
    logConfigurationWarnings(config, logger);
    try {
        logger->info("Log level: {}", spdlog::level::to_string_view(logger->getLogger()->level()));
        logger->info("Current ANSI Code Page: {}", util::getAnsiCodePageInfo());
        logger->info("Current version: '{}'", kCurrentVersion);
        // Production is checked first; when both destinations are missing, only this one is
        // reported.
        if (!hasDestination(config, pipeline->prd)) {
            logger->error("Prod RFC destination '{}' specified in the pipeline '{}' not found in the configuration file",
                          pipeline->prd, pipeline->name);
            return 1;
        }
        if (!hasDestination(config, pipeline->qas)) {
            logger->error("QAS RFC destination '{}' specified in the pipeline '{}' not found in the configuration file",
                          pipeline->qas, pipeline->name);
            return 1;
        }
        run(*pipeline, logger);
        return 0;
    } catch (...) {
        const auto text = describeBuildActionFailure(std::current_exception());
        // No text means the failure is not one to report here, and the bare throw passes on the
        // original exception.
        if (!text)
            throw;
        logger->error("{}", *text);
        return -1;
    }
}

std::string decryptBackendToken(const config::G_Config& config, const util::ILogger& logger)
{
    try {
        return config::decryptValue(config.zephlane.token, config.settings);
    } catch (const util::AgentException&) {
        // Adds which value failed, then rethrows the same exception so that the caller still sees
        // the cause.
        logger.error("Error decrypting token for Zephlane");
        throw;
    }
}

} // namespace zl::abap
