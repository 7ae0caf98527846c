#pragma once
// The purger's own logger "purger", writing the daily file "purger.log" in the
// user log folder.
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zl::abap {

namespace config {
struct G_Config;
}
namespace util {
class ILogger;
}

inline constexpr std::string_view kPurgerLoggerName = "purger";

// Creates the logger from [logging] (config/ConfiguredLogging.h), registers it
// with the logging library and the logger registry, and makes it the default
// logger. Needs the published configuration (the user-data directory).
std::shared_ptr<spdlog::logger> setupPurgerLogger(const config::G_Config& config);

// The registered "purger" logger; ends the process when there is none.
std::shared_ptr<util::ILogger> purgerLogger();

} // namespace zl::abap
