/*
 * Keeps one logger for the whole process in a slot and lets any code write error lines to it.
 * createMainLogger only builds the logger; installMainLogger puts it into the slot, which the
 * logging calls, the terminate handler and the shutdown guard then read. While the slot is empty
 * they skip the main log. The slot has no lock of its own, so installing belongs before other
 * threads use it.
 */
#include "MainLogger.h"

#include "config/ConfiguredLogging.h"
#include "util/AgentDirectories.h"
#include "util/LazyFileSink.h"
#include "util/UtcTime.h"

#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <string>
#include <unistd.h>

namespace zl::abap {

namespace {

std::shared_ptr<spdlog::logger>& mainLoggerSlot()
{
    // Never freed: the terminate handler may run while statics are destroyed.
    static auto* slot = new std::shared_ptr<spdlog::logger>;
    return *slot;
}

spdlog::source_loc sourceOf(const std::source_location& where)
{
    // Only pointers are stored; the texts of a std::source_location have static lifetime, so they
    // stay valid.
    return {where.file_name(), static_cast<int>(where.line()), where.function_name()};
}

} // namespace

std::filesystem::path mainLogFilePath(std::chrono::system_clock::time_point start, long processId)
{
    // The process id keeps apart the files of two processes started in the same millisecond.
    return util::getSystemLogsDir(util::getSystemAppDataDir()) / "watcher" /
           fmt::format("{}_{}_{}.log", kMainLoggerName, util::utcFileNameTime(start), processId);
}

std::shared_ptr<spdlog::logger> createMainLogger()
{
    // The folder is created with the file by the sink, so a run that logs nothing
    // (--help) needs no right to write there.
    auto sink = std::make_shared<util::LazyFileSinkMt>(
        mainLogFilePath(std::chrono::system_clock::now(), static_cast<long>(::getpid())), false);
    auto logger = std::make_shared<spdlog::logger>(std::string(kMainLoggerName), std::move(sink));
    logger->set_level(spdlog::level::debug);
    // Debug lines may stay in the buffer until a line at info or above, or an explicit flush.
    logger->flush_on(spdlog::level::info);
    logger->set_pattern(std::string(config::kLogFilePattern));
    return logger;
}

void installMainLogger(std::shared_ptr<spdlog::logger> logger) { mainLoggerSlot() = std::move(logger); }

std::shared_ptr<spdlog::logger> mainLogger() { return mainLoggerSlot(); }

void logToMainLogger(std::string_view message, std::source_location where)
{
    // The message is logged as it stands, so braces in it are not read as placeholders.
    if (const auto& logger = mainLoggerSlot())
        logger->log(sourceOf(where), spdlog::level::err, message);
}

void logToMainLogger(std::string_view format, std::string_view argument, std::source_location where)
{
    // fmt::runtime is needed because the format is known only at run time: "one {} line" with
    // "error" gives "one error line".
    if (const auto& logger = mainLoggerSlot())
        logger->log(sourceOf(where), spdlog::level::err, fmt::runtime(format), argument);
}

void terminateHandler()
{
    // Nothing thrown while logging may keep the handler from reaching _Exit.
    try {
        if (const auto& logger = mainLoggerSlot()) {
            logger->critical("Terminating program and creating a core dump");
            logger->flush();
        }
    } catch (...) {
    }
    std::_Exit(1);
}

LoggingShutdownGuard::~LoggingShutdownGuard()
{
    if (!armed_)
        return;
    // An exception leaving a destructor would end the process through std::terminate, so both
    // steps are kept inside the try.
    try {
        // The main logger is not registered, so shutdown would not flush it; it needs its own
        // flush.
        if (const auto& logger = mainLoggerSlot())
            logger->flush();
        spdlog::shutdown();
    } catch (...) {
    }
}

} // namespace zl::abap
