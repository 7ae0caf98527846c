/*
 * Builds the agent's exceptions from wide, narrow or missing messages. The AgentException
 * constructors end in the tagged one, which stores UTF-8 text and the place of the throw.
 * DynamicException also keeps the message as wide text for getMessage. The texts sit behind shared
 * pointers to constant strings, so copies of an exception share them and need no allocation.
 */
#include "AgentExceptions.h"

#include "TextConversion.h"

#include <fmt/format.h>

namespace zl::abap::util {

AgentException::AgentException(std::wstring_view message, std::source_location location)
    : AgentException(Utf8Tag{}, toUtf8(message), location)
{
}

AgentException::AgentException(const std::string& message, std::source_location location)
    : AgentException(Utf8Tag{}, message, location)
{
}

AgentException::AgentException(Utf8Tag, std::string what, std::source_location location)
    : what_(std::make_shared<const std::string>(std::move(what))), location_(location)
{
}

std::string describeException(const AgentException& e)
{
    // A message "disk full" gives "Exception: disk full." and, on a second line, the file and line
    // of the throw.
    return fmt::format("Exception: {}.\nThrown at {}:{}", e.what(), e.location().file_name(), e.location().line());
}

DynamicException::DynamicException(const std::wstring& message, std::source_location location)
    // what() views the message through its C string, so it stops at a NUL.
    : AgentException(std::wstring_view{message.c_str()}, location),
      message_(std::make_shared<const std::wstring>(message)),
      detail_(std::make_shared<const std::wstring>())
{
}

// A null pointer becomes an empty message, since a wstring must not be built from null.
DynamicException::DynamicException(const wchar_t* message, std::source_location location)
    : DynamicException(std::wstring{message ? message : L""}, location)
{
}

DynamicException::DynamicException(const _bstr_t& message, std::source_location location)
    : DynamicException(std::wstring{message.view()}, location)
{
}

// The bytes go to the base as they are; only the wide copy is converted.
DynamicException::DynamicException(const char* message, std::source_location location)
    : AgentException(Utf8Tag{}, message ? message : "", location),
      message_(std::make_shared<const std::wstring>(fromUtf8(message ? message : ""))),
      detail_(std::make_shared<const std::wstring>())
{
}

// Leaves message_ and detail_ null, which is why both getters test the pointer and fall back to an
// empty text.
DynamicException::DynamicException(NoMessageTag, std::source_location location)
    : AgentException(Utf8Tag{}, std::string{}, location)
{
}

const wchar_t* DynamicException::getMessage() const { return message_ ? message_->c_str() : L""; }
const wchar_t* DynamicException::getDetail() const { return detail_ ? detail_->c_str() : L""; }

LowMemoryException::LowMemoryException() : AgentException(Utf8Tag{}, std::string{}, std::source_location::current()) {}

LowMemoryException::LowMemoryException(const char* message, std::source_location location)
    : AgentException(Utf8Tag{}, message ? message : "", location)
{
}

} // namespace zl::abap::util
