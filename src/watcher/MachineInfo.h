#pragma once
// The machine information of the agent-started event. On Linux "os" is "Linux"
// and "machineName" the host name up to its first dot.
#include "http/AgentEvents.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace date {
class time_zone;
}

namespace zl::abap {

// Every field from one reading of the system clock, in the machine's time zone.
http::json::MachineInfo collectMachineInfo();

// "x86", "ARM", "x86_64", "ARM64" or "Unknown" for a kernel machine name (uname -m).
std::string architectureName(std::string_view machine);

// The processor's brand text from the extended CPUID leaves, "Unknown" without them.
std::string processorBrand();

// The zone named by TZ (with or without its leading ':') when the database knows it,
// else the system's zone (/etc/localtime), else UTC. Throws the date library's
// error only when the database has no UTC either.
const date::time_zone& machineTimeZone();

// "<local date>T<local time, seconds with seven decimals><+hhmm> <zone name>".
std::string localDateTimeText(std::chrono::system_clock::time_point time, const date::time_zone& zone);

// Whole seconds since 1970-01-01 UTC, to the nearest, a tie to the even second.
std::int64_t roundedUnixSeconds(std::chrono::system_clock::time_point time);

// "DLL: <path>\nVersion: <version>\n\n" per library, or "No CRT runtime DLL loaded".
std::string runtimeText(const std::vector<std::pair<std::string, std::string>>& runtimes);

} // namespace zl::abap
