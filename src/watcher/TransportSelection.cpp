/*
 * Turns the stored command-line values into one of three selections. The date and time is looked
 * at first, and if it cannot be read the call throws instead of falling back to a transport number
 * given beside it. With neither option present, the latest completed build is chosen.
 */
#include "TransportSelection.h"

#include "util/AgentExceptions.h"
#include "util/UtcTime.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/variables_map.hpp>
#include <fmt/format.h>

namespace zl::abap {

std::optional<std::chrono::sys_seconds> parseTimeWithFormat(std::string text, const char* format)
{
    return util::parseUtc(text, format);
}

namespace {

// An empty value is a command-line error: an empty transport number would ask
// SAP for every transport ever imported.
const std::string& nonEmptyValue(const boost::program_options::variables_map& values, const std::string& option)
{
    // Callers test contains first, as as<std::string>() throws for an option that has no value.
    const auto& text = values[option].as<std::string>();
    if (text.empty()) {
        boost::program_options::validation_error error(
            boost::program_options::validation_error::invalid_option_value, option, text);
        throw error;
    }
    return text;
}

} // namespace

TransportSelection parseTransportSelection(const boost::program_options::variables_map& values)
{
    if (values.contains("transport_datetime")) {
        const auto& text = nonEmptyValue(values, "transport_datetime");
        // "2024-05-01T12:00:00+02:00" fails here for want of the Z and is read by the second
        // format as 10:00 UTC.
        auto time = parseTimeWithFormat(text, "%FT%TZ");
        if (!time)
            time = parseTimeWithFormat(text, "%FT%T%Ez");
        if (!time)
            throw util::AgentException(
                fmt::format("Failed to parse the transport date and time. Input was: '{}'", text));
        return mods::detail::ImportStartTime{*time};
    }
    if (values.contains("transport_num"))
        return mods::detail::TransportNumber{nonEmptyValue(values, "transport_num")};
    return mods::detail::UseLatestCompletedBuild{};
}

} // namespace zl::abap
