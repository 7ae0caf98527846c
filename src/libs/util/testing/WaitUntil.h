#pragma once
// Test support: waits for a state that lasts once reached (a request recorded,
// a pause held, a line logged), never for a moment that may pass unseen.
#include <chrono>
#include <thread>

namespace zl::abap::testing {

// Looks at `reached` every `every` until it holds; false once `limit` has passed
// without it (a guard against a state that never comes, not a timing of it).
template <class Reached>
bool waitUntil(Reached reached, std::chrono::milliseconds limit = std::chrono::minutes(1),
               std::chrono::milliseconds every = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace zl::abap::testing
