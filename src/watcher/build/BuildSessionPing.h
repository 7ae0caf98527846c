#pragma once
// The pings of a build session: a ping sender on an event loop of its own, run
// by one extra thread from the agent-started event until the thread is stopped,
// before the agent-shutdown event and before the session closes.
#include <chrono>
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}
namespace zl::abap::config {
struct G_Config;
}
namespace zl::abap::http {
class PingSender;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// Makes the ping sender on the thread's event loop.
using PingSenderFactory = std::function<std::shared_ptr<http::PingSender>(boost::asio::io_context&)>;

// The sender of a build action's agent instance: its ids, no lab id, a client
// of its own for the configuration's token.
PingSenderFactory buildSessionPingSender(std::string agentId, std::string appName, std::string buildSessionId,
                                         const config::G_Config& config,
                                         gsl::not_null<std::shared_ptr<util::ILogger>> logger);

class BuildSessionPing {
public:
    // Makes the event loop and the sender on it, hands the sender the backend
    // clock offset and starts the thread, which starts the sender and runs the
    // loop until stopped. What making the sender throws reaches the caller.
    BuildSessionPing(const PingSenderFactory& makeSender, std::chrono::nanoseconds backendOffset,
                     gsl::not_null<std::shared_ptr<util::ILogger>> logger);
    // Stops as stop() does.
    ~BuildSessionPing();
    BuildSessionPing(const BuildSessionPing&) = delete;
    BuildSessionPing& operator=(const BuildSessionPing&) = delete;

    // Stops the event loop ("Ping sender stopped."), joins the thread and ends
    // the sender; no ping is sent afterwards. Only the first call acts; never throws.
    void stop() noexcept;

private:
    struct Running;
    std::unique_ptr<Running> running;
};

} // namespace zl::abap
