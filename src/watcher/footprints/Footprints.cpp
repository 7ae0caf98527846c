/*
 * Runs the footprints action of one pipeline on three threads: the caller of run drives ioContext
 * with the polling coroutine, a signal thread drives signalContext, and a processing thread works
 * on the queue. The calls go create, start, run, then closeEventLoop to drain what is left. A
 * signal, a console event or the destructor leads to stop, which ends the processing before the
 * event loop. An exception on a handler's thread is kept and thrown again from run.
 */
#include "Footprints.h"

#include "watcher/ActionServices.h"
#include "FootprintsEventActions.h"
#include "config/ConfigExceptions.h"
#include "config/G_Config.h"
#include "http/PingSender.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"
#include "win/ConsoleCtrl.h"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <gsl/assert>
#include <stop_token>
#include <utility>

namespace zl::abap {

namespace asio = boost::asio;

namespace {

// The running action for the console control handler. Written by start and the
// destructor, read by the handler thread.
std::mutex runningMutex;
// Weak, so that being registered does not keep an action alive.
std::weak_ptr<Footprints> running;

} // namespace

// Returns a copy of the first pipeline with this name; a name that is not configured throws.
config::pipeline get_pipeline(std::string_view name)
{
    for (const auto& each : config::getG_Config().pipeline)
        if (each.name == name)
            return each;
    throw config::G_ConfigException(fmt::format("Pipeline not found: {}", name));
}

std::shared_ptr<http::PingSender> createPingSender(asio::io_context& ioContext, const config::G_Config* configuration,
                                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                                   std::stop_token ownerStop)
{
    // The token comes from the action's `stopping`, so a stop requested there is visible to the
    // sender too.
    return std::make_shared<http::PingSender>(ioContext, "", "", "", std::nullopt, configuration, std::move(logger),
                                              std::move(ownerStop));
}

std::shared_ptr<Footprints> Footprints::create(const config::G_Config* configuration, std::chrono::seconds interval,
                                               std::string_view pipeline,
                                               gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                               FootprintsActionsFactory makeActions)
{
    if (!makeActions)
        makeActions = [](const config::G_Config* configuration, const config::pipeline& pipeline,
                         std::shared_ptr<http::PingSender> pingSender,
                         gsl::not_null<std::shared_ptr<util::ILogger>> logger) {
            return createFootprintsEventProcessorActions(configuration, pipeline, std::move(pingSender),
                                                         std::move(logger));
        };
    // The object must belong to a shared_ptr, because start calls shared_from_this.
    return std::shared_ptr<Footprints>(new Footprints(configuration, interval, pipeline, std::move(logger), makeActions));
}

// SIGINT and SIGTERM are caught from construction on, but nothing reacts to them until start runs
// signalContext. The first poll is due one interval after construction, not after start.
Footprints::Footprints(const config::G_Config* configuration_, std::chrono::seconds interval_,
                       std::string_view pipelineName, gsl::not_null<std::shared_ptr<util::ILogger>> logger_,
                       const FootprintsActionsFactory& makeActions)
    : logger(logger_.get()), configuration(gsl::not_null(configuration_)), pipeline(get_pipeline(pipelineName)),
      rfcConnection(createRfcConnection(pipeline, logger_)), interval(interval_),
      pollTimer(ioContext, std::chrono::steady_clock::now() + interval_), signals(signalContext, SIGINT, SIGTERM),
      pingSender(createPingSender(ioContext, configuration, logger_, stopping.get_token())),
      processor(makeActions(configuration, pipeline, pingSender, logger_), logger_, interval_)
{
    // An unset disablesetref counts as false and so reads as ON.
    logger->info("Reference build auto-selection is {} for pipeline '{}'",
                 pipeline.disablesetref.value_or(false) ? "OFF" : "ON", pipeline.name);
}

Footprints::~Footprints()
{
    logger->debug("Footprints destructor called. Cleaning up...");
    // Goes first because the signal handler uses a bare `this`; after the join it can no longer be
    // inside stop.
    endSignalThread();
    stop();
    removeConsoleHandler();
}

void Footprints::start()
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(runningMutex);
        running = self;
    }
    {
        std::lock_guard lock(consoleHandlerMutex);
        consoleHandlerInstalled = SetConsoleCtrlHandler(&consoleCtrlHandler, TRUE) != FALSE;
    }
    // The signal thread is joined before this object goes (closeEventLoop, the
    // destructor), so the handler holds no reference: the last one must never be
    // released on the thread that would have to join itself.
    signals.async_wait([this](const boost::system::error_code& error, int signal) {
        // closeEventLoop sets this before it ends the signal thread, so a signal during the close
        // does nothing.
        if (closing)
            return;
        if (error) {
            logger->error("Signal handler error: {}", error.message());
            return;
        }
        logger->info("Received signal {}. Exiting gracefully...", signal);
        stopFromHandler();
    });
    // With a context and thread of its own, a signal is handled even while ioContext's thread is
    // busy. The wait is armed once, so the thread ends after the first signal.
    signalThread = std::thread([this] { signalContext.run(); });
    asio::co_spawn(ioContext, pollTestExecutions(self),
                   [logger = logger, stopped = stopping.get_token()](const std::exception_ptr& failure) {
                       if (!failure)
                           return;
                       // A stop ends the tries of a call: that failure is the stop's.
                       if (stopped.stop_requested()) {
                           logger->debug("Polling ended by the stop.");
                           return;
                       }
                       logger->error("Exception caught in pollTestExecutions coroutine");
                       // Thrown from a completion handler, this leaves ioContext.run() and so
                       // reaches the caller of run.
                       std::rethrow_exception(failure);
                   });
    processingThread =
        std::jthread([this](std::stop_token stopToken) { processor(std::move(stopToken), queue); });
}

void Footprints::run()
{
    ioContext.run();
    std::lock_guard lock(handlerFailureMutex);
    // The exchange empties the slot, so a kept failure is thrown once.
    if (handlerFailure)
        std::rethrow_exception(std::exchange(handlerFailure, nullptr));
}

void Footprints::stop()
{
    // Signal thread, console handler and destructor can all arrive here. They enter one at a time,
    // and since the first leaves the thread joined, later ones skip that part and onStop is called
    // at most once.
    std::lock_guard serialised(stopMutex);
    stopping.request_stop();
    if (processingThread.joinable()) {
        logger->debug("Stopping Footprints...");
        logger->info("Stopping processing thread...");
        stopProcessingThread(true);
    }
    ioContext.stop();
}

void Footprints::stopFromHandler() noexcept
{
    try {
        stop();
    } catch (...) {
        {
            std::lock_guard lock(handlerFailureMutex);
            handlerFailure = std::current_exception();
        }
        // stop may have thrown before its own ioContext.stop(). Without this call run might not
        // return, and the failure stored just above would not surface.
        ioContext.stop();
    }
}

// Ends the processing thread without onStop, and leaves `stopping` and the event loop as they are.
void Footprints::abandonProcessing()
{
    std::lock_guard serialised(stopMutex);
    if (processingThread.joinable())
        stopProcessingThread(false);
}

void Footprints::stopProcessingThread(bool endAgentInstance)
{
    // Registered before request_stop, which runs it on this thread, so the queue is emptied and
    // stopped before join starts to wait.
    const std::stop_callback clearQueue(processingThread.get_stop_token(), [this] {
        logger->info("Clearing and stopping the pending delete test executions queue...");
        queue.clear();
        queue.stop();
        logger->info("Pending delete test executions queue cleared and stopped.");
    });
    processingThread.request_stop();
    processingThread.join();
    // Read after the join, when the processing thread can no longer change it. An empty agentId
    // means there is no agent instance to end.
    if (const auto& params = processor.agentEventParams(); endAgentInstance && !params.agentId.empty())
        processor.actions().onStop(params);
}

void Footprints::closeEventLoop()
{
    removeConsoleHandler();
    closing = true;
    endSignalThread();
    keepRunning.reset();
    pollTimer.cancel();
    pingSender->asyncStop();
    // Only what is ready now: the aborted waits and what they complete.
    ioContext.restart();
    // poll does not wait, and a handler may make others ready, hence the loop. Without the
    // restart, a stopped context would run nothing.
    while (ioContext.poll() > 0) {
    }
}

void Footprints::endSignalThread()
{
    // A handler that runs now finishes first; a pending wait never completes.
    signalContext.stop();
    // Not joinable if start never ran or the thread was joined before, so a second call is
    // harmless.
    if (signalThread.joinable())
        signalThread.join();
}

void Footprints::removeConsoleHandler()
{
    {
        std::lock_guard lock(consoleHandlerMutex);
        if (consoleHandlerInstalled)
            SetConsoleCtrlHandler(&consoleCtrlHandler, FALSE);
        consoleHandlerInstalled = false;
    }
    std::lock_guard lock(runningMutex);
    // In the destructor the weak pointer has already expired; from closeEventLoop it still names
    // this object. Another live action stays registered.
    if (running.expired() || running.lock().get() == this)
        running.reset();
}

BOOL consoleCtrlHandler(DWORD event)
{
    // FALSE passes Ctrl+C and the other events on to the next handler.
    if (event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    std::shared_ptr<Footprints> footprints;
    {
        // Locked only for the copy, since a stop may wait long for the processing thread. The copy
        // keeps the action alive meanwhile.
        std::lock_guard lock(runningMutex);
        footprints = running.lock();
    }
    if (footprints)
        footprints->stopFromHandler();
    // Windows may end the process once this returns, which is why the stop is completed first.
    return TRUE;
}

} // namespace zl::abap
