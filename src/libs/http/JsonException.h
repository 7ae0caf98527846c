#pragma once
// The error of the backend's JSON documents that our own writers raise (the JSON
// library raises its own exceptions for malformed text and wrong value types).
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::http {

class JsonException : public util::AgentException {
public:
    explicit JsonException(const std::string& message,
                           std::source_location location = std::source_location::current())
        : AgentException(message, location) {}
};

} // namespace zl::abap::http
