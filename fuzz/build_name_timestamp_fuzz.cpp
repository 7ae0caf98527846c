// Reads arbitrary bytes as the name of a completed build the backend listed and
// takes the start time from it. A time that was found must be one that some name
// of our own form carries: reading it back from that name gives it again.
#include "util/UtcTime.h"
#include "buildmods/TransportStartResolution.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto time = zl::abap::extractBuildNameTimestamp(name);
    if (!time)
        return 0;
    if (name.size() > zl::abap::kMaxTimedBuildNameLength)
        std::abort();
    const auto again = zl::abap::extractBuildNameTimestamp("T|" + zl::abap::util::formatUtc("%FT%TZ", *time));
    if (again != time)
        std::abort();
    return 0;
}
