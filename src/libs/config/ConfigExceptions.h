#pragma once
#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::config {

// A content error of the configuration file, or a destination it does not define.
class ConfigException : public util::AgentException {
public:
    // `message` is UTF-8.
    ConfigException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location) {}
    ConfigException(const char* message, std::source_location location = std::source_location::current())
        : AgentException(std::string(message), location) {}
};

// The configuration file changed after this process read it; nothing was written.
class ConfigChangedException : public ConfigException {
public:
    using ConfigException::ConfigException;
};

// The published configuration was asked for before it was published.
class G_ConfigException : public util::AgentException {
public:
    explicit G_ConfigException(std::source_location location = std::source_location::current())
        : AgentException(std::string("G_Config not initialized"), location) {}
    // Something the published configuration lacks, such as a named pipeline.
    explicit G_ConfigException(std::string message,
                               std::source_location location = std::source_location::current())
        : AgentException(std::move(message), location) {}
};

} // namespace zl::abap::config
