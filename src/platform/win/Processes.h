#pragma once
// Stand-ins for the process snapshot and the process memory counters:
// processes come from /proc, their names and memory from /proc/<pid>/status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace zl::platform {

struct ProcessEntry {
    pid_t pid = 0;
    // The program name the kernel keeps for the process (at most 15 bytes).
    std::string name;
};

// Empty when /proc cannot be listed.
std::optional<std::vector<ProcessEntry>> listProcesses();

struct ProcessMemoryCounters {
    std::uint64_t workingSetBytes = 0;     // resident set
    std::uint64_t peakWorkingSetBytes = 0; // peak resident set
};

// Empty when the process is gone or its counters cannot be read.
std::optional<ProcessMemoryCounters> readProcessMemory(pid_t pid);

} // namespace zl::platform
