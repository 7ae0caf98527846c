#pragma once
// The run time of a program, reported once when main's scope ends, on every
// way out, exceptions included.
#include <chrono>
#include <functional>
#include <string>

namespace zl::abap::util {

// From `start` until now on the steady clock, in whole milliseconds.
std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start);

// "Total time: 01:02:03.456": hours wrap at 24.
std::string totalTimeText(std::chrono::milliseconds elapsed);

class ScopedRunTimer {
public:
    using Report = std::function<void(std::chrono::milliseconds elapsed)>;

    // Starts now on the steady clock. The default report prints totalTimeText and a
    // line end on standard output.
    ScopedRunTimer();
    explicit ScopedRunTimer(Report report);
    ScopedRunTimer(const ScopedRunTimer&) = delete;
    ScopedRunTimer& operator=(const ScopedRunTimer&) = delete;
    // Reports unless dismissed; a failing report is swallowed.
    ~ScopedRunTimer();

    // For the ways out that must not report (a command-line error).
    void dismiss() noexcept { report_ = nullptr; }

    // From the start until now, in whole milliseconds.
    std::chrono::milliseconds elapsedMilliseconds() const;

private:
    std::chrono::steady_clock::time_point start_;
    Report report_;
};

} // namespace zl::abap::util
