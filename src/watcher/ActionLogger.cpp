#include "ActionLogger.h"

#include "config/ConfiguredLogging.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/ILogger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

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

// Counts the marks the pool's worker has written: the pool works in order, so
// once mark N is written, everything queued before it has been written too.
class QueueMarks : public spdlog::sinks::base_sink<std::mutex> {
public:
    void waitFor(std::uint64_t mark, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(countMutex_);
        written_changed_.wait_for(lock, limit, [&] { return written_ >= mark; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& /*message*/) override
    {
        {
            const std::lock_guard lock(countMutex_);
            ++written_;
        }
        written_changed_.notify_all();
    }
    void flush_() override {}

private:
    std::mutex countMutex_;
    std::condition_variable written_changed_;
    std::uint64_t written_ = 0;
};

// The marker of the current pool. It is never destroyed: a queued mark holds
// its logger, and no thread may release that while the worker still writes.
struct QueueMarker {
    std::mutex mutex;
    std::weak_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<QueueMarks> marks;
    std::shared_ptr<spdlog::async_logger> logger;
    std::uint64_t sent = 0;
    std::vector<std::shared_ptr<spdlog::async_logger>> retired; // of earlier pools
};

QueueMarker& queueMarker()
{
    static auto* const marker = new QueueMarker;
    return *marker;
}

} // namespace

void writeOutQueuedLogs(std::chrono::milliseconds limit)
{
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    const auto pool = spdlog::thread_pool();
    if (!pool)
        return;
    auto& marker = queueMarker();
    std::unique_lock lock(marker.mutex);
    if (marker.pool.lock() != pool) {
        // A new pool (tests replace it): its own marker; the old one stays alive
        // in case a mark of it is still queued.
        if (marker.logger)
            marker.retired.push_back(std::move(marker.logger));
        marker.pool = pool;
        marker.marks = std::make_shared<QueueMarks>();
        // Not registered, so no flush or shutdown of the library reaches it.
        marker.logger = std::make_shared<spdlog::async_logger>("queue mark", marker.marks, pool,
                                                               spdlog::async_overflow_policy::block);
        marker.logger->set_level(spdlog::level::trace);
        marker.sent = 0;
    }
    const auto mark = ++marker.sent;
    marker.logger->trace("");
    const auto marks = marker.marks;
    lock.unlock();
    marks->waitFor(mark, limit);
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
