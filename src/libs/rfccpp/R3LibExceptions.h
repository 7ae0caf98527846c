#pragma once
// Failures of the SAP access layer. The class tells the retry loops what to do:
// a connection failure is retried after a reconnect, a lock failure after a
// growing pause, a user failure never.
#include "util/AgentExceptions.h"

#include <sapnwrfc/sapnwrfc.h>
#include <source_location>
#include <string>

namespace zl::abap::rfccpp {

class R3LibException : public util::DynamicException {
public:
    R3LibException(const wchar_t* message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
    R3LibException(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

class R3LibUserException : public R3LibException {
public:
    R3LibUserException(const std::wstring& message, std::source_location location = std::source_location::current())
        : R3LibException(message, location) {}
    // `message` is UTF-8.
    R3LibUserException(const char* message, std::source_location location = std::source_location::current());
    explicit R3LibUserException(std::source_location location = std::source_location::current())
        : R3LibException(L"No objects for your request were found in the R/3 system.", location) {}
};

class R3LibConnException : public R3LibException {
public:
    R3LibConnException(const std::wstring& message, std::source_location location = std::source_location::current())
        : R3LibException(message, location) {}
    explicit R3LibConnException(std::source_location location = std::source_location::current())
        : R3LibException(L"Only SAP Releases 46 and greater are supported.", location) {}
};

class R3LibLockException : public R3LibException {
public:
    R3LibLockException(const std::wstring& message, std::source_location location = std::source_location::current())
        : R3LibException(message, location) {}
};

// The text of an SDK failure: "RFC error. rc='{}' group='{}' Description='{}' Key='{}' Message='{}'".
std::wstring formatRfcError(RFC_RC rc, const wchar_t* where, const RFC_ERROR_INFO& info);

// Throws the exception class that the error group of `info` calls for; returns
// only for group 0 (no error).
void throwRfcError(RFC_RC rc, const wchar_t* where, RFC_ERROR_INFO* info,
                   std::source_location location = std::source_location::current());

} // namespace zl::abap::rfccpp
