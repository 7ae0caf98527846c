/*
 * Turns the [logging] section into sinks and levels for a program's logger. The sinks come first,
 * since the logger is constructed with them; applyConfiguredLevels then sets its threshold and
 * flush level.
 */
#include "ConfiguredLogging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <string>

namespace zl::abap::config {

spdlog::level::level_enum levelFromName(std::string_view name)
{
    return spdlog::level::from_str(std::string(name));
}

std::vector<spdlog::sink_ptr> makeConfiguredSinks(const std::filesystem::path& file, const LoggingSection& logging)
{
    // Rotation at 00:00, no truncation, no limit on the files kept.
    auto fileSink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(file.string(), 0, 0, false, 0);
    fileSink->set_pattern(std::string(kLogFilePattern));
    std::vector<spdlog::sink_ptr> sinks{fileSink};

    const auto consoleLevel = levelFromName(logging.consolelevel.value_or("info"));
    if (consoleLevel != spdlog::level::off) {
        auto consoleSink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        // Applies on top of the logger's own level: with the logger at info, a console level of
        // debug still shows nothing below info. The file sink gets no level here.
        consoleSink->set_level(consoleLevel);
        consoleSink->set_pattern(std::string(kConsolePattern));
        sinks.push_back(consoleSink);
    }
    return sinks;
}

void applyConfiguredLevels(spdlog::logger& logger, const LoggingSection& logging)
{
    logger.set_level(levelFromName(logging.level));
    logger.flush_on(levelFromName(logging.flushlevel.value_or("info")));
}

} // namespace zl::abap::config
