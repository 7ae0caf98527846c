#pragma once
// The wall clock of the simulated systems (before each image's clock
// offset). Tests replace it to make system times predictable.
#include <chrono>
#include <functional>

namespace zl::platform::sapsim {

using SimClock = std::function<std::chrono::system_clock::time_point()>;
// An empty clock restores the real one.
void setSimClock(SimClock clock);
std::chrono::system_clock::time_point simNow();

} // namespace zl::platform::sapsim
