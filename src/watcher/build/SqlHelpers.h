#pragma once
// SQL on the build actions' work database: literals, attached schemas and
// scripts that run in a transaction of their own.
#include "sqlite3xt/SqliteCpp.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zl::abap {

// The text between single quotes with each quote inside doubled: O'X gives 'O''X'.
std::string quoteSqlLiteral(std::string_view text);

// True when "PRAGMA database_list;" names `schema` exactly; false also when the
// pragma fails.
bool isDatabaseAttached(sqlite3xt::Db& db, std::string_view schema);

// True when `schema`'s catalogue lists a table `table`; false also when the
// query fails (a schema that is not attached).
bool tableExistsInSchema(sqlite3xt::Db& db, std::string_view schema, std::string_view table);

// "ATTACH DATABASE '<file>' AS <schema>;", logged at debug level first. The file
// goes in as a literal, so any path is safe; `schema` is a program constant.
// A failure is thrown as std::bad_expected_access<SqliteExecError>.
void attachDatabase(sqlite3xt::Db& db, const std::filesystem::path& file, std::string_view schema,
                    const std::shared_ptr<util::ILogger>& logger);

// Runs `script` inside a transaction of its own and commits. A failing statement
// or commit is thrown as std::bad_expected_access<SqliteExecError>, and the
// transaction rolls back.
void runInTransaction(sqlite3xt::Db& db, const std::string& script, const std::shared_ptr<util::ILogger>& logger);

// Whether a derived table reports "Table {} created successfully" when made.
enum class CreatedLine { Logged, Omitted };

// Drops `table` if it exists and creates it from `select`, in a transaction of
// its own, with the lines "Creating table {}" (info) and "Creating table: {}.
// Stmt:\n{}" (debug) before. Errors as runInTransaction.
void createDerivedTable(sqlite3xt::Db& db, std::string_view table, std::string_view select,
                        const std::shared_ptr<util::ILogger>& logger, CreatedLine created = CreatedLine::Logged);

// WBCROSSI_FUGRS_INCLS in the work database: the rows of sapTables.WBCROSSI that
// name a function group's own include (L... or /NS/L..., the function-module
// includes L...U.. left out). Logs no success line.
void createWbcrossiFugrsInclsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
