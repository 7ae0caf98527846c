#pragma once
// Encoding of the parts of a request target. The HTTP library's own encoding
// is off: it encodes "+" in a query and its parameters with %20, neither of
// which the backend's queries want.
#include <map>
#include <string>
#include <string_view>

namespace zl::abap::http {

// Letters, digits, "-", ".", "_" and "~" stay; every other byte becomes %XX (a blank %20).
std::string encodePathSegment(std::string_view text);

// As a path segment, except that a blank becomes "+" when `spaceAsPlus`.
std::string encodeQueryComponent(std::string_view text, bool spaceAsPlus);

// `path` followed by "?" (or "&" when it has a query already) and the parameters
// in the map's order as name=value joined by "&", names and values encoded with
// a blank as "+". No parameters: `path` unchanged.
std::string withQuery(std::string path, const std::multimap<std::string, std::string>& params);

} // namespace zl::abap::http
