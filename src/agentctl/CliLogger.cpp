/*
 * Builds one logger with two sinks during static initialisation and registers it both with spdlog
 * and with the LoggerManager. Callers then get that same registration either as the spdlog object
 * or through the ILogger interface.
 */
#include "CliLogger.h"

#include "config/ConfiguredLogging.h"
#include "util/ILogger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap::cli {

std::shared_ptr<spdlog::logger> setupCliLogger()
{
    // Registering a name twice makes spdlog throw, so a repeated call returns the registered
    // logger.
    if (auto existing = spdlog::get(std::string(kCliLoggerName)))
        return existing;
    auto out = std::make_shared<detail::CappedSink<spdlog::sinks::stdout_color_sink_mt>>();
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    // With the other sink capped at info, each message reaches one stream: info standard output,
    // warn standard error.
    err->set_level(spdlog::level::warn);
    const spdlog::sinks_init_list sinks{out, err};
    auto logger = std::make_shared<spdlog::logger>(std::string(kCliLoggerName), sinks);
    logger->set_pattern(std::string(config::kConsolePattern));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::debug);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    util::LoggerManager::instance().create(logger);
    return logger;
}

namespace {
// Built before main, as every command logs through it.
const std::shared_ptr<spdlog::logger> theCliLogger = setupCliLogger();
} // namespace

std::shared_ptr<spdlog::logger> cliSpdLogger()
{
    return theCliLogger;
}

std::shared_ptr<util::ILogger> cliLogger()
{
    static const auto logger = util::LoggerManager::instance().get(std::string(kCliLoggerName));
    return logger;
}

} // namespace zl::abap::cli
