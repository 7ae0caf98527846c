/*
 * Splits a count of seconds into sign, whole days and clock time by unsigned division, so the
 * leading minus alone carries the sign.
 */
#include "DurationText.h"

#include <fmt/format.h>

namespace zl::abap::util {

std::string formatDaysAndTime(std::chrono::seconds duration)
{
    using namespace std::chrono;
    const bool negative = duration < seconds::zero();
    // Magnitude as unsigned, so that seconds::min() has one as well.
    const auto total = negative ? 0ULL - static_cast<unsigned long long>(duration.count())
                                : static_cast<unsigned long long>(duration.count());
    const unsigned long long secondsPerDay = 86400;
    const auto rest = total % secondsPerDay;
    // 90061 seconds give 1 day and a rest of 3661, printed as 01:01:01.
    return fmt::format("{}{} day(s) and {:02}:{:02}:{:02}", negative ? "-" : "", total / secondsPerDay, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

} // namespace zl::abap::util
