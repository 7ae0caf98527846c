#pragma once
// The code-unit tables of the build modifications: from the transported object
// entries (IMPORTED_OBJECTS) and the run's repository copies (schema sapTables),
// each table lists per transport the code units one kind of change touched,
// with their package; UNION_ALL_OBJS_WITH_DEVCLASS combines them for upload.
// Every table is dropped and created from SQL in a transaction of its own; a
// failure is thrown as std::bad_expected_access<SqliteExecError> and rolls back.
#include "sqlite3xt/SqliteCpp.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap {

inline constexpr std::string_view kUnionAllObjsWithDevclass = "UNION_ALL_OBJS_WITH_DEVCLASS";
// Made by the enhancement step; read here by the union.
inline constexpr std::string_view kEnhoXrefs = "ENHO_XREFS";

// The eight TEXT columns of the cross-reference tables (changed tables,
// enhancements) and of the union.
inline constexpr std::string_view kXrefColumns[] = {"TRANSPORT_NUM", "TYPE",   "NAME",         "METHODTYPE",
                                                    "METHOD",        "PACKAGE", "NONCODE_NAME", "NONCODE_TYPE"};
inline constexpr std::string_view kXrefTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"};

// Whole programs, transactions and BSP applications, and report sources.
void createObjsDevclassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// TABL_PROG_XREFS, TABL_FUGR_XREFS and TABL_CLAS_XREFS in one transaction: the
// programs, function modules, function-group includes and methods that use a
// changed table. With no changed table (sapTables.WBCROSSGT is not copied then)
// the three are made empty.
void createTablXrefTables(sqlite3xt::Db& work, std::span<const std::string> changedTables,
                          const std::shared_ptr<util::ILogger>& logger);

// Changed function modules, with their group.
void createFuncsToFugrsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// Changed includes of function groups (L... and /NS/L...), with their group.
void createInclsToFugrsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// Changed class includes, with their class.
void createInclsToClassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// Every function module of a transported function group.
void createFugrsToFuncsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// The includes of a transported function group other than its function
// modules', one row per function module and include; needs WBCROSSI_FUGRS_INCLS.
void createFugrsToInclsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// Every method of a transported class.
void createClassesToMethsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// Single transported methods (the class padded to 30 characters, then the method).
void createMethsToClassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
// All the tables above and ENHO_XREFS, each distinct row once, in eight columns.
void createUnionAllObjsWithDevclassTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// Every table above in the order the build modifications make them, with
// WBCROSSI_FUGRS_INCLS before FUGRS_TO_INCLS and `createEnhoXrefs` called at the
// place of ENHO_XREFS (after the changed-table cross references).
void createCodeUnitTables(sqlite3xt::Db& work, std::span<const std::string> changedTables,
                          const std::function<void()>& createEnhoXrefs, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
