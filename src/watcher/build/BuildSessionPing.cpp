#include "BuildSessionPing.h"

#include "http/PingSender.h"
#include "util/ILogger.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stop_token>
#include <thread>

namespace zl::abap {

namespace asio = boost::asio;

PingSenderFactory buildSessionPingSender(std::string agentId, std::string appName, std::string buildSessionId,
                                         const config::G_Config& config,
                                         gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    return [=, &config](asio::io_context& ioContext) {
        return std::make_shared<http::PingSender>(ioContext, agentId, appName, buildSessionId, std::nullopt, &config,
                                                  logger);
    };
}

namespace {

// Stops the sender and the event loop from the thread that requests the stop:
// a ping between its tries makes no further one, so the join is not held up
// by the pauses.
class StopEventLoop {
public:
    StopEventLoop(asio::io_context& ioContext, std::shared_ptr<http::PingSender> sender,
                  std::shared_ptr<util::ILogger> logger)
        : ioContext(ioContext), sender(std::move(sender)), logger(std::move(logger))
    {
    }
    void operator()() const noexcept
    {
        try {
            sender->asyncStop();
            ioContext.stop();
            logger->info("Ping sender stopped.");
        } catch (const std::exception& e) {
            logger->error("Error stopping ping sender: {}", e.what());
        }
    }

private:
    asio::io_context& ioContext;
    std::shared_ptr<http::PingSender> sender;
    std::shared_ptr<util::ILogger> logger;
};

} // namespace

// Destroyed from the last member up: the thread has been joined before the
// sender and the event loop go.
struct BuildSessionPing::Running {
    std::shared_ptr<util::ILogger> logger;
    asio::io_context ioContext;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{ioContext.get_executor()};
    std::shared_ptr<http::PingSender> sender;
    std::jthread thread;
    std::optional<std::stop_callback<StopEventLoop>> onStop;
    bool stopped = false;
};

BuildSessionPing::BuildSessionPing(const PingSenderFactory& makeSender, std::chrono::nanoseconds backendOffset,
                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : running(std::make_unique<Running>())
{
    running->logger = logger;
    running->sender = makeSender(running->ioContext);
    running->sender->setClockSyncOffset(backendOffset);
    running->thread = std::jthread([sender = running->sender, &ioContext = running->ioContext,
                                    logger = running->logger](const std::stop_token&) {
        try {
            sender->asyncStart();
            ioContext.run();
        } catch (const std::exception& e) {
            logger->error("Exception thrown in a ping thread: {}", e.what());
        }
    });
    running->onStop.emplace(running->thread.get_stop_token(),
                            StopEventLoop(running->ioContext, running->sender, running->logger));
}

BuildSessionPing::~BuildSessionPing()
{
    stop();
}

void BuildSessionPing::stop() noexcept
{
    if (!running || running->stopped)
        return;
    running->stopped = true;
    running->thread.request_stop();
    if (running->thread.joinable())
        running->thread.join();
    try {
        // Once more for a coroutine the thread started after the stop request;
        // then the pending wait ends, which holds the sender, and a stopped
        // sender sends nothing more.
        running->sender->asyncStop();
        running->ioContext.restart();
        while (running->ioContext.poll() > 0) {
        }
    } catch (const std::exception& e) {
        running->logger->error("Error stopping ping sender: {}", e.what());
    }
}

} // namespace zl::abap
