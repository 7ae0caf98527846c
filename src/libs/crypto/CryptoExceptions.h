#pragma once
// Failures of the key and secret handling.
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::crypto {

// A failed CNG or DPAPI call; the text is the system's message for its code.
class CNGException : public util::AgentException {
public:
    CNGException(const std::wstring& message, std::source_location location = std::source_location::current())
        : AgentException(std::wstring_view{message}, location) {}
};

// Hex text of the IV or of a stored secret that does not decode.
class HexConversionException : public util::AgentException {
public:
    HexConversionException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location) {}
};

} // namespace zl::abap::crypto
