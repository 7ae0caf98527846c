/*
 * Implements the parts of the logger that need the full spdlog type, the registry of loggers by
 * name and the command-line level. A logger is created through LoggerManager, which keeps a shared
 * pointer to it for the rest of the process. One mutex guards the registry and another the level
 * override.
 */
#include "ILogger.h"

#include "AgentExceptions.h"
#include "SystemInfo.h"

#include <mutex>
#include <spdlog/logger.h>
#include <unordered_map>

namespace zl::abap::util {

ILoggerLowMemoryException::ILoggerLowMemoryException()
    : DynamicException(NoMessageTag{}, std::source_location::current())
{
}

bool ILogger::shouldLog(spdlog::level::level_enum level) const { return logger_->should_log(level); }

void ILogger::write(spdlog::level::level_enum level, const std::source_location& where, std::string_view text) const
{
    logger_->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                 level, text);
}

void ILogger::reportFormatError(spdlog::level::level_enum level, const std::source_location& where,
                                std::string_view format) const
{
    // spdlog formats the text again without arguments; the failure lands in its
    // error handler, which names the logger.
    logger_->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                 level, fmt::runtime(format));
}

// The abort flag is tested first, so it wins when memory is low as well. Relaxed order is enough
// because no other data is published through the flag.
void ILogger::checkForAbort() const
{
    if (abort_.load(std::memory_order_relaxed))
        throw ILoggerAbortException();
    if (isLowMemorySignalled())
        throw ILoggerLowMemoryException();
}

struct LoggerManager::Impl {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<ILogger>> loggers;
};

LoggerManager& LoggerManager::instance()
{
    static LoggerManager manager;
    return manager;
}

// Built on first use, which C++ makes thread-safe; each call returns the same state.
LoggerManager::Impl& LoggerManager::impl()
{
    static Impl state;
    return state;
}

std::shared_ptr<ILogger> LoggerManager::create(std::shared_ptr<spdlog::logger> logger)
{
    auto& state = impl();
    std::lock_guard lock(state.mutex);
    // The reference stays valid after logger is moved from below, because the new ILogger keeps
    // the spdlog logger, and with it the name, alive.
    const std::string& name = logger->name();
    if (state.loggers.contains(name))
        throw ILoggerAlreadyExists(fmt::format(L"Logger with the name '{}' already exists", fromAnsi(name)));
    // The constructor is private and open only to LoggerManager as a friend, so make_shared could
    // not call it.
    std::shared_ptr<ILogger> created(new ILogger(std::move(logger)));
    state.loggers.emplace(name, created);
    return created;
}

std::shared_ptr<ILogger> LoggerManager::get(const std::string& name)
{
    auto& state = impl();
    std::lock_guard lock(state.mutex);
    // Uses find and not operator[], which would register an empty pointer under an unknown name.
    const auto it = state.loggers.find(name);
    return it == state.loggers.end() ? nullptr : it->second;
}

namespace {
std::mutex overrideMutex;
// Empty until the setter is called; the setter takes a plain level, so it cannot be emptied again.
std::optional<spdlog::level::level_enum> levelOverride;
} // namespace

void setCliLogLevelOverride(spdlog::level::level_enum level)
{
    std::lock_guard lock(overrideMutex);
    levelOverride = level;
}

std::optional<spdlog::level::level_enum> getCliLogLevelOverride()
{
    std::lock_guard lock(overrideMutex);
    return levelOverride;
}

} // namespace zl::abap::util
