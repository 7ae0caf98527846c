/*
 * Builds the agent events and writes them as the JSON request body. The builder functions choose
 * the event type and which form of agent info the data holds, if there is data at all. toJsonText
 * then starts a conversion in which the JSON library finds the to_json overloads through the
 * namespace of their types, from the whole document down to the machine. Optional members are
 * added after the main assignment, because that assignment replaces the whole value.
 */
#include "http/AgentEvents.h"

#include "http/JsonText.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace zl::abap::http::json {

std::string_view toStringView(AgentType type)
{
    switch (type) {
    case AgentType::BuildScanner:
        return "BuildScanner";
    case AgentType::TestListener:
        return "TestListener";
    }
    // The switch has no default, so a compiler can warn about an enumerator without a text; other
    // values end up here.
    return "Unknown";
}

AgentEvent agentStartedEvent(AgentInfo agent, MachineInfo machine, std::int64_t utcTimestampMs)
{
    return {AgentEventData{std::move(agent), std::move(machine)}, agentStartedEventType, utcTimestampMs};
}

AgentEvent buildSessionShutdownEvent(std::int64_t utcTimestampMs)
{
    return {std::nullopt, agentShutdownEventType, utcTimestampMs};
}

AgentEvent footprintsShutdownEvent(std::string labId, std::int64_t utcTimestampMs)
{
    return {AgentEventData{LabIdInfo{std::move(labId)}, std::nullopt}, agentShutdownEventType, utcTimestampMs};
}

AgentEvent pingEvent(std::optional<std::string> labId, std::int64_t utcTimestampMs)
{
    // The variant starts out as AgentInfo, its first alternative, so both branches must assign;
    // otherwise a ping would carry a full description made of empty fields.
    AgentEventData data;
    if (labId)
        data.agentInfo = LabIdInfo{std::move(*labId)};
    else
        data.agentInfo = EmptyAgentInfo{};
    return {std::move(data), pingEventType, utcTimestampMs};
}

void to_json(nlohmann::json& j, const AgentConfig& config)
{
    j = {{"appName", config.appName},
         {"branch", config.branch},
         {"build", config.build},
         {"customerId", config.customerId}};
    setIfPresent(j, "labId", config.labId);
}

void to_json(nlohmann::json& j, const AgentInfo& info)
{
    j = {{"agentConfig", info.agentConfig},
         {"agentId", info.agentId},
         {"agentType", toStringView(info.agentType)},
         {"agentVersion", info.agentVersion},
         {"argv", info.argv},
         {"buildSessionId", info.buildSessionId},
         {"sendsPing", info.sendsPing},
         {"technology", info.technology}};
    setIfPresent(j, "labId", info.labId);
}

// The inner braces are a key and value pair, which makes the result an object; with one pair of
// braces it would be a two-element array.
void to_json(nlohmann::json& j, const LabIdInfo& info) { j = {{"labId", info.labId}}; }

// Without the assignment the value would stay null and be written as such instead of {}.
void to_json(nlohmann::json& j, const EmptyAgentInfo&) { j = nlohmann::json::object(); }

void to_json(nlohmann::json& j, const MachineInfo& info)
{
    j = {{"arch", info.arch},
         {"ipAddress", info.ipAddress},
         {"localDateTime", info.localDateTime},
         {"localDateTimeUnix_s", info.localDateTimeUnix_s},
         {"machineName", info.machineName},
         {"os", info.os},
         {"runtime", info.runtime}};
    setIfPresent(j, "cpu", info.cpu);
    setIfPresent(j, "totalMemory", info.totalMemory);
}

void to_json(nlohmann::json& j, const AgentEventData& data)
{
    j = nlohmann::json::object();
    std::visit([&j](const auto& agentInfo) { j["agentInfo"] = agentInfo; }, data.agentInfo);
    setIfPresent(j, "machineInfo", data.machineInfo);
}

void to_json(nlohmann::json& j, const AgentEvent& event)
{
    j = {{"type", event.type}, {"utcTimestamp_ms", event.utcTimestamp_ms}};
    setIfPresent(j, "data", event.data);
}

void to_json(nlohmann::json& j, const AgentEvents& events)
{
    j = {{"agentId", events.agentId},
         {"appName", events.appName},
         {"buildSessionId", events.buildSessionId},
         {"events", events.events}};
}

std::string toJsonText(const AgentEvents& events) { return compactText(events); }

} // namespace zl::abap::http::json
