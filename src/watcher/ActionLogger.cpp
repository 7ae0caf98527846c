#include "ActionLogger.h"

#include "config/ConfiguredLogging.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/ILogger.h"

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap {

namespace {

constexpr std::size_t kQueueSize = 8192;
constexpr std::chrono::seconds kDefaultFlushInterval{5};

std::shared_ptr<spdlog::details::thread_pool> sharedThreadPool()
{
    if (auto pool = spdlog::thread_pool())
        return pool;
    spdlog::init_thread_pool(kQueueSize, 1);
    return spdlog::thread_pool();
}

// Reached when the pool's worker writes its one message: the pool works in
// order, so everything queued before it has been written.
class QueueMark : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::future<void> reached() { return reached_.get_future(); }

protected:
    void sink_it_(const spdlog::details::log_msg& /*message*/) override
    {
        if (!set_) {
            set_ = true;
            reached_.set_value();
        }
    }
    void flush_() override {}

private:
    std::promise<void> reached_;
    bool set_ = false;
};

} // namespace

void writeOutQueuedLogs(std::chrono::milliseconds limit)
{
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    const auto pool = spdlog::thread_pool();
    if (!pool)
        return;
    const auto mark = std::make_shared<QueueMark>();
    auto reached = mark->reached();
    // Not registered: it lives only for this one message (which holds it until written).
    const auto marker =
        std::make_shared<spdlog::async_logger>("queue mark", mark, pool, spdlog::async_overflow_policy::block);
    marker->set_level(spdlog::level::trace);
    marker->trace("");
    reached.wait_for(limit);
}

gsl::not_null<std::shared_ptr<util::ILogger>> createLogger(const config::LoggingSection& settings,
                                                          std::string_view pipeline, std::string_view component)
{
    // Library-wide settings first: the logger takes them when it is initialised.
    spdlog::flush_on(config::levelFromName(settings.flushlevel.value_or("info")));
    if (const auto interval = settings.flushinterval.value_or(kDefaultFlushInterval); interval.count() > 0)
        spdlog::flush_every(interval);
    spdlog::set_pattern(std::string(config::kLogFilePattern));
    spdlog::set_level(util::getCliLogLevelOverride().value_or(config::levelFromName(settings.level)));

    const auto file = util::getLogsDir(config::getG_Config().settings.userdata) / pipeline /
                      fmt::format("{}.log", component);
    // The file sink first and alone: initialising the logger gives every sink it
    // holds the library-wide pattern, and the console copy keeps its own.
    const auto sinks = config::makeConfiguredSinks(file, settings);
    auto logger = std::make_shared<spdlog::async_logger>(std::string(kActionLoggerName), sinks.front(),
                                                         sharedThreadPool(), spdlog::async_overflow_policy::block);
    spdlog::initialize_logger(logger);
    logger->sinks().insert(logger->sinks().end(), sinks.begin() + 1, sinks.end());
    return util::LoggerManager::instance().create(logger);
}

} // namespace zl::abap
