#include "MemoryResource.h"

#include "Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

namespace zl::platform {
namespace {

std::optional<std::uint64_t> readCgroupValue(const char* path)
{
    std::ifstream in(path);
    std::string value;
    if (!(in >> value) || value == "max")
        return std::nullopt;
    try {
        return std::stoull(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::mutex sourceMutex;

} // namespace

std::optional<MemoryFigures> readMeminfo()
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value = 0;
    std::optional<std::uint64_t> total, available;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:")
            total = value * 1024;
        else if (key == "MemAvailable:")
            available = value * 1024;
    }
    if (!total || !available)
        return std::nullopt;
    return MemoryFigures{*total, *available};
}

std::optional<std::uint64_t> physicalMemoryBytes()
{
    errno = 0;
    const auto figures = readMeminfo();
    if (!figures) {
        if (errno != 0)
            setLastErrorFromErrno(errno);
        else
            SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return figures->totalBytes;
}

std::optional<MemoryFigures> readMemoryFigures()
{
    const auto machine = readMeminfo();
    if (!machine)
        return std::nullopt;
    MemoryFigures figures = *machine;
    const auto limit = readCgroupValue("/sys/fs/cgroup/memory.max");
    const auto usage = readCgroupValue("/sys/fs/cgroup/memory.current");
    if (limit && usage && *limit < figures.totalBytes) {
        figures.totalBytes = *limit;
        const std::uint64_t left = *usage < *limit ? *limit - *usage : 0;
        figures.availableBytes = std::min(figures.availableBytes, left);
    }
    return figures;
}

std::uint64_t lowMemoryThreshold(std::uint64_t totalBytes)
{
    return std::min<std::uint64_t>(64ull << 20, totalBytes / 128);
}

LowMemoryNotification& LowMemoryNotification::instance()
{
    static LowMemoryNotification notification;
    return notification;
}

LowMemoryNotification::LowMemoryNotification() : source_(readMemoryFigures) {}

void LowMemoryNotification::setSource(Source source, std::chrono::milliseconds maxAge)
{
    std::lock_guard lock(sourceMutex);
    source_ = source ? std::move(source) : Source(readMemoryFigures);
    maxAge_ = maxAge;
    state_.store(-1);
    readAtNs_.store(0);
}

std::optional<bool> LowMemoryNotification::query()
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const int state = state_.load(std::memory_order_relaxed);
    if (state >= 0 && now - readAtNs_.load(std::memory_order_relaxed) <
                          std::chrono::nanoseconds(maxAge_).count())
        return state == 1;
    return refresh(now);
}

std::optional<bool> LowMemoryNotification::refresh(std::int64_t nowNs)
{
    std::lock_guard lock(sourceMutex);
    const auto figures = source_();
    readAtNs_.store(nowNs, std::memory_order_relaxed);
    if (!figures) {
        state_.store(-1, std::memory_order_relaxed);
        return std::nullopt;
    }
    const bool low = figures->availableBytes < lowMemoryThreshold(figures->totalBytes);
    state_.store(low ? 1 : 0, std::memory_order_relaxed);
    return low;
}

} // namespace zl::platform
