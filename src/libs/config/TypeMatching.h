#pragma once
// Matching SAP objects (type and name) against the configured object queries.
#include "ConfigModel.h"

#include <string>
#include <string_view>

namespace zl::abap::config {

// The whole name against the whole pattern: "*" any run of bytes, "?" one byte,
// ASCII letters compared without regard to case, every other byte exactly.
bool wildcardMatch(std::string_view name, std::string_view pattern);

// Short SCMON type letters to object types: C and FUNC are RFC, O is ODAT, S is
// PROG, T is TCOD; other single letters give an empty type, longer texts stay.
std::string normalizeObjectType(std::string_view type);

// A query of type "ALL" matches any type; otherwise the normalised types must be equal.
bool matchesTypeQuery(std::string_view objectType, std::string_view objectName, const TypeQuery& query);

} // namespace zl::abap::config
