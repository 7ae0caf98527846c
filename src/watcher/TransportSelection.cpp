#include "TransportSelection.h"

#include "util/AgentExceptions.h"
#include "util/UtcTime.h"

#include <boost/program_options/variables_map.hpp>
#include <fmt/format.h>

namespace zl::abap {

std::optional<std::chrono::sys_seconds> parseTimeWithFormat(std::string text, const char* format)
{
    return util::parseUtc(text, format);
}

TransportSelection parseTransportSelection(const boost::program_options::variables_map& values)
{
    if (values.contains("transport_datetime")) {
        const auto& text = values["transport_datetime"].as<std::string>();
        auto time = parseTimeWithFormat(text, "%FT%TZ");
        if (!time)
            time = parseTimeWithFormat(text, "%FT%T%Ez");
        if (!time)
            throw util::AgentException(
                fmt::format("Failed to parse the transport date and time. Input was: '{}'", text));
        return mods::detail::ImportStartTime{*time};
    }
    if (values.contains("transport_num"))
        return mods::detail::TransportNumber{values["transport_num"].as<std::string>()};
    return mods::detail::UseLatestCompletedBuild{};
}

} // namespace zl::abap
