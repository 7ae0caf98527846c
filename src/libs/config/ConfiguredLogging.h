#pragma once
// Program loggers as the [logging] section configures them: a daily log file
// and, unless the console level is "off", a coloured copy on standard output.
#include "ConfigModel.h"

#include <filesystem>
#include <spdlog/common.h>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::config {

inline constexpr std::string_view kLogFilePattern = "[%Y-%m-%d %T.%e%z] [%l] [thread %t] [%@] %v";
inline constexpr std::string_view kConsolePattern = "%^[%Y-%m-%d %T.%e%z] [%l]%$ %v";

// The logging library's level of a name; a name it does not know turns logging off.
spdlog::level::level_enum levelFromName(std::string_view name);

// A daily file sink on `file` (a new file at 00:00, the date inserted into the name
// before the extension, existing files appended to, none removed; missing folders are
// created) with kLogFilePattern, and, unless `consolelevel` (default "info") is "off",
// a colour sink on standard output at that level with kConsolePattern (colours only
// on a terminal). Throws spdlog::spdlog_ex when the file cannot be opened.
std::vector<spdlog::sink_ptr> makeConfiguredSinks(const std::filesystem::path& file, const LoggingSection& logging);

// Logger level `level`; flushes at `flushlevel` (default "info") and above.
void applyConfiguredLevels(spdlog::logger& logger, const LoggingSection& logging);

} // namespace zl::abap::config
