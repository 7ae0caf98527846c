// The polling coroutine of the footprints action: one TestExecutionPoller run at
// a fixed rate on the event loop.
#include "Footprints.h"
#include "TestExecutionPoller.h"
#include "config/ClientAttempts.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "http/Client.h"
#include "clocksync/ClockSynchronizer.h"
#include "http/PingSender.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zl::abap {

namespace asio = boost::asio;

namespace {

// Applies when the configuration sets no scmonrecollectionfreqmins.
constexpr std::chrono::minutes kDefaultIdleRefreshPeriod{10};

} // namespace

// With an interval of 30 s and an expiry at 10:00:00, a poll that takes 40 s finds the next
// expiry, 10:00:30, already past and goes on at once; the one after is due at 10:01:00.
asio::awaitable<boost::system::error_code> Footprints::waitForNextPoll(asio::steady_timer& timer) const
{
    // From the previous expiry, so that late polls catch up with the schedule.
    timer.expires_at(timer.expiry() + interval);
    // Receives the result of the wait, so that a cancelled timer is returned to the caller and not
    // thrown.
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_return error;
}

// `self` keeps the object alive while the coroutine is suspended, as its members are used again
// after each wait.
asio::awaitable<void> Footprints::pollTestExecutions(std::shared_ptr<Footprints> self) const
{
    // The base for the schedule: the first poll runs at once, the second is due one interval from
    // here.
    pollTimer.expires_at(std::chrono::steady_clock::now());
    const gsl::not_null<std::shared_ptr<util::ILogger>> log(logger);
    const std::string token = config::decryptValue(configuration->zephlane.token, configuration->settings);
    // A stop ends the pauses between tries; the call then fails and so ends the polling.
    http::Client client(config::getHostname(token), token, *configuration, logger->getLogger());
    client.setStopToken(stopping.get_token());
    auto clockClient =
        std::make_unique<http::Client>(config::getClockSyncHost(token), token, *configuration, logger->getLogger());
    clockClient->setStopToken(stopping.get_token());
    // Declared before the poller, whose callback refers to it.
    http::ClockSync clockSync(std::move(clockClient), rfcConnection.get(), configuration, log);
    TestExecutionPoller poller(
        {.appName = pipeline.appname,
         .labId = pipeline.labid,
         .interval = interval,
         .idleRefreshPeriod = configuration->footprints.scmonrecollectionfreqmins
                                  ? std::chrono::minutes(*configuration->footprints.scmonrecollectionfreqmins)
                                  : kDefaultIdleRefreshPeriod,
         .attempts = config::clientAttemptsOrDefault(configuration->zephlane)},
        client, queue, *logger, [this, &clockSync] {
            // Synchronizing comes first, so that the ping sender and the poller get the same fresh
            // offset.
            clockSync.synchronize();
            const auto offset = clockSync.getBackendOffset();
            pingSender->setClockSyncOffset(offset);
            return offset;
        });
    poller.start();
    for (;;) {
        poller.poll(rfccpp::describeRfcConnection(*rfcConnection));
        const auto error = co_await waitForNextPoll(pollTimer);
        // Looked at before the error, so that a wait cancelled by closing ends without a warning.
        if (self->closing)
            co_return;
        if (error) {
            logger->warn("Poll timer error_code: {}", error.message());
            co_return;
        }
    }
}

} // namespace zl::abap
