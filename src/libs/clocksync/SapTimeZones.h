#pragma once
// The SAP system's time zone: SAP zone codes (TTZCU's TZONESYS) and IANA names
// resolved to a zone of the date library's database, or to a fixed offset where
// no IANA zone stands behind a code; and SAP local times converted to UTC.
#include <array>
#include <chrono>
#include <cstdint>
#include <date/tz.h>
#include <gsl/pointers>
#include <memory>
#include <string_view>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::http {

struct TimeZoneInfo {
    // Null for an offset-only zone.
    const date::time_zone* zone = nullptr;
    // The UTC offset when `zone` is null; 0 otherwise.
    std::chrono::seconds fixedOffset{0};
};

struct SapTimeZone {
    std::string_view code;
    // Empty where the code has no IANA zone.
    std::string_view ianaName;
    // Standard offset from UTC in seconds.
    std::int64_t offset = 0;
};

// Searched in this order; codes are unique.
extern const std::array<SapTimeZone, 136> sapTimeZones;

// An SAP zone code (compared upper-cased) through the code table, else an IANA
// name of the zone database. A code is looked up before the database: codes such
// as "EST" are also fixed-offset IANA names that ignore daylight saving time.
// Throws ClockSyncException "Unknown timezone name or code: '<name>'".
TimeZoneInfo getTimeZoneInfo(std::string_view name, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// `local` (SAP local time) in UTC. A time in the autumn overlap is the earlier
// instant; a time in a spring gap throws date::nonexistent_local_time.
std::chrono::sys_seconds toUtc(const TimeZoneInfo& zone, date::local_seconds local);

// As toUtc, but a time in the overlap is the candidate nearest `estimate`.
std::chrono::sys_seconds toUtcNearest(const TimeZoneInfo& zone, date::local_seconds local,
                                      std::chrono::system_clock::time_point estimate);

} // namespace zl::abap::http
