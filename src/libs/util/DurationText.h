#pragma once
// Durations as "<days> day(s) and HH:MM:SS", the text of fmt's "{:%j day(s) and %T}",
// which the fmt of Debian 12 cannot format (no %j for durations).
#include <chrono>
#include <string>

namespace zl::abap::util {

// Whole days, then the rest as hours:minutes:seconds: 14 days give
// "14 day(s) and 00:00:00"; a negative duration is the positive text after "-".
std::string formatDaysAndTime(std::chrono::seconds duration);

} // namespace zl::abap::util
