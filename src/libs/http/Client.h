#pragma once
// The typed client of the Zephlane backend: one operation per backend call,
// each returning the value or a ConnectionProblem, and repeatCall for the calls
// that must survive short outages. One user at a time; every concurrent user
// creates its own.
#include "http/BackendTypes.h"
#include "http/HttpExceptions.h"
#include "util/Sleeper.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}
namespace zl::abap::config {
struct G_Config;
}

namespace zl::abap::http {

class IClient;
struct BuildMap;
struct BuildMods;
namespace footprint {
struct Footprint;
}
namespace json {
struct AgentEvents;
}

struct ConnectionProblem {
    // Empty when no response arrived.
    std::optional<int> status;
    // The failure's text, or the body of an answer with an unexpected status.
    std::string message;

    bool operator==(const ConnectionProblem&) const = default;
};

// "HTTP <status> <body>" of an answer, else the failure's text: what a person reads.
std::string describeProblem(const ConnectionProblem& problem);

// How repeatCall pauses, how long the kept connection was idle (the sleeper's
// clock) and what time the build end reports; tests replace them.
struct ClientSeams {
    util::Sleeper sleeper;
    // The system clock when empty.
    std::function<std::chrono::system_clock::time_point()> now;
};

class Client {
public:
    // `host` is the backend host named in the token (it may carry a port).
    // Throws ProxyException, and the configuration's proxy errors.
    Client(const std::string& host, const std::string& token, const config::G_Config& config,
           gsl::not_null<std::shared_ptr<spdlog::logger>> logger, ClientSeams seams = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Once a stop is requested on `stop`, repeatCall ends its pause at once and
    // starts no further try; a request already sent ends by its own timeout.
    void setStopToken(std::stop_token stop) { stop_ = std::move(stop); }

    std::expected<std::string, ConnectionProblem> openBuildSession(const BuildSessionParams& params);
    // Without `failure` the build completed; with it, the build failed with that text.
    std::expected<void, ConnectionProblem> closeBuildSession(const BuildSessionParams& params,
                                                             const std::optional<std::string>& failure = {});
    std::expected<void, ConnectionProblem> createBuildMap(const BuildMap& map);
    std::expected<void, ConnectionProblem> createBuildMods(const BuildMods& mods);
    // `limit` is clamped to 1..50.
    std::expected<build::BuildResponse, ConnectionProblem> getLatestBuilds(std::string_view appName,
                                                                           std::string_view branchName, int limit);
    std::expected<TestExecutionResponse, ConnectionProblem> getTestExecutions(std::string_view labId);
    std::expected<void, ConnectionProblem> createFootprints(const footprint::Footprint& footprint,
                                                            std::string_view executionBuildSession,
                                                            std::string_view testStage,
                                                            std::string_view agentBuildSession);
    std::expected<clock::ClockSync, ConnectionProblem> getClockSync(
        std::chrono::sys_time<std::chrono::milliseconds> time);
    std::expected<void, ConnectionProblem> setReferenceBuild(std::string_view buildSessionId);
    std::expected<void, ConnectionProblem> submitAgentEvents(const json::AgentEvents& events);
    std::expected<AgentTokenValidation, ConnectionProblem> validateAgentToken();
    std::expected<void, ConnectionProblem> openTestExecution(const TestExecutionParams& params);
    std::expected<void, ConnectionProblem> closeTestExecution(const std::string& customerId, const std::string& labId,
                                                              const std::string& executionId);

    // Calls `operation` on this client up to `maxTries` times, pausing `delay`
    // before the second try and twice as long before each further one. Returns
    // the first value, or the last ConnectionProblem; exceptions end it at once.
    // A stop (setStopToken) ends it with the last problem, or with a problem
    // without status when it came before the first try. Throws
    // ConnectionException for 0 tries.
    template <class MemberFunction, class... Args>
    auto repeatCall(std::uint64_t maxTries, std::chrono::milliseconds delay, MemberFunction operation,
                    Args&&... args)
    {
        if (maxTries == 0)
            throwNoTries(std::source_location::current());
        using Result = decltype(std::invoke(operation, *this, args...));
        if (stop_.stop_requested())
            return Result(std::unexpect, notCalledAfterStop());
        for (std::uint64_t attempt = 1;; ++attempt) {
            auto result = std::invoke(operation, *this, args...);
            if (result)
                return result;
            if (attempt == maxTries) {
                logCallFailed();
                return result;
            }
            logRepeating(attempt + 1, maxTries);
            if (!seams_.sleeper.sleepUnlessStopped(delay, stop_)) {
                logNotRepeatedAfterStop();
                return result;
            }
            delay *= 2;
        }
    }

private:
    [[noreturn]] static void throwNoTries(std::source_location location);
    void logRepeating(std::uint64_t nextAttempt, std::uint64_t maxTries) const;
    void logCallFailed() const;
    ConnectionProblem notCalledAfterStop() const;
    void logNotRepeatedAfterStop() const;

    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<IClient> client;
    ClientSeams seams_;
    std::stop_token stop_;
};

} // namespace zl::abap::http
