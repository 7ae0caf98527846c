#include "sapsim/SimClock.h"

#include <mutex>

namespace zl::platform::sapsim {

namespace {
std::mutex clockMutex;
SimClock& currentClock()
{
    static SimClock clock;
    return clock;
}
} // namespace

void setSimClock(SimClock clock)
{
    std::lock_guard lock(clockMutex);
    currentClock() = std::move(clock);
}

std::chrono::system_clock::time_point simNow()
{
    SimClock clock;
    {
        std::lock_guard lock(clockMutex);
        clock = currentClock();
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

} // namespace zl::platform::sapsim
