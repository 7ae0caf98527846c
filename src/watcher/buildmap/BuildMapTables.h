#pragma once
// The derived tables of the build map in the work database: the objects of the
// used packages and, from them, one row per code unit (TYPE, CLAS, METHODTYPE,
// METHOD, PACKAGE) in UNION_ALL_OBJS_WITH_DEVCLASS. Each table is dropped and
// made again from one SELECT in a transaction of its own; a failure is thrown
// as std::bad_expected_access<SqliteExecError> and rolls that table back.
#include <memory>

namespace zl::abap::sqlite3xt {
class Db;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES: the objects of commonTables whose
// package is used, ordered by package. Needs "commonTables" attached.
void createUsedPackageObjectsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// FUGR_OBJS_AS_PNAME, CLAS_METHS and FUGR_FUNC, from the used objects and the
// TMDIR and TFDIR copies of "sapTables".
void createMethodTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// WBCROSSI_FUGRS_INCLS and FUGRS_TO_INCLS, from the WBCROSSI copy of "sapTables".
void createIncludeTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// UNION_ALL_OBJS_WITH_DEVCLASS, logged with its number of rows.
void createCodeUnitTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
