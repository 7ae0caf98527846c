#pragma once
// Test support: an spdlog logger at trace level whose lines ("<level>|<message>")
// are kept in memory, optionally registered as an ILogger under a fresh name.
#include "util/ILogger.h"

#include <atomic>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

class CapturedLog {
public:
    CapturedLog()
    {
        static std::atomic<int> counter{0};
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%l|%v");
        logger_ = std::make_shared<spdlog::logger>("captured-" + std::to_string(++counter), sink);
        logger_->set_level(spdlog::level::trace);
    }

    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

    std::shared_ptr<util::ILogger> iLogger()
    {
        if (!iLogger_)
            iLogger_ = util::LoggerManager::instance().create(logger_);
        return iLogger_;
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    // The lines of one level ("trace", "debug", "info", "warning", "error", "critical").
    std::vector<std::string> lines(const std::string& level) const
    {
        std::vector<std::string> result;
        for (const auto& line : lines())
            if (line.starts_with(level + "|"))
                result.push_back(line.substr(level.size() + 1));
        return result;
    }

    // Forgets the lines written so far.
    void clear() { out_.str(""); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<util::ILogger> iLogger_;
};

} // namespace zl::abap::testing
