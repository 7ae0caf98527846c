#pragma once
// One run's polling of the backend: the latest build of the pipeline's
// application on the agent's branch and the lab's open test execution, turned
// into events for the processing thread. The owner runs start() once and then
// poll() at a fixed rate.
#include "FootprintsEvents.h"
#include "util/Sleeper.h"
#include "util/ThreadSafeQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap::http {
class Client;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// The lab's open test execution, asked with `attempts` tries and a first pause of
// 1000 ms. Throws http::BackendCallFailure after the last try.
std::optional<http::TestExecution> fetchTestExecutionsWithRetry(std::string_view labId, http::Client& client,
                                                                std::uint64_t attempts);

struct TestExecutionPollerSettings {
    std::string appName;
    std::string labId;
    std::chrono::seconds interval{};
    // Without an open test execution for this long, the SCMON snapshot is refreshed.
    std::chrono::minutes idleRefreshPeriod{10};
    std::uint64_t attempts = 5;
};

class TestExecutionPoller {
public:
    // Measures the clocks and returns the agent clock minus the backend clock.
    using ClockSynchronization = std::function<std::chrono::nanoseconds()>;
    using SystemClock = std::function<std::chrono::system_clock::time_point()>;

    // `clock` gives the steady time of events and of the idle refresh; `systemNow`
    // the agent's system clock (the real one when empty).
    TestExecutionPoller(TestExecutionPollerSettings settings, http::Client& client,
                        util::ThreadSafeQueue<FootprintsEvent>& queue, const util::ILogger& logger,
                        ClockSynchronization synchronizeClock, util::Sleeper clock = {}, SystemClock systemNow = {});

    // Pushes the baseline event and starts the idle-refresh count.
    void start();
    // One poll for `branchName`. Throws the failures of the backend after all
    // tries, of the clock synchronisation and of an empty window.
    void poll(const std::string& branchName);

private:
    void onNoOpenExecution(const std::string& branchName);
    void onOpenExecution(http::TestExecution execution, const std::string& branchName);

    struct LastBuild {
        std::string bsid;
        std::string buildName;
        bool operator==(const LastBuild&) const = default;
    };

    TestExecutionPollerSettings settings;
    http::Client& client;
    util::ThreadSafeQueue<FootprintsEvent>& queue;
    const util::ILogger& logger;
    ClockSynchronization synchronizeClock;
    util::Sleeper clock;
    SystemClock systemNow;
    LastBuild lastBuild;
    std::chrono::steady_clock::time_point lastRefresh;
};

} // namespace zl::abap
