#pragma once
// A guard run before toml11 sees a document: its parser recurses once per level
// of arrays and inline tables, so a small file nested thousands deep overflows
// the stack.
#include <string_view>

namespace zl::abap::config {

// The agent's own files nest two levels; anything deeper than this is refused.
inline constexpr int kMaxTomlNesting = 16;

// Throws ConfigException "config.toml nests arrays or inline tables deeper than
// {} levels (line {}, column {})" at the first bracket or brace past the limit.
// Brackets inside strings and comments do not count; the syntax itself is left
// to the parser.
void refuseDeepTomlNesting(std::string_view text);

} // namespace zl::abap::config
