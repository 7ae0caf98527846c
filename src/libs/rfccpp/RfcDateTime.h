#pragma once
// SAP date and time texts (YYYYMMDD followed by HHMMSS) as whole seconds.
// The texts are taken as they are: no time zone is applied.
#include <chrono>
#include <optional>
#include <string>

namespace zl::abap::rfccpp {

// "%Y%m%d%H%M%S": exactly fourteen digits; empty for anything else and for a
// field out of range (month 13, hour 24, second 60, 30 February).
std::optional<std::chrono::sys_seconds> parseRfcDateTime(std::string text);

} // namespace zl::abap::rfccpp
