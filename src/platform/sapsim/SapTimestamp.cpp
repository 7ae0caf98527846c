/*
 * Converts between fourteen-digit SAP timestamps and calendar time points, and between UTC
 * instants and the wall clock of a named zone. Text and zone are separate steps: parsing yields
 * bare calendar fields held in a sys_seconds, and a caller who means local time must still take
 * them through the zone conversion. Both zone conversions share one lookup, which answers null for
 * a name it cannot find.
 */
#include "sapsim/SapTimestamp.h"

#include <algorithm>
#include <cstdio>

namespace zl::platform::sapsim {

namespace {

// locate_zone throws for an unknown name; the null returned instead lets both callers fall back to
// UTC.
const date::time_zone* findZone(const std::string& zone)
{
    try {
        return date::locate_zone(zone);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

std::optional<std::chrono::sys_seconds> parseSapTimestamp(std::string_view text)
{
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto part = [&](std::size_t at, std::size_t n) {
        int value = 0;
        for (char c : text.substr(at, n))
            value = value * 10 + (c - '0');
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year{part(0, 4)}, std::chrono::month(part(4, 2)),
                                          std::chrono::day(part(6, 2))};
    // ok() knows month lengths and leap years, so 20230229120000 is refused; second 60 is refused
    // as well.
    if (!day.ok() || part(8, 2) > 23 || part(10, 2) > 59 || part(12, 2) > 59)
        return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours(part(8, 2)) + std::chrono::minutes(part(10, 2)) +
           std::chrono::seconds(part(12, 2));
}

std::string sapTimestamp(std::chrono::sys_seconds fields)
{
    // Formatting by hand: collectors stamp every published record.
    const auto day = std::chrono::floor<std::chrono::days>(fields);
    const std::chrono::year_month_day date{day};
    const int year = static_cast<int>(date.year());
    // %04d pads but does not cut, so years that do not fit four digits go to the library's
    // formatter.
    if (year < 0 || year > 9999)
        return date::format("%Y%m%d%H%M%S", fields);
    const std::chrono::hh_mm_ss time{fields - day};
    char text[64]; // room for any field value, as the optimiser cannot rule one out
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

date::local_seconds toSystemLocal(std::chrono::sys_seconds time, const std::string& zone)
{
    if (const auto* found = findZone(zone))
        return found->to_local(time);
    // The count of seconds stays and only the clock type changes, which is what treating the zone
    // as UTC means.
    return date::local_seconds{time.time_since_epoch()};
}

std::chrono::sys_seconds fromSystemLocal(date::local_seconds local, const std::string& zone)
{
    if (const auto* found = findZone(zone))
        return found->to_sys(local, date::choose::earliest);
    return std::chrono::sys_seconds{local.time_since_epoch()};
}

} // namespace zl::platform::sapsim
