/*
 * Turns a zone name into a TimeZoneInfo and uses that to convert SAP local times to UTC. A name is
 * looked up first in a fixed code table, then in the date library's zone database; the result
 * carries either a database zone with its daylight saving rules or a plain offset, and a null zone
 * pointer tells the two apart. Both conversions branch on that pointer. They differ only in the
 * hour that occurs twice in autumn, where one takes the earlier instant and the other the one
 * closest to an estimate.
 */
#include "clocksync/SapTimeZones.h"

#include "http/ClockSyncException.h"
#include "util/ILogger.h"

#include <algorithm>
#include <cctype>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stdexcept>
#include <string>

namespace zl::abap::http {

// Codes stand in upper case because the lookup upper-cases its input. The offset counts only when
// no database zone is found, and it can't be worked out from the digits of a code: UTC+53 is 19800
// s, five and a half hours, while UTC+10 is 36000 s, ten hours. The array size is repeated in the
// header and must grow with the rows; a size larger than the list would leave rows with an empty
// code, which an empty name would match.
const std::array<SapTimeZone, 136> sapTimeZones{{
    {"AFGHAN", "Asia/Kabul", 16200},
    {"ALA", "America/Anchorage", -32400},
    {"ALAW", "America/Adak", -36000},
    {"ART", "America/Argentina/Buenos_Aires", -10800},
    {"AST", "America/Halifax", -14400},
    {"AUSACT", "Australia/Sydney", 36000},
    {"AUSEUC", "Australia/Eucla", 31500},
    {"AUSLHI", "Australia/Lord_Howe", 37800},
    {"AUSNSW", "Australia/Sydney", 36000},
    {"AUSNT", "Australia/Darwin", 34200},
    {"AUSQLD", "Australia/Brisbane", 36000},
    {"AUSSA", "Australia/Adelaide", 34200},
    {"AUSTAS", "Australia/Hobart", 36000},
    {"AUSVIC", "Australia/Melbourne", 36000},
    {"AUSWA", "Australia/Perth", 28800},
    {"AZOREN", "Atlantic/Azores", -3600},
    {"AZT", "Asia/Baku", 14400},
    {"BDT", "Asia/Dhaka", 21600},
    {"BRAZIL", "America/Sao_Paulo", -10800},
    {"BRZLAN", "America/Rio_Branco", -18000},
    {"BRZLEA", "America/Sao_Paulo", -10800},
    {"BRZLWE", "America/Manaus", -14400},
    {"CAT", "Africa/Maputo", 7200},
    {"CET", "Europe/Berlin", 3600},
    {"CHILE", "America/Santiago", -14400},
    {"CHILEE", "Pacific/Easter", -21600},
    {"CHILEM", "America/Punta_Arenas", -10800},
    {"CST", "America/Chicago", -21600},
    {"CSTNO", "America/Guatemala", -21600},
    {"CST_NA", "America/Chicago", -21600},
    {"CYPRUS", "Asia/Nicosia", 7200},
    {"EET", "Europe/Athens", 7200},
    {"EGYPT", "Africa/Cairo", 7200},
    {"EST", "America/New_York", -18000},
    {"ESTNO", "America/Indiana/Indianapolis", -18000},
    {"EST_", "America/Montreal", -18000},
    {"EST_NA", "America/New_York", -18000},
    {"FIJI", "Pacific/Fiji", 43200},
    {"FLKLND", "Atlantic/Stanley", -10800},
    {"GMTUK", "Europe/London", 0},
    {"GST", "America/Nuuk", -10800},
    {"GSTE", "America/Scoresbysund", -3600},
    {"GSTW", "America/Thule", -14400},
    {"HAW", "Pacific/Honolulu", -36000},
    {"INDIA", "Asia/Kolkata", 19800},
    {"IRAN", "Asia/Tehran", 12600},
    {"IRAQ", "Asia/Baghdad", 10800},
    {"ISRAEL", "Asia/Jerusalem", 7200},
    {"JAPAN", "Asia/Tokyo", 32400},
    {"JORDAN", "Asia/Amman", 7200},
    {"LBANON", "Asia/Beirut", 7200},
    {"MAU", "Indian/Mauritius", 14400},
    {"MOLDVA", "Europe/Chisinau", 7200},
    {"MOROCC", "Africa/Casablanca", 3600},
    {"MST", "America/Denver", -25200},
    {"MSTNO", "America/Phoenix", -25200},
    {"MST_NA", "America/Denver", -25200},
    {"NAT", "Africa/Windhoek", 7200},
    {"NEPAL", "Asia/Kathmandu", 20700},
    {"NFDL", "America/St_Johns", -12600},
    {"NORFLK", "Pacific/Norfolk", 39600},
    {"NST", "America/St_Johns", -12600},
    {"NZCHA", "Pacific/Chatham", 45900},
    {"NZST", "Pacific/Auckland", 43200},
    {"PARAGY", "America/Asuncion", -14400},
    {"PIERRE", "America/Miquelon", -10800},
    {"PKT", "Asia/Karachi", 18000},
    {"PST", "America/Los_Angeles", -28800},
    {"PST_NA", "America/Los_Angeles", -28800},
    {"QAZ_05", "Asia/Aqtobe", 18000},
    {"QAZ_06", "Asia/Almaty", 21600},
    {"RUS02", "Europe/Kaliningrad", 7200},
    {"RUS03", "Europe/Moscow", 10800},
    {"RUS04", "Europe/Samara", 14400},
    {"RUS05", "Asia/Yekaterinburg", 18000},
    {"RUS06", "Asia/Omsk", 21600},
    {"RUS07", "Asia/Krasnoyarsk", 25200},
    {"RUS08", "Asia/Irkutsk", 28800},
    {"RUS09", "Asia/Yakutsk", 32400},
    {"RUS10", "Asia/Vladivostok", 36000},
    {"RUS11", "Asia/Magadan", 39600},
    {"RUS12", "Asia/Kamchatka", 43200},
    {"RUS13", "Pacific/Tongatapu", 46800},
    {"RUS14", "Pacific/Kiritimati", 50400},
    {"SYRIA", "Asia/Damascus", 7200},
    {"TURKEY", "Europe/Istanbul", 10800},
    {"UK", "Europe/London", 0},
    {"URUGUA", "America/Montevideo", -10800},
    {"WAT", "Africa/Lagos", 3600},
    {"WDFT", "Europe/Berlin", 3600},
    {"WET", "Europe/Lisbon", 0},
    {"UTC", "", 0},
    {"UTC+1", "", 3600},
    {"UTC+2", "", 7200},
    {"UTC+3", "", 10800},
    {"UTC+33", "", 12600},
    {"UTC+4", "", 14400},
    {"UTC+43", "", 16200},
    {"UTC+5", "", 18000},
    {"UTC+53", "", 19800},
    {"UTC+6", "", 21600},
    {"UTC+63", "", 23400},
    {"UTC+7", "", 25200},
    {"UTC+8", "", 28800},
    {"UTC+83", "", 30600},
    {"UTC+9", "", 32400},
    {"UTC+93", "", 34200},
    {"UTC+10", "", 36000},
    {"UTC+11", "", 39600},
    {"UTC+12", "", 43200},
    {"UTC+13", "", 46800},
    {"UTC+14", "", 50400},
    {"UTC-1", "", -3600},
    {"UTC-2", "", -7200},
    {"UTC-3", "", -10800},
    {"UTC-33", "", -12600},
    {"UTC-4", "", -14400},
    {"UTC-43", "", -16200},
    {"UTC-5", "", -18000},
    {"UTC-6", "", -21600},
    {"UTC-7", "", -25200},
    {"UTC-8", "", -28800},
    {"UTC-83", "", -30600},
    {"UTC-9", "", -32400},
    {"UTC-93", "", -34200},
    {"UTC-10", "", -36000},
    {"UTC-11", "", -39600},
    {"UTC-12", "", -43200},
    {"UTC-13", "", -46800},
    {"UTC-14", "", -50400},
    {"UT+103", "", 37800},
    {"UT+113", "", 41400},
    {"UT+123", "", 45000},
    {"UT-103", "", -37800},
    {"UT-113", "", -41400},
    {"UT-123", "", -45000},
}};

namespace {

// Works on a copy, since the caller still needs the name as given for its second lookup and its
// messages. The lambda takes unsigned char because std::toupper is undefined for negative values.
std::string upperCased(std::string_view name)
{
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Turns the library's exception for an unknown name into a null result, so the caller can go on to
// its next choice. `error` is written only on failure, and a second failure replaces the first
// text.
const date::time_zone* locateZone(const std::string& name, std::string& error)
{
    try {
        return date::locate_zone(name);
    } catch (const std::runtime_error& e) {
        error = e.what();
        return nullptr;
    }
}

// `zone` must not be null. The zone belongs to the library's database; the result only points to
// it.
TimeZoneInfo resolvedZone(std::string_view name, const date::time_zone* zone, const util::ILogger& logger)
{
    logger.debug("Resolved '{}' as IANA timezone: '{}'", name, zone->name());
    return {zone, std::chrono::seconds(0)};
}

} // namespace

TimeZoneInfo getTimeZoneInfo(std::string_view name, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    logger->debug("Resolving timezone: '{}'", name);
    const std::string upper = upperCased(name);
    logger->trace("Converted timezone name to uppercase: '{}' -> '{}'", name, upper);

    const auto row = std::ranges::find(sapTimeZones, std::string_view(upper), &SapTimeZone::code);
    std::string error;
    if (row == sapTimeZones.end()) {
        // Upper-cased first, as SAP writes its codes; a mixed-case IANA name as given.
        const date::time_zone* zone = locateZone(upper, error);
        // Names in the database are case-sensitive. "gmt" is found above as "GMT"; "Europe/Berlin"
        // fails as "EUROPE/BERLIN" and is found here as given; "europe/berlin" fails both times
        // and ends in the exception. When the name was in upper case already, a second try would
        // only repeat the first.
        if (zone == nullptr && upper != name)
            zone = locateZone(std::string(name), error);
        if (zone == nullptr) {
            logger->debug("'{}' is neither an SAP timezone code nor an IANA timezone. Error: {}", name, error);
            throw ClockSyncException(fmt::format("Unknown timezone name or code: '{}'", name));
        }
        return resolvedZone(name, zone, *logger);
    }
    // A code whose IANA name the database lacks doesn't fail but drops to the row's standard
    // offset, which knows no daylight saving. CET would then be 3600 s all year, and 14:00 in July
    // would give 13:00 UTC instead of 12:00.
    if (const date::time_zone* zone = row->ianaName.empty() ? nullptr : locateZone(std::string(row->ianaName), error))
        return resolvedZone(name, zone, *logger);
    const std::chrono::seconds offset(row->offset);
    logger->debug("Cannot map '{}' to standard IANA timezone, using offset-only timezone with offset {:%T}. Error: {}",
                  name, offset, row->ianaName.empty() ? "no IANA name" : error);
    return {nullptr, offset};
}

std::chrono::sys_seconds toUtc(const TimeZoneInfo& zone, date::local_seconds local)
{
    // Offsets count east of UTC as positive, so they are subtracted: 10:00 in UTC-5 (-18000 s)
    // becomes 15:00 UTC.
    if (zone.zone == nullptr)
        return std::chrono::sys_seconds(local.time_since_epoch() - zone.fixedOffset);
    // Has to be tested first, because to_sys without a choice throws for an ambiguous time as well
    // as for a gap.
    if (zone.zone->get_info(local).result == date::local_info::ambiguous)
        return zone.zone->to_sys(local, date::choose::earliest);
    return zone.zone->to_sys(local); // throws for a gap
}

std::chrono::sys_seconds toUtcNearest(const TimeZoneInfo& zone, date::local_seconds local,
                                      std::chrono::system_clock::time_point estimate)
{
    // A fixed offset never repeats an hour, so the estimate has no say.
    if (zone.zone == nullptr)
        return toUtc(zone, local);
    const date::local_info info = zone.zone->get_info(local);
    if (info.result != date::local_info::ambiguous)
        return zone.zone->to_sys(local); // throws for a gap
    // `first` uses the offset in force before the change and `second` the one after it. For 02:30
    // in Berlin on 25 October 2026 these are +2 h and +1 h, giving 00:30 and 01:30 UTC.
    const std::chrono::sys_seconds first(local.time_since_epoch() - info.first.offset);
    const std::chrono::sys_seconds second(local.time_since_epoch() - info.second.offset);
    // The estimate may lie on either side of a candidate, so the gap is compared without its sign.
    const auto distance = [&](std::chrono::sys_seconds candidate) {
        const auto d = candidate - estimate;
        return d < d.zero() ? -d : d;
    };
    // With candidates 00:30 and 01:30 UTC, an estimate of 01:20 is 50 and 10 minutes away, so the
    // second wins. At 01:00 both are 30 minutes away and the strict comparison keeps the earlier
    // one, as toUtc does. With candidates an hour apart, the choice is right as long as the
    // estimate is less than half an hour off.
    return distance(second) < distance(first) ? second : first;
}

} // namespace zl::abap::http
