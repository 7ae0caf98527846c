#include "ActionLogger.h"

#include "config/ConfiguredLogging.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/ILogger.h"

#include <chrono>
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap {

namespace {

constexpr std::size_t kQueueSize = 8192;
constexpr std::chrono::seconds kDefaultFlushInterval{5};

std::shared_ptr<spdlog::details::thread_pool> sharedThreadPool()
{
    if (auto pool = spdlog::thread_pool())
        return pool;
    spdlog::init_thread_pool(kQueueSize, 1);
    return spdlog::thread_pool();
}

} // namespace

gsl::not_null<std::shared_ptr<util::ILogger>> createLogger(const config::LoggingSection& settings,
                                                          std::string_view pipeline, std::string_view component)
{
    // Library-wide settings first: the logger takes them when it is initialised.
    spdlog::flush_on(config::levelFromName(settings.flushlevel.value_or("info")));
    if (const auto interval = settings.flushinterval.value_or(kDefaultFlushInterval); interval.count() > 0)
        spdlog::flush_every(interval);
    spdlog::set_pattern(std::string(config::kLogFilePattern));
    spdlog::set_level(util::getCliLogLevelOverride().value_or(config::levelFromName(settings.level)));

    const auto file = util::getLogsDir(config::getG_Config().settings.userdata) / pipeline /
                      fmt::format("{}.log", component);
    // The file sink first and alone: initialising the logger gives every sink it
    // holds the library-wide pattern, and the console copy keeps its own.
    const auto sinks = config::makeConfiguredSinks(file, settings);
    auto logger = std::make_shared<spdlog::async_logger>(std::string(kActionLoggerName), sinks.front(),
                                                         sharedThreadPool(), spdlog::async_overflow_policy::block);
    spdlog::initialize_logger(logger);
    logger->sinks().insert(logger->sinks().end(), sinks.begin() + 1, sinks.end());
    return util::LoggerManager::instance().create(logger);
}

} // namespace zl::abap
