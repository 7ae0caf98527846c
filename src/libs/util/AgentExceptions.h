/*
 * Gives the agent's failures a common shape: a UTF-8 text, the place of the throw and, from
 * DynamicException down, a wide message, a detail and a numeric code. The texts sit behind shared
 * pointers to constant strings, so copies of an exception refer to the same text, which lives as
 * long as the last of them. The more specific classes add no data: they differ by type, which is
 * what a handler selects on.
 */
#pragma once
// The exception family of the agent: every error its own code raises derives
// from AgentException, whose what() is UTF-8 and which records where it was thrown.
#include "win/Bstr.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace zl::abap::util {

class AgentException : public std::exception {
public:
    // The default argument is evaluated at the call, so the location is the line that builds the
    // exception. A derived class has to take its own location parameter and pass it on; otherwise
    // a line inside its constructor would be recorded.
    AgentException(std::wstring_view message, std::source_location location = std::source_location::current());
    // `message` is UTF-8 already.
    AgentException(const std::string& message, std::source_location location = std::source_location::current());

    const char* what() const noexcept override { return what_->c_str(); }
    const std::source_location& location() const noexcept { return location_; }

protected:
    struct Utf8Tag {};
    // Has no default location, so a derived class must supply one; the tag keeps this overload
    // apart from the public std::string one.
    AgentException(Utf8Tag, std::string what, std::source_location location);

private:
    // what() dereferences this without a check, so a constructor has to set it even when the text
    // is empty.
    std::shared_ptr<const std::string> what_;
    std::source_location location_;
};

// "Exception: {}.\nThrown at {}:{}" with what(), the file and the line of the throw.
std::string describeException(const AgentException& e);

class DynamicException : public AgentException {
public:
    DynamicException(const std::wstring& message, std::source_location location = std::source_location::current());
    DynamicException(const wchar_t* message, std::source_location location = std::source_location::current());
    DynamicException(const _bstr_t& message, std::source_location location = std::source_location::current());
    // `message` is UTF-8: what() keeps the bytes, the message is their decoding.
    DynamicException(const char* message, std::source_location location = std::source_location::current());
    // Declaring the destructor suppresses the implicit move operations: moving such an exception
    // copies the shared pointers, and the source keeps its texts.
    ~DynamicException() override = default;

    virtual const wchar_t* getMessage() const;
    virtual const wchar_t* getDetail() const;

    std::int32_t code() const noexcept { return code_; }
    // The code is held by value, unlike the shared texts, so a change reaches this object alone;
    // set it before the exception is copied.
    void setCode(std::int32_t code) noexcept { code_ = code; }

protected:
    // An exception without a message (what() empty, getMessage() empty).
    struct NoMessageTag {};
    DynamicException(NoMessageTag, std::source_location location);

private:
    std::shared_ptr<const std::wstring> message_;
    std::shared_ptr<const std::wstring> detail_;
    std::int32_t code_ = 0;
};

class Win32Exception : public DynamicException {
public:
    Win32Exception(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

// A handler for DynamicException does not catch this; it takes one for this type or for a base
// such as AgentException.
class LowMemoryException : public AgentException {
public:
    // Empty what(); the location is this constructor's own.
    LowMemoryException();
    LowMemoryException(const char* message, std::source_location location = std::source_location::current());
};

class ILoggerAbortException : public DynamicException {
public:
    explicit ILoggerAbortException(std::source_location location = std::source_location::current())
        : DynamicException(L"Execution aborted", location) {}
};

class ILoggerLowMemoryException : public DynamicException {
public:
    // No message; the location is this constructor's own.
    ILoggerLowMemoryException();
};

class ILoggerAlreadyExists : public DynamicException {
public:
    ILoggerAlreadyExists(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

class ILoggerNoMemoryException : public DynamicException {
public:
    ILoggerNoMemoryException(const wchar_t* message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

class TableException : public DynamicException {
public:
    TableException(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
    TableException(const wchar_t* message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
    TableException(const _bstr_t& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

class FileUtilException : public DynamicException {
public:
    // Goes through c_str() to the narrow overload, so the text is taken as UTF-8 and ends at its
    // first NUL.
    FileUtilException(const std::string& message, std::source_location location = std::source_location::current())
        : DynamicException(message.c_str(), location) {}
    FileUtilException(const wchar_t* message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

} // namespace zl::abap::util

namespace zl::abap::srvutil {

// Lives in another namespace but belongs to the same family, so a handler for
// util::DynamicException catches it too.
class SrvException : public util::DynamicException {
public:
    SrvException(const _bstr_t& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
    SrvException(const wchar_t* message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
    SrvException(const std::wstring& message, std::source_location location = std::source_location::current())
        : DynamicException(message, location) {}
};

} // namespace zl::abap::srvutil
