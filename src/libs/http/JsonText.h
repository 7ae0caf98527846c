#pragma once
// Helpers of this module's JSON writers; include only from .cpp files (it pulls
// in the whole JSON library).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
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

// The library's own conversion, except that a number outside the field's
// range is refused, whole or not: the library would wrap a whole one and
// converting a floating-point one would be undefined.
template <class Integer>
Integer readInteger(const nlohmann::json& j)
{
    using Limits = std::numeric_limits<Integer>;
    bool fits = true;
    if (j.is_number_float()) {
        const double whole = std::trunc(j.get<double>());
        const double limit = std::ldexp(1.0, Limits::digits);
        fits = whole >= (Limits::is_signed ? -limit : 0.0) && whole < limit;
    } else if (j.is_number_unsigned()) {
        fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    } else if (j.is_number_integer()) {
        const std::int64_t value = j.get<std::int64_t>();
        fits = value >= 0 ? static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(Limits::max())
                          : Limits::is_signed && value >= static_cast<std::int64_t>(Limits::min());
    }
    if (!fits)
        throw nlohmann::json::out_of_range::create(
            406, "number overflow: " + j.dump() + " does not fit an integer field", &j);
    return j.get<Integer>();
}

} // namespace zl::abap::http
