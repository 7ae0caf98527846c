/*
 * Measures a run on the steady clock, which changes to the system time do not affect. The
 * constructor keeps the start and a callback, and the destructor passes the elapsed time to that
 * callback.
 */
#include "RunTimer.h"

#include <cstdio>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <utility>

namespace zl::abap::util {

std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::string totalTimeText(std::chrono::milliseconds elapsed) { return fmt::format("Total time: {:%T}", elapsed); }

ScopedRunTimer::ScopedRunTimer()
    : ScopedRunTimer([](std::chrono::milliseconds elapsed) {
          fmt::print(stdout, "{}\n", totalTimeText(elapsed));
          // Without the flush, output to a pipe or file would stay in the buffer for now.
          std::fflush(stdout);
      })
{
}

ScopedRunTimer::ScopedRunTimer(Report report) : start_(std::chrono::steady_clock::now()), report_(std::move(report)) {}

ScopedRunTimer::~ScopedRunTimer()
{
    // Empty after dismiss(), or when an empty callback was passed in.
    if (!report_)
        return;
    // A destructor is noexcept by default, so an escaping exception would end the program.
    try {
        report_(elapsedMilliseconds());
    } catch (...) {
        // Nothing left to tell it to at the end of a run.
    }
}

std::chrono::milliseconds ScopedRunTimer::elapsedMilliseconds() const
{
    return elapsedSince(start_);
}

} // namespace zl::abap::util
