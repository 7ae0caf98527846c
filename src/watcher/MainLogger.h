#pragma once
// The process-wide main log of watcher: "main_logger", a file under the machine's
// logs folder that is created only when the first message is written. It is not
// registered with the logging library, so the library's global level, pattern
// and shutdown reach it only through the calls here.
#include <chrono>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zl::abap {

inline constexpr std::string_view kMainLoggerName = "main_logger";

// "main_logger_<UTC start, YYYY-MM-DDThh-mm-ss.mmm>_<pid>.log" in
// <system logs folder>/watcher.
std::filesystem::path mainLogFilePath(std::chrono::system_clock::time_point start, long processId);

// The main logger on a lazily opened file at mainLogFilePath(now, this process):
// level debug, flushed at info and above, the log-file pattern in local time.
std::shared_ptr<spdlog::logger> createMainLogger();

// The program's static initialiser hands its main logger here once; never freed.
void installMainLogger(std::shared_ptr<spdlog::logger> logger);
// Empty before installMainLogger.
std::shared_ptr<spdlog::logger> mainLogger();

// One error-level line in the main log, with the caller's place.
void logToMainLogger(std::string_view message, std::source_location where = std::source_location::current());
// `format` with one argument.
void logToMainLogger(std::string_view format, std::string_view argument,
                     std::source_location where = std::source_location::current());

// Process terminate handler: a critical line in the main log (flushed), then the
// process ends at once with status 1, without exit handlers or static destructors.
[[noreturn]] void terminateHandler();

// On every way out of main: flushes the main logger and shuts the logging library
// down (registered loggers flushed and dropped, thread pool and flusher stopped).
class LoggingShutdownGuard {
public:
    LoggingShutdownGuard() = default;
    LoggingShutdownGuard(const LoggingShutdownGuard&) = delete;
    LoggingShutdownGuard& operator=(const LoggingShutdownGuard&) = delete;
    ~LoggingShutdownGuard();

    void disarm() noexcept { armed_ = false; }

private:
    bool armed_ = true;
};

} // namespace zl::abap
