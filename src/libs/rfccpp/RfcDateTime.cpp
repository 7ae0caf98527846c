#include "rfccpp/RfcDateTime.h"

#include "util/UtcTime.h"

#include <algorithm>

namespace zl::abap::rfccpp {

std::optional<std::chrono::sys_seconds> parseRfcDateTime(std::string text)
{
    // The time parser tolerates shorter fields; SAP's form is exactly 14 digits.
    if (text.size() != 14 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return util::parseUtc(text, "%Y%m%d%H%M%S");
}

} // namespace zl::abap::rfccpp
