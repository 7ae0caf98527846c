#pragma once
// The running "FOOTPRINTS" action: an event loop on the main thread with the
// polling coroutine (producer), the stop signals and the ping sender, and one
// processing thread (consumer) that handles the queued events.
#include "FootprintsEventProcessor.h"
#include "FootprintsEvents.h"
#include "IFootprintsEventProcessorActions.h"
#include "config/ConfigModel.h"
#include "util/ThreadSafeQueue.h"
#include "win/WinTypes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace zl::abap::http {
class PingSender;
}
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// The event actions of one run.
using FootprintsActionsFactory = std::function<std::unique_ptr<IFootprintsEventProcessorActions>(
    const config::G_Config* configuration, const config::pipeline& pipeline,
    std::shared_ptr<http::PingSender> pingSender, gsl::not_null<std::shared_ptr<util::ILogger>> logger)>;

class Footprints : public std::enable_shared_from_this<Footprints> {
public:
    // Logs on to the pipeline's QAS (or DEV) system. Throws G_ConfigException
    // "Pipeline not found: <name>", the RFC logon errors, and what building the
    // ping sender throws. `makeActions` replaces the event actions (tests).
    static std::shared_ptr<Footprints> create(const config::G_Config* configuration, std::chrono::seconds interval,
                                              std::string_view pipeline,
                                              gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                              FootprintsActionsFactory makeActions = {});
    ~Footprints();
    Footprints(const Footprints&) = delete;
    Footprints& operator=(const Footprints&) = delete;

    // Arms SIGINT, SIGTERM (taken on a thread of their own, so that a stop is
    // acted on also while the event loop waits between the tries of a call) and
    // the console control handler, spawns the polling coroutine and starts the
    // processing thread.
    void start();
    // Runs the event loop until it is stopped; a failure that leaves the polling
    // coroutine, or the stop of a signal or console event, is thrown from here.
    void run();
    // Any thread, also twice at once (the second caller waits for the first):
    // ends the pauses of polling and pings at once and lets them start no further
    // try, stops the processing thread (the event in progress finishes, queued
    // ones are discarded), ends a started agent instance, stops the event loop.
    void stop();
    // For the signal and console handler threads: stops as stop() does; what
    // stop() throws stops the event loop and is thrown from run().
    void stopFromHandler() noexcept;

    // After a failure: stops the processing thread the same way but ends no agent
    // instance, so nothing is written once the caller gives up its locks.
    void abandonProcessing();
    // Once the event loop has returned: removes the console control handler,
    // ends the signal thread, and ends the polling and pings, which hold
    // references to this object, so that the last reference can go.
    void closeEventLoop();

    boost::asio::awaitable<void> pollTestExecutions(std::shared_ptr<Footprints> self) const;

private:
    Footprints(const config::G_Config* configuration, std::chrono::seconds interval, std::string_view pipeline,
               gsl::not_null<std::shared_ptr<util::ILogger>> logger, const FootprintsActionsFactory& makeActions);

    boost::asio::awaitable<boost::system::error_code> waitForNextPoll(boost::asio::steady_timer& timer) const;
    void stopProcessingThread(bool endAgentInstance);
    void removeConsoleHandler();
    void endSignalThread();

    std::shared_ptr<util::ILogger> logger;
    const config::G_Config* configuration;
    config::pipeline pipeline;
    std::unique_ptr<rfccpp::RfcConn> rfcConnection;
    std::chrono::seconds interval;
    boost::asio::io_context ioContext;
    // The signals are taken elsewhere: this keeps the loop running until a stop
    // has ended, also once polling and pings are over.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning{
        ioContext.get_executor()};
    // The polling coroutine moves its expiry; it runs only on the event loop.
    mutable boost::asio::steady_timer pollTimer;
    // Requested by stop(): the backend clients of polling and pings end their
    // pauses and start no further try.
    std::stop_source stopping;
    // Run by the signal thread, never by the event loop.
    boost::asio::io_context signalContext;
    boost::asio::signal_set signals;
    std::thread signalThread;
    // The polling coroutine is its only producer.
    mutable util::ThreadSafeQueue<FootprintsEvent> queue;
    std::shared_ptr<http::PingSender> pingSender;
    FootprintsEventProcessor processor;
    std::jthread processingThread;

    // Serialises stop() between the event loop and the console handler thread.
    std::mutex stopMutex;
    std::mutex consoleHandlerMutex;
    bool consoleHandlerInstalled = false;
    // Set once the event loop is being closed: aborted waits then end quietly.
    std::atomic<bool> closing{false};
    std::mutex handlerFailureMutex;
    std::exception_ptr handlerFailure;
};

// The console control handler: the log-off (5) and shutdown (6) events stop the
// running action and count as handled; other events are left to the next handler.
BOOL consoleCtrlHandler(DWORD event);

// The ping sender of the running action, without agent-event parameters yet,
// stopped for good by a stop requested on `ownerStop`.
std::shared_ptr<http::PingSender> createPingSender(boost::asio::io_context& ioContext,
                                                   const config::G_Config* configuration,
                                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                                   std::stop_token ownerStop = {});

// The first pipeline of the published configuration named exactly `name`.
// Throws G_ConfigException "Pipeline not found: <name>".
config::pipeline get_pipeline(std::string_view name);

} // namespace zl::abap
