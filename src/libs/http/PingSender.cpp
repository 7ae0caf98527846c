/*
 * Runs the periodic ping as a coroutine: asyncStart spawns submitPing, which alternates between
 * sendPing and a wait on the timer. A stop reaches that loop in three ways: the stopped flag
 * checked before each ping, the stop token that ends the client's tries, and the cancelled timer.
 * asyncStart and asyncStop switch runs under runMutex, while the setters hand their values to the
 * io_context, so sendPing reads ids and offset without a lock.
 */
#include "http/PingSender.h"

#include "config/ConfigModel.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "http/Client.h"
#include "util/ILogger.h"
#include "util/UtcTime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/chrono.h>

namespace zl::abap::http {

namespace asio = boost::asio;

namespace {

// The token yields both the host and the credential. not_null ends the program on a null config
// before it is dereferenced.
std::unique_ptr<Client> makePingClient(const config::G_Config* config, const util::ILogger& logger)
{
    const std::string token = config::decryptValue(gsl::not_null(config)->zephlane.token, config->settings);
    return std::make_unique<Client>(config::getHostname(token), token, *config, logger.getLogger());
}

} // namespace

// logger_ is passed on as a copy, not moved, because makePingClient reads *logger_ in the same
// argument list and the order of evaluation is not fixed.
PingSender::PingSender(asio::io_context& ioContext_, std::string agentId_, std::string appName_,
                       std::string buildSessionId_, std::optional<std::string> labId_,
                       const config::G_Config* config_, gsl::not_null<std::shared_ptr<util::ILogger>> logger_,
                       std::stop_token ownerStop_)
    : PingSender(ioContext_, std::move(agentId_), std::move(appName_), std::move(buildSessionId_),
                 std::move(labId_), makePingClient(config_, *logger_), config_, logger_, std::move(ownerStop_))
{
}

PingSender::PingSender(asio::io_context& ioContext_, std::string agentId_, std::string appName_,
                       std::string buildSessionId_, std::optional<std::string> labId_,
                       std::unique_ptr<Client> client_, const config::G_Config* config_,
                       gsl::not_null<std::shared_ptr<util::ILogger>> logger_, std::stop_token ownerStop_,
                       PingSenderSeams seams_)
    : logger(std::move(logger_)), config(gsl::not_null(config_)), agentId(std::move(agentId_)),
      appName(std::move(appName_)), buildSessionId(std::move(buildSessionId_)), labId(std::move(labId_)),
      client(std::move(client_)), ioContext(ioContext_), timer(ioContext_, std::chrono::steady_clock::now()),
      seams(std::move(seams_)), ownerStop(std::move(ownerStop_))
{
    // Set in the body, when the other members are ready: if the owner's stop was already
    // requested, the callback runs right here, finds stopped still true and returns.
    onOwnerStop.emplace(ownerStop, [this] { asyncStop(); });
}

PingSender::~PingSender()
{
    asyncStop();
}

bool PingSender::asyncStart()
{
    logger->debug("Starting PingSender...");
    // Taken before any state changes, so a bad_weak_ptr leaves the sender stopped. The coroutine
    // keeps this pointer, so a running sender outlives its outside owners until the loop ends.
    auto self = shared_from_this();
    std::lock_guard serialised(runMutex);
    if (ownerStop.stop_requested()) {
        logger->debug("PingSender's owner is stopping. Not starting.");
        return false;
    }
    if (!stopped.exchange(false)) {
        logger->debug("PingSender is already running.");
        return false;
    }
    // A stop_source cannot be reset, so each run needs its own; the earlier run's token stays
    // stopped.
    runStop = std::stop_source();
    asio::co_spawn(ioContext.get_executor(), submitPing(std::move(self), runStop.get_token()),
                   [logger = logger](std::exception_ptr e) {
        if (e) {
            logger->error("Exception caught in submitPing coroutine");
            std::rethrow_exception(e);
        }
    });
    logger->debug("PingSender started.");
    return true;
}

void PingSender::asyncStop()
{
    logger->debug("Requesting PingSender to stop...");
    std::lock_guard serialised(runMutex);
    if (stopped.exchange(true)) {
        logger->debug("PingSender is already stopped.");
        return;
    }
    runStop.request_stop();
    // The timer is touched only on the io_context. The weak pointer keeps a queued cancel from
    // prolonging the sender's life, and in the destructor it is already expired, so nothing is
    // cancelled here.
    asio::dispatch(ioContext, [weak = weak_from_this()] {
        // A failing cancel throws boost::system::system_error ("cancel").
        if (const auto self = weak.lock())
            self->timer.cancel();
    });
    logger->debug("PingSender stop request dispatched.");
}

std::future<void> PingSender::setAgentEventParams(AgentEventParams params)
{
    std::packaged_task<void()> task([weak = weak_from_this(), params = std::move(params)]() mutable {
        const auto self = weak.lock();
        if (!self)
            return;
        self->agentId = std::move(params.agentId);
        self->appName = std::move(params.appName);
        self->buildSessionId = std::move(params.buildSessionId);
        self->labId = std::move(params.labId);
        self->logger->debug("Setting agent event parameters: {}",
                            fmt::format("agentId='{}', appName='{}', buildSessionId='{}', labId='{}'", self->agentId,
                                        self->appName, self->buildSessionId, *self->labId));
    });
    // Must be taken before the task is moved away. If the sender is gone when the task runs, the
    // future still becomes ready, with nothing stored.
    auto future = task.get_future();
    asio::post(ioContext, std::move(task));
    return future;
}

void PingSender::setClockSyncOffset(std::chrono::nanoseconds offset)
{
    asio::dispatch(ioContext, [weak = weak_from_this(), offset] {
        if (const auto self = weak.lock()) {
            self->clockSyncOffset = offset;
            self->logger->trace("Clock sync offset updated to: {:%T}", offset);
        }
    });
}

void PingSender::sendPing()
{
    if (seams.beforePing)
        seams.beforePing(timer.expiry());
    // With the agent clock at 1700000000123 ms and an offset of 5 s, the stamp is 1699999995123.
    const std::int64_t timestamp = util::backendTimestampMs(agentClockNow(seams.now), clockSyncOffset);
    const json::AgentEvents document{agentId, appName, buildSessionId, {json::pingEvent(labId, timestamp)}};
    // Blocks the io_context's thread. Six failing tries pause 2, 4, 8, 16 and 32 s, 62 s in all,
    // and each repeats the same document with its first timestamp.
    const auto sent =
        client->repeatCall(6, std::chrono::milliseconds(2000), &Client::submitAgentEvents, document);
    if (sent)
        logger->debug("Ping event sent successfully.");
    else
        logger->error("Failed to send ping event.\nStatus: {}\nError: {}", sent.error().status.value_or(-1),
                      sent.error().message);
}

asio::awaitable<void> PingSender::submitPing(std::shared_ptr<PingSender> self, std::stop_token runStop)
{
    // An earlier run's coroutine never calls the client again: its wait was
    // cancelled, or it finds the sender stopped when the wait ends.
    self->client->setStopToken(std::move(runStop));
    // Restarts the schedule from now. With the old expiry, a sender started an hour after its
    // construction would send about 180 overdue pings at a 20 s period.
    self->timer.expires_at(std::chrono::steady_clock::now());
    for (;;) {
        // Also before the first ping: a stop can come before the coroutine's first
        // step runs, and the agent's shutdown event may have gone out already.
        if (self->stopped) {
            self->logger->debug("PingSender is stopped. Not submitting ping.");
            co_return;
        }
        self->sendPing();
        // Counts from the last scheduled time, not from now, so delays do not add up: after a ping
        // that took 62 s, those due at 20, 40 and 60 s follow at once, then the one at 80 s.
        self->timer.expires_at(self->timer.expiry() + self->seams.period);
        boost::system::error_code error;
        co_await self->timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        // On a quick stop and start, stopped is false again before the old loop resumes, so this
        // error is what ends it.
        if (error) {
            self->logger->warn("Ping timer error_code: {}", error.message());
            co_return;
        }
    }
}

} // namespace zl::abap::http
