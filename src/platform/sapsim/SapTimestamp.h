#pragma once
// SAP's date and time in one text (YYYYMMDDhhmmss) and the system's own time
// zone, an IANA name in the image's attributes. An unknown zone counts as UTC.
#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zl::platform::sapsim {

// The calendar fields of the text as a time point, no zone applied; nullopt
// for anything but fourteen digits naming a valid date and time.
std::optional<std::chrono::sys_seconds> parseSapTimestamp(std::string_view text);
std::string sapTimestamp(std::chrono::sys_seconds fields);

// The wall-clock time of the zone at that instant.
date::local_seconds toSystemLocal(std::chrono::sys_seconds time, const std::string& zone);
// The instant of a wall-clock time of the zone. A time the change to winter
// time repeats is its first occurrence; one the change to summer time skips
// is the moment of the change.
std::chrono::sys_seconds fromSystemLocal(date::local_seconds local, const std::string& zone);

} // namespace zl::platform::sapsim
