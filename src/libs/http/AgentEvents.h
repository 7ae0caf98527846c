#pragma once
// The agent-events document: agent started (1001), agent shutdown (1002) and ping
// (1003), posted to the backend one event per document. Written with the JSON
// library's to_json convention; every object's members come out sorted by key and
// an empty optional is left out, never written as null.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zl::abap::http {

// The ids of the running agent instance; an empty agentId means none is running.
struct AgentEventParams {
    std::string agentId;
    std::string appName;
    std::string buildSessionId;
    std::string labId;

    bool operator==(const AgentEventParams&) const = default;
};

} // namespace zl::abap::http

namespace zl::abap::http::json {

inline constexpr std::int32_t agentStartedEventType = 1001;
inline constexpr std::int32_t agentShutdownEventType = 1002;
inline constexpr std::int32_t pingEventType = 1003;

enum class AgentType : std::int32_t { BuildScanner = 0, TestListener = 1 };

// "BuildScanner", "TestListener", or "Unknown" for a value outside the enumeration.
std::string_view toStringView(AgentType type);

struct AgentConfig {
    std::string appName;
    std::string branch;
    std::string build;
    std::string customerId;
    std::optional<std::string> labId;

    bool operator==(const AgentConfig&) const = default;
};

// The full description of an agent instance (agent-started events).
struct AgentInfo {
    AgentConfig agentConfig;
    std::string agentId;
    AgentType agentType = AgentType::BuildScanner;
    std::string agentVersion;
    std::vector<std::string> argv;
    std::string buildSessionId;
    std::optional<std::string> labId;
    bool sendsPing = false;
    std::string technology;

    bool operator==(const AgentInfo&) const = default;
};

struct LabIdInfo {
    std::string labId;

    bool operator==(const LabIdInfo&) const = default;
};

struct EmptyAgentInfo {
    bool operator==(const EmptyAgentInfo&) const = default;
};

struct MachineInfo {
    std::string arch;
    std::optional<std::string> cpu;
    std::vector<std::string> ipAddress;
    std::string localDateTime;
    std::int64_t localDateTimeUnix_s = 0;
    std::string machineName;
    std::string os;
    std::string runtime;
    std::optional<std::string> totalMemory;

    bool operator==(const MachineInfo&) const = default;
};

struct AgentEventData {
    std::variant<AgentInfo, LabIdInfo, EmptyAgentInfo> agentInfo;
    std::optional<MachineInfo> machineInfo;

    bool operator==(const AgentEventData&) const = default;
};

struct AgentEvent {
    std::optional<AgentEventData> data;
    std::int32_t type = 0;
    // Milliseconds since the epoch on the backend's clock (util::backendTimestampMs).
    std::int64_t utcTimestamp_ms = 0;

    bool operator==(const AgentEvent&) const = default;
};

struct AgentEvents {
    std::string agentId;
    std::string appName;
    std::string buildSessionId;
    std::vector<AgentEvent> events;

    bool operator==(const AgentEvents&) const = default;
};

// The events each sender builds.
// 1001 with the instance's description and the machine it runs on.
AgentEvent agentStartedEvent(AgentInfo agent, MachineInfo machine, std::int64_t utcTimestampMs);
// 1002 of a build action at the end of its build session: no data.
AgentEvent buildSessionShutdownEvent(std::int64_t utcTimestampMs);
// 1002 of the footprints action when an agent instance ends: the lab id only.
AgentEvent footprintsShutdownEvent(std::string labId, std::int64_t utcTimestampMs);
// 1003: the lab id when the sender holds one (an empty text included), else empty agent info.
AgentEvent pingEvent(std::optional<std::string> labId, std::int64_t utcTimestampMs);

void to_json(nlohmann::json& j, const AgentConfig& config);
void to_json(nlohmann::json& j, const AgentInfo& info);
void to_json(nlohmann::json& j, const LabIdInfo& info);
void to_json(nlohmann::json& j, const EmptyAgentInfo& info);
void to_json(nlohmann::json& j, const MachineInfo& info);
void to_json(nlohmann::json& j, const AgentEventData& data);
void to_json(nlohmann::json& j, const AgentEvent& event);
void to_json(nlohmann::json& j, const AgentEvents& events);

// The request body: compact, non-ASCII text as UTF-8. Text that is not valid
// UTF-8 raises the JSON library's type_error.
std::string toJsonText(const AgentEvents& events);

} // namespace zl::abap::http::json
