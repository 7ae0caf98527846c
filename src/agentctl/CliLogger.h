#pragma once
// The "agentctl" logger: the program's one channel for operational messages.
// Info and below go to standard output, warnings and above to standard error.
#include <memory>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <string_view>

namespace spdlog {
class logger;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::cli {

inline constexpr std::string_view kCliLoggerName = "agentctl";

namespace detail {

// A sink that forwards only messages at or below its cap (info): standard
// output then carries trace, debug and info, and nothing that standard error
// carries.
template <typename Sink> class CappedSink : public Sink {
public:
    using Sink::Sink;

    void log(const spdlog::details::log_msg& message) override
    {
        if (message.level <= cap_)
            Sink::log(message);
    }

private:
    spdlog::level::level_enum cap_ = spdlog::level::info;
};

} // namespace detail

// Builds and registers the logger (the library's default logger too). Runs
// during static initialisation, so the logger exists before main.
std::shared_ptr<spdlog::logger> setupCliLogger();

// The registered logger.
std::shared_ptr<spdlog::logger> cliSpdLogger();
std::shared_ptr<util::ILogger> cliLogger();

} // namespace zl::abap::cli
