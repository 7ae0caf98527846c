#pragma once
// Failures of the footprints action: refused event values, SCMON and collector errors.
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap {

class FootprintsException : public util::AgentException {
public:
    FootprintsException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location)
    {
    }
};

} // namespace zl::abap
