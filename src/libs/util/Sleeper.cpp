// The real clock and sleep, or the ones a test handed in.
#include "Sleeper.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zl::abap::util {

namespace {

std::atomic<unsigned long> stoppablePauses{0};

// Whether the environment holds this real stoppable pause until its stop.
bool heldByEnvironment()
{
    const char* text = std::getenv(kHoldStoppablePauseVariable);
    if (text == nullptr)
        return false;
    unsigned long held = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, held);
    if (error != std::errc() || last != end || held == 0)
        return false;
    return stoppablePauses.fetch_add(1) + 1 == held;
}

} // namespace

Sleeper::Clock::time_point Sleeper::now() const { return now_ ? now_() : Clock::now(); }

void Sleeper::sleep(std::chrono::milliseconds pause) const
{
    if (sleep_)
        sleep_(pause, std::stop_token());
    else
        std::this_thread::sleep_for(pause);
}

bool Sleeper::sleepUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop) const
{
    if (stop.stop_requested())
        return false;
    if (sleep_) {
        sleep_(pause, stop);
        return !stop.stop_requested();
    }
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(pause);
        return true;
    }
    // Nothing ever notifies: only the stop request or the time ends the wait.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    if (heldByEnvironment())
        woken.wait(lock, stop, [] { return false; });
    else
        woken.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

} // namespace zl::abap::util
