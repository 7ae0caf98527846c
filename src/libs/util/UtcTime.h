#pragma once
// Times the agent sends to SAP or the backend, puts into file names or compares.
// Every text here holds the UTC calendar fields of the time point itself, whatever
// the machine's time zone: fmt formats a system_clock time point in local time and
// drops its fraction, so such times never go through fmt.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap::util {

// Milliseconds since 1970-01-01 00:00 UTC on the backend's clock: `agentNow` minus
// `agentMinusBackend` (the offset of the last clock synchronisation), rounded to
// the nearest millisecond, a tie to the even millisecond. The agent-event timestamp.
std::int64_t backendTimestampMs(std::chrono::system_clock::time_point agentNow,
                                std::chrono::nanoseconds agentMinusBackend);

// backendTimestampMs of system_clock::now().
std::int64_t currentBackendTimestampMs(std::chrono::nanoseconds agentMinusBackend);

// `agentNow` minus `agentMinusBackend` rounded to the nearest microsecond, a tie
// to the even microsecond: the time in a build session's name.
std::chrono::sys_time<std::chrono::microseconds> backendTimeUs(std::chrono::system_clock::time_point agentNow,
                                                               std::chrono::nanoseconds agentMinusBackend);

// `format` (strftime-style conversions of the date library: %F, %T, %Y, %m, %d, %H,
// %M, %S, ...) applied to the UTC fields of `time`. %S and %T carry as many decimals
// as the time point's precision: none for seconds, three for milliseconds, nine for
// a system_clock time point. %z gives "+0000", %Z "UTC". Days are floored, so a time
// before 1970 falls into its own day. Cast to the precision the text needs first.
std::string formatUtc(std::string_view format, std::chrono::sys_seconds time);
std::string formatUtc(std::string_view format, std::chrono::sys_time<std::chrono::milliseconds> time);
std::string formatUtc(std::string_view format, std::chrono::sys_time<std::chrono::microseconds> time);
std::string formatUtc(std::string_view format, std::chrono::system_clock::time_point time);

// "YYYYMMDDhhmmss", SAP's date and time in one text (the transport reader's start).
std::string utcSapDateTime(std::chrono::sys_seconds time);

// "YYYYMMDD" of the UTC day that holds `time` (SAP date; the SCMON snapshot date).
std::string utcSapDate(std::chrono::system_clock::time_point time);

// "hhmmss" of `time` truncated down to whole seconds (SAP time).
std::string utcSapTime(std::chrono::system_clock::time_point time);

// "YYYY-MM-DDThh:mm:ssZ" of `time` in whole seconds (ISO 8601; build-session names).
std::string utcIsoSeconds(std::chrono::sys_seconds time);

// "YYYY-MM-DDThh-mm-ss.mmm" of `time` truncated down to milliseconds: a time
// without colons for file names (the main log's file).
std::string utcFileNameTime(std::chrono::system_clock::time_point time);

// "YYYY-MM-DD hh:mm:ss.mmm" of `time` truncated down to milliseconds (log texts).
std::string utcLogTime(std::chrono::system_clock::time_point time);

// Reads the start of `text` with `format` as UTC fields into whole seconds.
// Conversions: %Y (an optional sign and 1-4 digits), %m, %d, %H, %M, %S (1-2 digits
// each), %F (%Y-%m-%d), %T (%H:%M:%S), %z ([+|-]hh[mm]), %Ez ([+|-]h[h][:mm]) and
// %%; any other character must match itself. A read offset is subtracted, so
// "10:00:00+01:00" is 09:00:00 UTC; missing fields are those of 1970-01-01 00:00:00.
// Empty when the text does not match (a fraction of a second does not match %S or
// %T), names no valid date or time (a leap second included), or the format holds
// another conversion; characters after the matched format are not examined.
std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text, std::string_view format);

} // namespace zl::abap::util
