#pragma once
// Activity of the simulated system's users, so that SCMON and STAD grow while
// an agent watches: `generateActivity` queues dialog steps over the image's
// repository (reports, transactions, function modules, OData services) in the
// store tables ZSIM_ACT_STEPS and ZSIM_ACT_CALLS; SCMON_COLLECT publishes the
// queued steps into SCMON_VDATA and SWNC_COLLECTOR_STARTER into the STAD
// stores, each step stamped once, on its first publication, relative to the
// system's clock in UTC. A step leaves the queue when both have published it.
#include "sapsim/SystemImage.h"

#include <chrono>
#include <cstdint>

namespace zl::platform::sapsim {

struct ActivityOptions {
    std::int64_t steps = 0;
    std::uint32_t seed = 1;
    // A step started up to this many seconds before its first publication.
    int maxAgeSeconds = 50;
    // ... and at least this many (at most maxAgeSeconds).
    int minAgeSeconds = 0;
};

constexpr std::int64_t kMaxActivitySteps = 1'000'000;

// Queues the steps in one transaction and defines SCMON_VDATA, the STAD stores
// and the queue tables where they are missing. Throws std::invalid_argument
// for a size out of range or an image without a repository to run.
void generateActivity(SystemImage& image, const ActivityOptions& options);

// The system's clock in UTC: the simulated wall clock plus the image's clock offset.
std::chrono::sys_seconds systemUtcNow(const SystemAttributes& system);

// Publish the queued steps not yet published by that collector; the number of
// steps published. Nothing without a queue.
std::int64_t publishScmonActivity(SystemImage& image, std::chrono::sys_seconds now);
std::int64_t publishStadActivity(SystemImage& image, const SystemAttributes& system, std::chrono::sys_seconds now);

} // namespace zl::platform::sapsim
