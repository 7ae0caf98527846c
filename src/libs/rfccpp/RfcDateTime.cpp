#include "rfccpp/RfcDateTime.h"

#include "util/UtcTime.h"

namespace zl::abap::rfccpp {

std::optional<std::chrono::sys_seconds> parseRfcDateTime(std::string text)
{
    return util::parseUtc(text, "%Y%m%d%H%M%S");
}

} // namespace zl::abap::rfccpp
