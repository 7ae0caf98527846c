#pragma once
// Failure of the ABAP name functions and of the work steps built on them.
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::work {

class WfException : public util::DynamicException {
public:
    WfException(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location)
    {
    }
};

} // namespace zl::abap::work
