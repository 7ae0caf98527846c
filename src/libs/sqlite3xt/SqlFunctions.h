#pragma once
// The application-defined SQL functions of every agent connection:
// charindex(needle, haystack[, start]), padr(text, length) and the aggregate
// sum_held(x), a sum of whole numbers held at the 64-bit limits.
struct sqlite3;

namespace zl::abap::sqlite3xt {

// Registers the functions on `connection`. Throws SqliteException when SQLite
// refuses one (e.g. redefining it while a statement of the connection runs).
void registerSqlFunctions(sqlite3* connection);

} // namespace zl::abap::sqlite3xt
