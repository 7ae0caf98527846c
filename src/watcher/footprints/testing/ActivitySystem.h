#pragma once
// Test support: the simulated QAS system whose users run activity, with the
// system's clock stopped at noon of 1 March 2024 UTC, the table-data modules
// installed and a generated repository of 2000 objects (seed 11). The clock
// runs free again when the guard ends.
#include "sapsim/Generator.h"
#include "sapsim/SimClock.h"
#include "sapsim/TestLandscape.h"

#include <chrono>

namespace zl::abap::testing {

inline const std::chrono::sys_seconds kActivityNow =
    std::chrono::sys_days(std::chrono::year{2024} / std::chrono::March / 1) + std::chrono::hours(12);

class ActivitySystemClock {
public:
    ActivitySystemClock()
    {
        platform::sapsim::setSimClock([] { return std::chrono::system_clock::time_point(kActivityNow); });
    }
    ~ActivitySystemClock() { platform::sapsim::setSimClock({}); }
    ActivitySystemClock(const ActivitySystemClock&) = delete;
    ActivitySystemClock& operator=(const ActivitySystemClock&) = delete;
};

inline void prepareActivitySystem(platform::sapsim::TestLandscape& landscape)
{
    auto image = landscape.image();
    for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2"})
        image.setModule(module, true);
    platform::sapsim::generateRepository(image, {.tadirRows = 2000, .seed = 11});
}

} // namespace zl::abap::testing
