#pragma once
// The function-group rule of stripSaplPrefix as an SQL function, so that the
// derived tables find the group of a main program exactly as the C++ code does.
#include "sqlite3xt/SqliteCpp.h"

#include <string_view>

namespace zl::abap {

// The SQL name: strip_sapl_prefix(program) gives the function group, or NULL
// when the program is no function group's main program (or is NULL).
inline constexpr std::string_view kStripSaplPrefixFunction = "strip_sapl_prefix";

// Registers strip_sapl_prefix on the connection; registering again replaces it.
// Throws sqlite3xt::SqliteException when SQLite refuses.
void registerStripSaplPrefixFunction(sqlite3xt::Db& db);

} // namespace zl::abap
