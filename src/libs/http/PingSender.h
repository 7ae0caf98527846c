#pragma once
// The ping agent events (1003) of a running agent instance: sent from a coroutine
// on the owner's io_context, the first at once and then at a fixed rate, each
// stamped with backend time. The sender's state changes only on that io_context;
// other threads post or dispatch to it, and share only the stopped flag.
#include "http/AgentEvents.h"
#include "http/Zl2WatcherClockSynchronizer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gsl/pointers>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace zl::abap::http {

// What tests replace: the period, the clock of the timestamps, and a look at
// each ping's scheduled time just before it is sent.
struct PingSenderSeams {
    std::chrono::steady_clock::duration period = std::chrono::seconds(20);
    SystemClockFunction now;
    std::function<void(std::chrono::steady_clock::time_point scheduled)> beforePing;
};

class PingSender : public std::enable_shared_from_this<PingSender> {
public:
    // Builds its own client for the host named in the configuration's token.
    // Throws what decrypting the token, reading it and building the client throw.
    // A stop requested on `ownerStop` stops the sender for good (see asyncStop).
    PingSender(boost::asio::io_context& ioContext, std::string agentId, std::string appName,
               std::string buildSessionId, std::optional<std::string> labId, const config::G_Config* config,
               gsl::not_null<std::shared_ptr<util::ILogger>> logger, std::stop_token ownerStop = {});
    PingSender(boost::asio::io_context& ioContext, std::string agentId, std::string appName,
               std::string buildSessionId, std::optional<std::string> labId, std::unique_ptr<Client> client,
               const config::G_Config* config, gsl::not_null<std::shared_ptr<util::ILogger>> logger,
               std::stop_token ownerStop = {}, PingSenderSeams seams = {});
    // Stops as asyncStop does.
    ~PingSender();
    PingSender(const PingSender&) = delete;
    PingSender& operator=(const PingSender&) = delete;

    // Any thread. False when it was running already, or once the owner's stop
    // was requested. Throws std::bad_weak_ptr unless the sender is owned by a
    // shared_ptr.
    bool asyncStart();
    // Any thread; returns at once. A pending wait is cancelled; a ping being sent
    // makes no further try (its pause ends at once) and the coroutine ends at the
    // end of its next wait.
    void asyncStop();
    // Any thread. Always queued; the future is ready once the ids are stored,
    // never while nothing runs the io_context, so wait for it with a time limit.
    std::future<void> setAgentEventParams(AgentEventParams params);
    // Any thread: agent clock minus backend clock for the following pings.
    void setClockSyncOffset(std::chrono::nanoseconds offset);

private:
    static boost::asio::awaitable<void> submitPing(std::shared_ptr<PingSender> self, std::stop_token runStop);
    void sendPing();

    gsl::not_null<std::shared_ptr<util::ILogger>> logger;
    const config::G_Config* config;
    std::string agentId;
    std::string appName;
    std::string buildSessionId;
    std::optional<std::string> labId;
    std::unique_ptr<Client> client;
    boost::asio::io_context& ioContext;
    boost::asio::steady_timer timer;
    std::atomic<bool> stopped{true};
    std::chrono::nanoseconds clockSyncOffset{0};
    PingSenderSeams seams;
    // Serialises asyncStart and asyncStop, which come from several threads.
    std::mutex runMutex;
    // Requested by asyncStop: the running coroutine's client makes no further try.
    std::stop_source runStop;
    std::stop_token ownerStop;
    // Last: it goes first, so a stop of the owner never meets a sender half gone.
    std::optional<std::stop_callback<std::function<void()>>> onOwnerStop;
};

} // namespace zl::abap::http
