#pragma once
// Text functions of the web application resolution: names taken from URL
// paths and from the path-like entry ids of web requests.
#include "win/Bstr.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfcdata {

// Runs of white space become one blank; one leading blank and all trailing
// white space go. Empty or null text comes back unchanged.
_bstr_t collapseWhitespace(const _bstr_t& text);

// The application segment of a path-like text, upper-cased: the last
// non-empty "/"-separated part (the one before it when it holds a "."),
// provided that part is at least the third. Nothing for shorter paths.
std::optional<_bstr_t> splitBspPath(const _bstr_t& text);

// The OData V2 service of a path: the segment after the last
// "/opu/odata/sap/" (any letter case) that a "/" still follows.
std::optional<_bstr_t> findODataService(const _bstr_t& path);

// The same for an OData V4 service group ("/opu/odata4/sap/"), as found in the path.
std::optional<_bstr_t> findODataV4Group(const _bstr_t& path);

// The parts between "/" characters (a leading "/" gives an empty first part,
// a trailing one an empty last part); views into `text`.
std::vector<std::wstring_view> splitPath(std::wstring_view text);

// Upper case by the default locale's mapping, character by character.
std::wstring upperCase(std::wstring_view text);

} // namespace zl::abap::rfcdata
