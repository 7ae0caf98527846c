#include "util/UtcTime.h"

#include <date/date.h>
#include <sstream>

namespace zl::abap::util {

using namespace std::chrono;

std::int64_t backendTimestampMs(system_clock::time_point agentNow, nanoseconds agentMinusBackend)
{
    const auto backendNow = time_point_cast<nanoseconds>(agentNow) - agentMinusBackend;
    return round<milliseconds>(backendNow.time_since_epoch()).count();
}

std::int64_t currentBackendTimestampMs(nanoseconds agentMinusBackend)
{
    return backendTimestampMs(system_clock::now(), agentMinusBackend);
}

namespace {

template <class Duration>
std::string formatFields(std::string_view format, sys_time<Duration> time)
{
    // date::format takes a NUL-terminated format.
    const std::string formatText(format);
    return date::format(formatText.c_str(), time);
}

} // namespace

std::string formatUtc(std::string_view format, sys_seconds time) { return formatFields(format, time); }

std::string formatUtc(std::string_view format, sys_time<milliseconds> time) { return formatFields(format, time); }

std::string formatUtc(std::string_view format, system_clock::time_point time) { return formatFields(format, time); }

std::string utcSapDateTime(sys_seconds time) { return formatUtc("%Y%m%d%H%M%S", time); }

std::string utcSapDate(system_clock::time_point time) { return formatUtc("%Y%m%d", floor<seconds>(time)); }

std::string utcSapTime(system_clock::time_point time) { return formatUtc("%H%M%S", floor<seconds>(time)); }

std::string utcIsoSeconds(sys_seconds time) { return formatUtc("%FT%TZ", time); }

std::string utcFileNameTime(system_clock::time_point time)
{
    return formatUtc("%FT%H-%M-%S", floor<milliseconds>(time));
}

std::string utcLogTime(system_clock::time_point time) { return formatUtc("%F %T", floor<milliseconds>(time)); }

// GCC 12 sees the date library's seconds field of a failed read as uninitialised;
// a failed read is reported through the stream and the field never used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<sys_seconds> parseUtc(std::string_view text, std::string_view format)
{
    std::istringstream in{std::string(text)};
    const std::string formatText(format);
    sys_seconds time{};
    in >> date::parse(formatText.c_str(), time);
    if (in.fail())
        return std::nullopt;
    return time;
}
#pragma GCC diagnostic pop

} // namespace zl::abap::util
