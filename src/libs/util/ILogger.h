#pragma once
// The logging facade of every component: a thin wrapper over an spdlog logger
// that records the caller's source location, plus the per-row abort check.
#include "TextConversion.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <memory>
#include <optional>
#include <source_location>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <utility>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

// A format string together with the place of the call that passed it.
template <typename Char> struct BasicFormatWithLocation {
    template <typename S>
        requires std::convertible_to<const S&, std::basic_string_view<Char>>
    BasicFormatWithLocation(const S& format, std::source_location location = std::source_location::current())
        : format(format), location(location)
    {
    }
    std::basic_string_view<Char> format;
    std::source_location location;
};
using FormatWithLocation = BasicFormatWithLocation<char>;
using WFormatWithLocation = BasicFormatWithLocation<wchar_t>;

class LoggerManager;

class ILogger : public std::enable_shared_from_this<ILogger> {
public:
    template <typename... Args> void trace(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::trace, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void debug(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::info, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::err, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void critical(FormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::critical, f, std::forward<Args>(args)...);
    }

    // Wide formats: formatted as wide text, written to the log as UTF-8.
    template <typename... Args> void trace(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::trace, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void debug(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::info, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::err, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void critical(WFormatWithLocation f, Args&&... args) const
    {
        log(spdlog::level::critical, f, std::forward<Args>(args)...);
    }

    std::shared_ptr<spdlog::logger> getLogger() const { return logger_; }

    // Throws ILoggerAbortException when the abort flag is set and
    // ILoggerLowMemoryException when the system signals low memory. Called once
    // per row by the row loops, so it must stay cheap.
    void checkForAbort() const;

    // No caller in the agent aborts today; kept for a cancel request.
    void setAbort(bool abort) noexcept { abort_ = abort; }

private:
    friend class LoggerManager;
    explicit ILogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    bool shouldLog(spdlog::level::level_enum level) const;
    void write(spdlog::level::level_enum level, const std::source_location& where, std::string_view text) const;

    template <typename... Args>
    void log(spdlog::level::level_enum level, const FormatWithLocation& f, Args&&... args) const
    {
        if (shouldLog(level))
            write(level, f.location, fmt::vformat(f.format, fmt::make_format_args(args...)));
    }
    template <typename... Args>
    void log(spdlog::level::level_enum level, const WFormatWithLocation& f, Args&&... args) const
    {
        if (shouldLog(level))
            write(level, f.location,
                  toUtf8(fmt::vformat(fmt::wstring_view(f.format.data(), f.format.size()),
                                      fmt::wformat_args(fmt::make_wformat_args(args...)))));
    }

    std::shared_ptr<spdlog::logger> logger_;
    bool abort_ = false;
};

// Process-wide registry of ILogger by logger name.
class LoggerManager {
public:
    static LoggerManager& instance();
    // Throws ILoggerAlreadyExists when the name is taken.
    std::shared_ptr<ILogger> create(std::shared_ptr<spdlog::logger> logger);
    // Empty when no logger of that name is registered.
    std::shared_ptr<ILogger> get(const std::string& name);

private:
    LoggerManager() = default;
    struct Impl;
    Impl& impl();
};

// The log level given on a program's command line, if any.
void setCliLogLevelOverride(spdlog::level::level_enum level);
std::optional<spdlog::level::level_enum> getCliLogLevelOverride();

} // namespace zl::abap::util
