#pragma once
// The application-defined SQL functions of every agent connection:
// charindex(needle, haystack[, start]) and padr(text, length).
struct sqlite3;

namespace zl::abap::sqlite3xt {

// Registers the functions on `connection`; registration results are ignored.
void registerSqlFunctions(sqlite3* connection);

} // namespace zl::abap::sqlite3xt
