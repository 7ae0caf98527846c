/*
 * Defines two exception types for failed connections; a handler for ConnectionException also
 * receives a ProxyException, so a handler that treats proxy failures separately must stand before
 * it.
 */
#pragma once
// Exceptions of the backend client.
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::http {

class ConnectionException : public util::AgentException {
public:
    ConnectionException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location)
    {
    }
};

class ProxyException : public ConnectionException {
public:
    // The location is handed on explicitly, as the base's default would name this constructor
    // instead of its caller.
    ProxyException(const std::string& message, std::source_location location = std::source_location::current())
        : ConnectionException(message, location)
    {
    }
};

} // namespace zl::abap::http
