#pragma once
// Checking that a formatted configuration reads back as the document it came
// from, before it replaces the file.
#include "ConfigDocument.h"

#include <string>
#include <toml.hpp>

namespace zl::abap::config {

// The document as toml11 holds it (order and layout aside).
toml::value toTomlValue(const ConfigDocument& document);

// Same types and values, recursively; string kinds (literal or basic) and
// comments do not count.
bool sameTomlValues(const toml::value& left, const toml::value& right);

// Parses `text` and throws ConfigException unless it gives `expected`.
void checkReadsBack(const std::string& text, const toml::value& expected);

} // namespace zl::abap::config
