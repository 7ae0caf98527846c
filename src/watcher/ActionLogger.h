#pragma once
// The logger of one watcher action: asynchronous, named "Zl.Abap.Agent", writing
// the daily file <user logs>/<pipeline>/<component>.log and, unless the console
// level is "off", a coloured copy on standard output.
#include <chrono>
#include <gsl/pointers>
#include <memory>
#include <string_view>

namespace zl::abap::config {
struct LoggingSection;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

inline constexpr std::string_view kActionLoggerName = "Zl.Abap.Agent";

// Components of the action logs.
inline constexpr std::string_view kFootprintsComponent = "Footprints";
inline constexpr std::string_view kBuildModsComponent = "BuildMods";
inline constexpr std::string_view kInitialBuildMappingComponent = "InitialBuildMapping";

// Sets the logging library's flush level, periodic flush, pattern and level (the
// command-line override before "level"), then creates, registers and returns the
// logger; the user-data folder is that of the published configuration. One per
// process: a second call throws (the library's registry refuses the name).
gsl::not_null<std::shared_ptr<util::ILogger>> createLogger(const config::LoggingSection& settings,
                                                          std::string_view pipeline, std::string_view component);

// Flushes every registered logger and waits, at most `limit`, until the thread
// pool of the asynchronous loggers has written out all that was queued before.
// Loggers and pool stay as they are, for the threads that still log: a thread
// about to end the process calls this instead of shutting the library down.
void writeOutQueuedLogs(std::chrono::milliseconds limit);

} // namespace zl::abap
