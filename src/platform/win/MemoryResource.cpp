/*
 * Decides whether memory is low, from /proc/meminfo narrowed by the cgroup files when their limit
 * is below the machine's memory. A query answers from two atomics while the last reading is fresh;
 * otherwise it takes the mutex, calls the source and stores the outcome, failures included.
 * Replacing the source resets that state, so the next query reads again.
 */
#include "MemoryResource.h"

#include "Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

namespace zl::platform {
namespace {

// Takes the first word of a one-value file. A file that cannot be read, the word "max" and text
// that stoull rejects all give nullopt, which the caller treats as no limit.
std::optional<std::uint64_t> readCgroupValue(const std::filesystem::path& path)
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

// The page cache the kernel may drop at once (memory.stat "inactive_file"); 0 when unknown.
std::uint64_t reclaimableFileCache(const std::filesystem::path& cgroupRoot)
{
    std::ifstream in(cgroupRoot / "memory.stat");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "inactive_file")
            return value;
    return 0;
}

// Held while source_ is replaced and also while it runs, so a source that calls setSource itself
// would lock this mutex twice.
std::mutex sourceMutex;

// Cached states besides 0 (not low) and 1 (low).
constexpr int kNeverRead = -1;
constexpr int kReadFailed = -2;

} // namespace

std::optional<MemoryFigures> readMeminfo()
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value = 0;
    std::optional<std::uint64_t> total, available;
    while (in >> key >> value) {
        // Consumes the rest of the line so that the next key starts on a new one; a line without a
        // unit just leaves this empty.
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
    // Cleared so that a value left by an earlier call is not taken for the cause of a failure
    // here.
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

std::optional<MemoryFigures> readMemoryFigures(const std::filesystem::path& cgroupRoot)
{
    const auto machine = readMeminfo();
    if (!machine)
        return std::nullopt;
    MemoryFigures figures = *machine;
    const auto limit = readCgroupValue(cgroupRoot / "memory.max");
    const auto usage = readCgroupValue(cgroupRoot / "memory.current");
    // Both files must give a number and the limit must be below MemTotal; otherwise the machine's
    // figures stand.
    if (limit && usage && *limit < figures.totalBytes) {
        figures.totalBytes = *limit;
        // The usage counts page cache the kernel reclaims before it runs out:
        // steady database writes would otherwise look like a full container.
        const std::uint64_t cache = std::min(reclaimableFileCache(cgroupRoot), *usage);
        // The cap on the cache keeps this from wrapping below zero. With a limit of 512 MiB, usage
        // of 300 and cache of 100, used is 200 and 312 is left.
        const std::uint64_t used = *usage - cache;
        const std::uint64_t left = used < *limit ? *limit - used : 0;
        // The machine can have less available than the cgroup would still allow, so the smaller
        // figure counts.
        figures.availableBytes = std::min(figures.availableBytes, left);
    }
    return figures;
}

std::uint64_t lowMemoryThreshold(std::uint64_t totalBytes)
{
    // The two terms meet at 8 GiB: below that the threshold shrinks with the machine, above it
    // stays at 64 MiB.
    return std::min<std::uint64_t>(64ull << 20, totalBytes / 128);
}

LowMemoryNotification& LowMemoryNotification::instance()
{
    static LowMemoryNotification notification;
    return notification;
}

namespace {
std::optional<MemoryFigures> readSystemFigures() { return readMemoryFigures(); }
} // namespace

LowMemoryNotification::LowMemoryNotification() : source_(readSystemFigures) {}

void LowMemoryNotification::setSource(Source source, std::chrono::milliseconds maxAge)
{
    std::lock_guard lock(sourceMutex);
    source_ = source ? std::move(source) : Source(readSystemFigures);
    maxAge_ = maxAge;
    // This state, not the zero time below, forces the next reading: a steady clock that started
    // recently could still be within maxAge_ of zero.
    state_.store(kNeverRead);
    readAtNs_.store(0);
}

std::optional<bool> LowMemoryNotification::query()
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const int state = state_.load(std::memory_order_relaxed);
    // The comparison is strict, so with a maxAge_ of 0 a reading is stale even within the same
    // nanosecond.
    if (state != kNeverRead &&
        now - readAtNs_.load(std::memory_order_relaxed) < std::chrono::nanoseconds(maxAge_).count())
        return state == kReadFailed ? std::nullopt : std::optional<bool>(state == 1);
    return refresh(now);
}

// The time comes from the caller, taken before the wait for the lock, so a slow reading counts as
// older than it is, not as fresher.
std::optional<bool> LowMemoryNotification::refresh(std::int64_t nowNs)
{
    std::lock_guard lock(sourceMutex);
    const auto figures = source_();
    readAtNs_.store(nowNs, std::memory_order_relaxed);
    if (!figures) {
        // A failed reading is kept as long as a good one: per-row callers must
        // not read /proc each time.
        state_.store(kReadFailed, std::memory_order_relaxed);
        return std::nullopt;
    }
    const bool low = figures->availableBytes < lowMemoryThreshold(figures->totalBytes);
    state_.store(low ? 1 : 0, std::memory_order_relaxed);
    return low;
}

} // namespace zl::platform
