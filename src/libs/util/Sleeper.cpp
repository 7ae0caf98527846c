// The real clock and sleep, or the ones a test handed in.
#include "Sleeper.h"

#include <algorithm>
#include <thread>

namespace zl::abap::util {

Sleeper::Clock::time_point Sleeper::now() const { return now_ ? now_() : Clock::now(); }

void Sleeper::sleep(std::chrono::milliseconds pause) const
{
    if (sleep_)
        sleep_(pause);
    else
        std::this_thread::sleep_for(pause);
}

bool Sleeper::sleepUnlessAborted(std::chrono::milliseconds pause, const std::function<bool()>& aborted,
                                 std::chrono::milliseconds step) const
{
    step = std::max(step, std::chrono::milliseconds(1));
    for (auto left = pause; left > std::chrono::milliseconds::zero(); left -= std::min(step, left)) {
        if (aborted())
            return false;
        sleep(std::min(step, left));
    }
    return true;
}

} // namespace zl::abap::util
