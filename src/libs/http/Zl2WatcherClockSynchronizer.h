#pragma once
// The offset of the agent's clock against the backend's clock, from one request
// to the backend's clock endpoint.
#include <chrono>
#include <functional>
#include <gsl/pointers>
#include <memory>

namespace zl::abap::config {
struct G_Config;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::http {

class Client;

// The agent's system clock; tests hand in their own.
using SystemClockFunction = std::function<std::chrono::system_clock::time_point()>;

class Zl2WatcherClockSync {
public:
    // Measures at once, so a constructed object holds a measured offset.
    // Throws ClockSyncException for a null client, and what synchronize throws.
    Zl2WatcherClockSync(std::unique_ptr<Client> client, gsl::not_null<const config::G_Config*> config,
                        gsl::not_null<std::shared_ptr<util::ILogger>> logger, SystemClockFunction now = {});
    ~Zl2WatcherClockSync();
    Zl2WatcherClockSync(const Zl2WatcherClockSync&) = delete;
    Zl2WatcherClockSync& operator=(const Zl2WatcherClockSync&) = delete;

    // One exchange, retried as [zephlane] "clientattempts" says (5 when unset).
    // When every try fails, BackendCallFailure (a
    // std::bad_expected_access<ConnectionProblem>) is thrown and the offset
    // keeps its value.
    void synchronize();

    // Agent clock minus backend clock: the agent's time at the middle of the
    // exchange minus the backend's time.
    std::chrono::nanoseconds getOffset() const { return offset; }

private:
    gsl::not_null<const config::G_Config*> config;
    gsl::not_null<std::shared_ptr<util::ILogger>> logger;
    std::unique_ptr<Client> client;
    std::chrono::nanoseconds offset{0};
    SystemClockFunction now;
};

// The agent clock's time when `now` is empty.
std::chrono::system_clock::time_point agentClockNow(const SystemClockFunction& now);

} // namespace zl::abap::http
