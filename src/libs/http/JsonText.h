#pragma once
// Helpers of this module's JSON writers; include only from .cpp files (it pulls
// in the whole JSON library).
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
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

// The library's own conversion, except that a floating-point value whose whole
// part does not fit is refused: converting it would be undefined.
template <class Integer>
Integer readInteger(const nlohmann::json& j)
{
    if (j.is_number_float()) {
        const double whole = std::trunc(j.get<double>());
        const double limit = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        if (!(whole >= -limit && whole < limit))
            throw nlohmann::json::out_of_range::create(
                406, "number overflow: " + j.dump() + " does not fit an integer field", &j);
    }
    return j.get<Integer>();
}

} // namespace zl::abap::http
