// Reads arbitrary text as a UTC time in each form the agent accepts (transport
// start times from the command line, SAP date and time fields). A time that reads
// must write in the ISO form and read back to the same instant.
#include "util/UtcTime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace std::chrono;
using namespace zl::abap::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view format : {"%FT%TZ", "%FT%T%Ez", "%Y%m%d%H%M%S"}) {
        const auto time = parseUtc(text, format);
        if (!time)
            continue;
        const year_month_day day{floor<days>(*time)};
        if (day.year() < year{1} || day.year() > year{9999})
            continue;
        if (parseUtc(utcIsoSeconds(*time), "%FT%TZ") != time)
            std::abort();
    }
    return 0;
}
