/*
 * Builds the tables of the build map one from another inside the work database, from copies of the
 * SAP tables reached under the schema names commonTables and sapTables. The objects of the used
 * packages come first; the class methods and the function group programs are selected from them,
 * then the functions and includes from the group programs, and at last a union gathers these with
 * the plain programs. The functions share nothing but the tables, so they have to run in the order
 * in which they stand here. A SELECT that runs before its source table is made fails.
 */
#include "BuildMapTables.h"

#include "build/SqlHelpers.h"
#include "sqlite3xt/SqliteCpp.h"

#include <fmt/format.h>

#include <string_view>

namespace zl::abap {

namespace {

// The SELECT texts below spell this name out instead of using the constant, so a new name has to
// be changed in them too.
constexpr std::string_view kUsedObjects = "ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES";
constexpr std::string_view kCodeUnits = "UNION_ALL_OBJS_WITH_DEVCLASS";

} // namespace

void createUsedPackageObjectsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    createDerivedTable(work, kUsedObjects,
                       "SELECT OBJECT, OBJ_NAME, DEVCLASS FROM commonTables.TADIR_NON_BASIS "
                       "WHERE DEVCLASS IN (SELECT DEVCLASS FROM commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS) "
                       "ORDER BY DEVCLASS",
                       logger);
}

// The namespace is cut at its second slash. For /NS/FG, SUBSTR from 2 gives NS/FG and INSTR finds
// the slash at 3; the first 3 + 1 = 4 characters are /NS/, the rest from 3 + 2 = 5 is FG.
void createMethodTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // The main program of a function group: SAPL before the name, or after the
    // namespace of a namespaced one (/NS/FG gives /NS/SAPLFG).
    createDerivedTable(work, "FUGR_OBJS_AS_PNAME",
                       "SELECT DEVCLASS AS PACKAGE, OBJ_NAME AS FUGR, 'SAPL' || OBJ_NAME AS PNAME "
                       "FROM ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES "
                       "WHERE OBJECT = 'FUGR' AND SUBSTR(OBJ_NAME, 1, 1) <> '/' "
                       "UNION "
                       "SELECT DEVCLASS, OBJ_NAME, "
                       "SUBSTR(OBJ_NAME, 1, INSTR(SUBSTR(OBJ_NAME, 2), '/') + 1) || 'SAPL' || "
                       "SUBSTR(OBJ_NAME, INSTR(SUBSTR(OBJ_NAME, 2), '/') + 2) "
                       "FROM ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES "
                       "WHERE OBJECT = 'FUGR' AND SUBSTR(OBJ_NAME, 1, 1) = '/'",
                       logger);
    // SAP names no method by a single blank; the copy holds such a name as an
    // empty text.
    createDerivedTable(work, "CLAS_METHS",
                       "SELECT a.OBJECT AS TYPE, a.OBJ_NAME AS CLAS, 'METH' AS METHODTYPE, b.METHODNAME AS METHOD, "
                       "a.DEVCLASS AS PACKAGE "
                       "FROM ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES AS a "
                       "JOIN sapTables.TMDIR AS b ON a.OBJ_NAME = b.CLASSNAME "
                       "WHERE a.OBJECT = 'CLAS' AND b.METHODNAME <> ' ' AND b.METHODNAME <> ''",
                       logger);
    // Joins on the program name made above, so FUGR_OBJS_AS_PNAME has to exist by now. A group
    // without a function in TFDIR gives no row.
    createDerivedTable(work, "FUGR_FUNC",
                       "SELECT 'FUGR' AS TYPE, a.FUGR AS CLAS, 'FUNC' AS METHODTYPE, b.FUNCNAME AS METHOD, "
                       "a.PACKAGE AS PACKAGE "
                       "FROM FUGR_OBJS_AS_PNAME AS a JOIN sapTables.TFDIR AS b ON a.PNAME = b.PNAME",
                       logger);
}

void createIncludeTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    createWbcrossiFugrsInclsTable(work, logger);
    createDerivedTable(work, "FUGRS_TO_INCLS",
                       "SELECT DISTINCT 'FUGR' AS TYPE, a.FUGR AS CLAS, 'INCL' AS METHODTYPE, b.NAME AS METHOD, "
                       "a.PACKAGE AS PACKAGE "
                       "FROM FUGR_OBJS_AS_PNAME AS a JOIN WBCROSSI_FUGRS_INCLS AS b ON a.PNAME = b.MASTER",
                       logger);
}

void createCodeUnitTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // A program is its own code unit: its name stands in both CLAS and METHOD, with PROG as both
    // types. UNION also drops equal rows.
    createDerivedTable(work, kCodeUnits,
                       "SELECT OBJECT AS TYPE, OBJ_NAME AS CLAS, OBJECT AS METHODTYPE, OBJ_NAME AS METHOD, "
                       "DEVCLASS AS PACKAGE FROM ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES WHERE OBJECT = 'PROG' "
                       "UNION SELECT TYPE, CLAS, METHODTYPE, METHOD, PACKAGE FROM CLAS_METHS "
                       "UNION SELECT TYPE, CLAS, METHODTYPE, METHOD, PACKAGE FROM FUGR_FUNC "
                       "UNION SELECT TYPE, CLAS, METHODTYPE, METHOD, PACKAGE FROM FUGRS_TO_INCLS",
                       logger, CreatedLine::Omitted);
    // count(*) gives one row with one column even for an empty table, so the at(0) calls below
    // hold.
    const auto count = work.exec(fmt::format("select count(*) from {};", kCodeUnits)).value();
    logger->info("Table {} created successfully, number of records: {}", kCodeUnits, count.rows.at(0).at(0));
}

} // namespace zl::abap
