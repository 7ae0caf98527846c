#pragma once
// Failures of the clock synchronisers that are neither transport nor RFC errors.
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::http {

class ClockSyncException : public util::AgentException {
public:
    ClockSyncException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location)
    {
    }
};

} // namespace zl::abap::http
