#pragma once
// The agent instance of one build session: its id, and the agent-started and
// agent-shutdown events that frame the session's uploads.
#include "http/AgentEvents.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zl::abap::http {
class Client;
struct BuildSessionParams;
} // namespace zl::abap::http

namespace zl::abap {

// The first pause between the tries of a build action's backend calls.
inline constexpr std::chrono::milliseconds kBuildCallFirstDelay{1000};

// A new random version-4 UUID: 36 characters, lower-case hexadecimal digits with dashes.
std::string newAgentId();

// The ids every event of the instance carries.
struct BuildAgent {
    std::string agentId;
    std::string buildSessionId;
    std::string customerId;
};

// 1001: agent type "BuildScanner", the agent version, no lab id, empty argv,
// sending pings, technology "abap", the session's names, and `machine`.
http::json::AgentEvents buildAgentStartedEvents(const http::BuildSessionParams& params, const BuildAgent& agent,
                                                std::int64_t timestampMs, http::json::MachineInfo machine);

// 1002 without data.
http::json::AgentEvents buildAgentShutdownEvents(const http::BuildSessionParams& params, const BuildAgent& agent,
                                                 std::int64_t timestampMs);

// Sends `events` with up to `tries` tries; the failure of the last one is thrown
// as http::BackendCallFailure naming `operation` ("announce the agent").
void submitBuildAgentEvents(http::Client& client, std::uint64_t tries, const http::json::AgentEvents& events,
                            std::string_view operation);

} // namespace zl::abap
