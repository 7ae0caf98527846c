#pragma once
// Test support: a Sleeper for the pauses between the tries of a call that
// holds one chosen pause until its stop comes. The pauses before it pass at
// once; the chosen one is a real pause that wakes at its stop as production's
// does, and lasts far longer than a test waits (a caller that misses the stop
// then tries again, and the test fails instead of hanging). A test waits until
// it began and then stops the caller: the stop always meets the pause, however
// busy the machine.
#include "util/Sleeper.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zl::abap::testing {

class HeldPause {
public:
    // Holds the `held`-th pause (counted from 1).
    explicit HeldPause(std::size_t held) : state_(std::make_shared<State>()) { state_->held = held; }

    util::Sleeper sleeper() const
    {
        return util::Sleeper([state = state_](std::chrono::milliseconds pause, const std::stop_token& stop) {
            bool holds = false;
            {
                std::lock_guard lock(state->mutex);
                state->pauses.push_back(pause);
                holds = state->pauses.size() == state->held;
            }
            if (!holds)
                return;
            state->began.notify_all();
            util::Sleeper().sleepUnlessStopped(std::chrono::minutes(5), stop);
        });
    }

    // True once the held pause began; false after `limit` (a guard against a
    // caller that never gets there, not a timing of it).
    bool waitUntilHeld(std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        std::unique_lock lock(state_->mutex);
        return state_->began.wait_for(lock, limit, [this] { return state_->pauses.size() >= state_->held; });
    }

    // The pauses asked for so far, in order.
    std::vector<std::chrono::milliseconds> pauses() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->pauses;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable began;
        std::size_t held = 0;
        std::vector<std::chrono::milliseconds> pauses;
    };
    std::shared_ptr<State> state_;
};

} // namespace zl::abap::testing
