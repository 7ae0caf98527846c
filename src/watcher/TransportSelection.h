#pragma once
// Which transports "BUILD_MODS" reports, as its command line chooses them.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace boost::program_options {
class variables_map;
}

namespace zl::abap::mods::detail {

// Neither transport option given: start after the newest completed backend build.
struct UseLatestCompletedBuild {
    bool operator==(const UseLatestCompletedBuild&) const = default;
};

// "transport_datetime": transports imported since this time (UTC).
struct ImportStartTime {
    std::chrono::sys_seconds time;
    bool operator==(const ImportStartTime&) const = default;
};

// "transport_num": the last import of this one transport request.
struct TransportNumber {
    std::string number;
    bool operator==(const TransportNumber&) const = default;
};

using TransportSelection = std::variant<UseLatestCompletedBuild, ImportStartTime, TransportNumber>;

} // namespace zl::abap::mods::detail

namespace zl::abap {

using mods::detail::TransportSelection;

// "transport_datetime" (read as "%FT%TZ", else "%FT%T%Ez") wins over
// "transport_num". An empty value of either is a command-line error
// (boost::program_options::validation_error); an unreadable date and time throws
// AgentException "Failed to parse the transport date and time. Input was: '...'".
TransportSelection parseTransportSelection(const boost::program_options::variables_map& values);

// `text` read with the chrono parse `format` into whole seconds of UTC (a numeric
// offset is subtracted); empty when it does not match. Characters after the
// matched format are not examined.
std::optional<std::chrono::sys_seconds> parseTimeWithFormat(std::string text, const char* format);

} // namespace zl::abap
