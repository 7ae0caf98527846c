#pragma once
// Stand-in for the Windows low-memory resource notification: the system is
// "low" when available memory drops below min(64 MiB, physical / 128), the
// level at which Windows signals it. A cgroup v2 limit counts as the machine's
// memory when one applies.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zl::platform {

struct MemoryFigures {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};

// The machine's figures from /proc/meminfo.
std::optional<MemoryFigures> readMeminfo();
// Installed physical memory (MemTotal), whatever limit applies to the process;
// empty with the last error set when it cannot be read.
std::optional<std::uint64_t> physicalMemoryBytes();
// The machine's figures, narrowed to the cgroup v2 limit under `cgroupRoot`
// when one applies; in the cgroup, reclaimable file cache counts as available.
std::optional<MemoryFigures> readMemoryFigures(const std::filesystem::path& cgroupRoot = "/sys/fs/cgroup");

std::uint64_t lowMemoryThreshold(std::uint64_t totalBytes);

class LowMemoryNotification {
public:
    using Source = std::function<std::optional<MemoryFigures>()>;

    // The process-wide notification, created on first use.
    static LowMemoryNotification& instance();

    // Whether the low-memory state is signalled; nullopt when the query fails.
    // Served from a cached reading that is at most `maxAge` old, so per-row
    // callers cost a clock read.
    std::optional<bool> query();

    // For tests: replace the figures' source (nullptr restores /proc) and the cache age.
    void setSource(Source source, std::chrono::milliseconds maxAge = std::chrono::milliseconds(250));

private:
    LowMemoryNotification();
    std::optional<bool> refresh(std::int64_t nowNs);

    Source source_;
    std::chrono::milliseconds maxAge_{250};
    // Cached state: -1 never read, -2 reading failed, 0 not low, 1 low; and when it was read.
    std::atomic<int> state_{-1};
    std::atomic<std::int64_t> readAtNs_{0};
};

} // namespace zl::platform
