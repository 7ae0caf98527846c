#include "rfccpp/RfcDateTime.h"

#include <date/date.h>
#include <sstream>

namespace zl::abap::rfccpp {

std::optional<std::chrono::sys_seconds> parseRfcDateTime(std::string text)
{
    std::istringstream in(std::move(text));
    std::chrono::sys_seconds time;
    in >> date::parse("%Y%m%d%H%M%S", time);
    if (in.fail())
        return std::nullopt;
    return time;
}

} // namespace zl::abap::rfccpp
