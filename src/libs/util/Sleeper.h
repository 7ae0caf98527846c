#pragma once
// The one seam through which library code reads the steady clock and waits:
// lock polling, retry pauses, the waits for a file to go. Production uses the
// real clock and sleep; tests hand in their own to record or skip the waits.
//
// A process can be told, through its environment, to hold one of its real
// stoppable pauses (the pauses between the tries of a call) until its stop is
// requested:
//
//   ZL_HOLD_STOPPABLE_PAUSE=<n>
//
// holds the n-th such pause (counted from 1 over the whole process). Tests use
// it to signal a program while it pauses, a moment that a busy machine would
// otherwise let pass between two looks. Unset, it costs one getenv per pause.
#include <chrono>
#include <concepts>
#include <functional>
#include <stop_token>
#include <utility>

namespace zl::abap::util {

inline constexpr const char* kHoldStoppablePauseVariable = "ZL_HOLD_STOPPABLE_PAUSE";

class Sleeper {
public:
    using Clock = std::chrono::steady_clock;
    using SleepFunction = std::function<void(std::chrono::milliseconds, const std::stop_token&)>;
    using NowFunction = std::function<Clock::time_point()>;

    // The real clock and a real sleep.
    Sleeper() = default;
    // `sleep` (anything callable with milliseconds) in place of the real sleep;
    // `now`, when given, in place of the clock.
    template <typename Sleep>
        requires std::invocable<Sleep&, std::chrono::milliseconds>
    Sleeper(Sleep sleep, NowFunction now = {})
        : sleep_([sleep = std::move(sleep)](std::chrono::milliseconds pause, const std::stop_token&) mutable {
              sleep(pause);
          }),
          now_(std::move(now))
    {
    }
    // A sleep that also sees the stop of a stop-aware pause (an empty token
    // for the others), and may wait for it itself.
    template <typename Sleep>
        requires std::invocable<Sleep&, std::chrono::milliseconds, const std::stop_token&>
    Sleeper(Sleep sleep, NowFunction now = {}) : sleep_(std::move(sleep)), now_(std::move(now))
    {
    }

    Clock::time_point now() const;
    void sleep(std::chrono::milliseconds pause) const;
    // Sleeps `pause` unless a stop is requested on `stop`, before or while it
    // sleeps: the real sleep wakes at the request, from whatever thread it comes.
    // False when the stop came (the rest of the pause is not slept). A sleep
    // handed in is called for the whole pause; a stop it requests counts.
    bool sleepUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop) const;

private:
    SleepFunction sleep_;
    NowFunction now_;
};

} // namespace zl::abap::util
