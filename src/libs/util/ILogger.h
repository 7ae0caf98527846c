#pragma once
// The logging facade of every component: a thin wrapper over an spdlog logger
// that records the caller's source location, plus the per-row abort check.
#include "TextConversion.h"

#include <atomic>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <memory>
#include <optional>
#include <source_location>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

// A format string together with the place of the call that passed it. A literal
// format is checked against the arguments when the call is compiled; a format
// known only at run time comes wrapped in fmt::runtime.
template <typename Char, typename... Args> struct BasicFormatWithLocation {
    template <typename S>
        requires std::convertible_to<const S&, std::basic_string_view<Char>>
    consteval BasicFormatWithLocation(const S& format, std::source_location location = std::source_location::current())
        : format(format), location(location)
    {
    }
    BasicFormatWithLocation(fmt::basic_runtime<Char> format,
                            std::source_location location = std::source_location::current())
        : format(format), location(location)
    {
    }
    fmt::basic_format_string<Char, Args...> format;
    std::source_location location;
};
template <typename... Args> using FormatWithLocation = BasicFormatWithLocation<char, std::type_identity_t<Args>...>;
template <typename... Args>
using WFormatWithLocation = BasicFormatWithLocation<wchar_t, std::type_identity_t<Args>...>;

class LoggerManager;

class ILogger : public std::enable_shared_from_this<ILogger> {
public:
    template <typename... Args> void trace(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::trace, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void debug(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::info, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::err, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void critical(FormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::critical, f, std::forward<Args>(args)...);
    }

    // Wide formats: formatted as wide text, written to the log as UTF-8.
    template <typename... Args> void trace(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::trace, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void debug(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::info, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::err, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void critical(WFormatWithLocation<Args...> f, Args&&... args) const
    {
        log(spdlog::level::critical, f, std::forward<Args>(args)...);
    }

    std::shared_ptr<spdlog::logger> getLogger() const { return logger_; }

    // Throws ILoggerAbortException when the abort flag is set and
    // ILoggerLowMemoryException when the system signals low memory. Called once
    // per row by the row loops, so it must stay cheap.
    void checkForAbort() const;

    // For a message whose arguments cost more than the row loop it sits in.
    bool shouldLog(spdlog::level::level_enum level) const;

    // No caller in the agent aborts today; kept for a cancel request.
    void setAbort(bool abort) noexcept { abort_.store(abort, std::memory_order_relaxed); }

private:
    friend class LoggerManager;
    explicit ILogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    void write(spdlog::level::level_enum level, const std::source_location& where, std::string_view text) const;

    // A format that does not fit its arguments (possible only for run-time
    // formats) goes to spdlog's error handler instead of the caller.
    void reportFormatError(spdlog::level::level_enum level, const std::source_location& where,
                           std::string_view format) const;

    template <typename... Args, typename... Formatted>
    void log(spdlog::level::level_enum level, const BasicFormatWithLocation<char, Formatted...>& f,
             Args&&... args) const
    {
        if (!shouldLog(level))
            return;
        const fmt::string_view format = f.format;
        std::string text;
        try {
            text = fmt::vformat(format, fmt::make_format_args(args...));
        } catch (const fmt::format_error&) {
            reportFormatError(level, f.location, {format.data(), format.size()});
            return;
        }
        write(level, f.location, text);
    }
    template <typename... Args, typename... Formatted>
    void log(spdlog::level::level_enum level, const BasicFormatWithLocation<wchar_t, Formatted...>& f,
             Args&&... args) const
    {
        if (!shouldLog(level))
            return;
        const fmt::basic_string_view<wchar_t> format = f.format;
        std::string text;
        try {
            text = toUtf8(fmt::vformat(format, fmt::wformat_args(fmt::make_wformat_args(args...))));
        } catch (const fmt::format_error&) {
            reportFormatError(level, f.location, toUtf8(std::wstring_view(format.data(), format.size())));
            return;
        }
        write(level, f.location, text);
    }

    std::shared_ptr<spdlog::logger> logger_;
    std::atomic<bool> abort_ = false;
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
