#pragma once
// Test support: an spdlog logger at trace level whose lines ("<level>|<message>")
// are kept in memory, optionally registered as an ILogger under a fresh name.
#include "util/ILogger.h"

#include <atomic>
#include <memory>
#include <spdlog/logger.h>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

// Keeps the formatted lines; read under the sink's own lock, so a test may read
// while another thread logs.
class TextSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text()
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::string text_;
};

class CapturedLog {
public:
    CapturedLog()
    {
        static std::atomic<int> counter{0};
        sink_->set_pattern("%l|%v");
        logger_ = std::make_shared<spdlog::logger>("captured-" + std::to_string(++counter), sink_);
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
        std::istringstream in(sink_->text());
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
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<TextSink> sink_ = std::make_shared<TextSink>();
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<util::ILogger> iLogger_;
};

} // namespace zl::abap::testing
