#include "PurgerLogger.h"

#include "LogPurge.h"
#include "config/ConfigModel.h"
#include "config/ConfiguredLogging.h"
#include "util/ILogger.h"

#include <gsl/assert>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap {

std::shared_ptr<spdlog::logger> setupPurgerLogger(const config::G_Config& config)
{
    const auto file = agentLogFolders(config).user.logs / "purger.log";
    const auto sinks = config::makeConfiguredSinks(file, config.logging);
    auto logger = std::make_shared<spdlog::logger>(std::string(kPurgerLoggerName), sinks.begin(), sinks.end());
    config::applyConfiguredLevels(*logger, config.logging);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    util::LoggerManager::instance().create(logger);
    return logger;
}

std::shared_ptr<util::ILogger> purgerLogger()
{
    auto logger = util::LoggerManager::instance().get(std::string(kPurgerLoggerName));
    Expects(logger != nullptr);
    return logger;
}

} // namespace zl::abap
