#pragma once
// Helpers of this module's JSON writers; include only from .cpp files (it pulls
// in the whole JSON library).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zl::abap::http {

// Sets `key` only when `value` holds something: optional members are left out,
// never written as null.
template <class T>
void setIfPresent(nlohmann::json& j, const char* key, const std::optional<T>& value)
{
    if (value)
        j[key] = *value;
}

// A document as a request body: no whitespace, non-ASCII text as UTF-8 (text
// that is not valid UTF-8 raises the library's type_error).
template <class Document>
std::string compactText(const Document& document)
{
    return nlohmann::json(document).dump();
}

} // namespace zl::abap::http
