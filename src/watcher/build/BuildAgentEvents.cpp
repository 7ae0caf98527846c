/*
 * Gives an agent instance its random id and builds the start and shutdown events that carry it.
 * Both builders take their ids from the same BuildAgent, so the backend can match the two events;
 * the caller supplies the time and then passes the result to the sending function, which repeats
 * the call and throws when no try succeeds.
 */
#include "BuildAgentEvents.h"

#include "http/AgentVersion.h"
#include "http/BackendCallFailure.h"
#include "http/BackendTypes.h"
#include "http/Client.h"

#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <random>

namespace zl::abap {

std::string newAgentId()
{
    std::random_device entropy;
    std::array<unsigned char, 16> bytes{};
    // Each draw fills four bytes, lowest first: 0x11223344 gives 44 33 22 11. Sixteen bytes take
    // four draws.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = entropy();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // Only the upper half of the byte is fixed: 0xAB becomes 0x4B, so the third group starts with
    // 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // Keeps six random bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 10
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

http::json::AgentEvents buildAgentStartedEvents(const http::BuildSessionParams& params, const BuildAgent& agent,
                                                std::int64_t timestampMs, http::json::MachineInfo machine)
{
    http::json::AgentInfo info;
    info.agentConfig = {params.appName, params.branchName, params.buildName, agent.customerId, std::nullopt};
    info.agentId = agent.agentId;
    info.agentType = http::json::AgentType::BuildScanner;
    info.agentVersion = std::string(http::agentVersion);
    info.buildSessionId = agent.buildSessionId;
    info.sendsPing = true;
    info.technology = "abap";
    return {agent.agentId,
            params.appName,
            agent.buildSessionId,
            {http::json::agentStartedEvent(std::move(info), std::move(machine), timestampMs)}};
}

http::json::AgentEvents buildAgentShutdownEvents(const http::BuildSessionParams& params, const BuildAgent& agent,
                                                 std::int64_t timestampMs)
{
    return {agent.agentId, params.appName, agent.buildSessionId, {http::json::buildSessionShutdownEvent(timestampMs)}};
}

void submitBuildAgentEvents(http::Client& client, std::uint64_t tries, const http::json::AgentEvents& events,
                            std::string_view operation)
{
    http::valueOrThrow(client.repeatCall(tries, kBuildCallFirstDelay, &http::Client::submitAgentEvents, events),
                       operation);
}

} // namespace zl::abap
