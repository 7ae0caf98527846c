#pragma once
// Raised when a database key cannot be applied to a connection.
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <source_location>
#include <string>

namespace zl::abap::table {

class EncryptionException : public util::TableException {
public:
    // `message` is UTF-8.
    EncryptionException(const std::string& message, std::source_location location = std::source_location::current())
        : TableException(util::fromUtf8(message), location)
    {
    }
};

} // namespace zl::abap::table
