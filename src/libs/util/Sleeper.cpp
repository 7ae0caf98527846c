// The real clock and sleep, or the ones a test handed in.
#include "Sleeper.h"

#include <condition_variable>
#include <mutex>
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

bool Sleeper::sleepUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop) const
{
    if (stop.stop_requested())
        return false;
    if (sleep_ || !stop.stop_possible()) {
        sleep(pause);
        return !stop.stop_requested();
    }
    // Nothing ever notifies: only the stop request or the time ends the wait.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

} // namespace zl::abap::util
