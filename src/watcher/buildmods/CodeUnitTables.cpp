// Constants in the statements are compared byte for byte (no collation is
// declared on any column); only LIKE ignores the case of ASCII letters.
#include "CodeUnitTables.h"

#include "SaplPrefixSqlFunction.h"
#include "build/SqlHelpers.h"

#include "sqlite3xt/SqlText.h"
#include "sqlite3xt/StatementBuilders.h"

#include <array>
#include <fmt/format.h>

namespace zl::abap {

namespace {

// Builds a chain of SQL tables in the work database, each by joining the transported entries in
// IMPORTED_OBJECTS to repository copies in the schema sapTables and taking the package from TADIR.
// The joins are inner joins, so an entry whose object has no matching TADIR row yields nothing.
// createCodeUnitTables runs the steps in sequence; they pass data only through the database, so a
// later step reads what an earlier one left there. The union comes last because it selects from
// the eleven tables made here and from ENHO_XREFS.
constexpr std::string_view kObjsDevclasses = "OBJS_DEVCLASSES";
constexpr std::string_view kTablProgXrefs = "TABL_PROG_XREFS";
constexpr std::string_view kTablFugrXrefs = "TABL_FUGR_XREFS";
constexpr std::string_view kTablClasXrefs = "TABL_CLAS_XREFS";
constexpr std::string_view kFuncsToFugrs = "FUNCS_TO_FUGRS";
constexpr std::string_view kInclsToFugrs = "INCLS_TO_FUGRS";
constexpr std::string_view kInclsToClasses = "INCLS_TO_CLASSES";
constexpr std::string_view kFugrsToFuncs = "FUGRS_TO_FUNCS";
constexpr std::string_view kFugrsToIncls = "FUGRS_TO_INCLS";
constexpr std::string_view kClassesToMeths = "CLASSES_TO_METHS";
constexpr std::string_view kMethsToClasses = "METHS_TO_CLASSES";

// The union reads these six names from each of its sources, so the selects that build the tables
// must keep exactly these aliases.
constexpr std::string_view kCodeUnitColumns = "TRANSPORT_NUM, TYPE, NAME, METHODTYPE, METHOD, PACKAGE";

// a: the transported objects; b: the changed table's uses.
constexpr std::string_view kChangedTableUses = "FROM IMPORTED_OBJECTS a "
                                               "INNER JOIN sapTables.WBCROSSGT b "
                                               "ON a.OBJ_NAME = b.NAME AND a.OBJECT = 'TABL' ";

// A table with the info lines "Populating {} table" and "Table {} populated successfully".
void populateDerivedTable(sqlite3xt::Db& work, std::string_view table, std::string_view select,
                          const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Populating {} table", table);
    // A failing script throws here, so the success line below is logged only once the new table is
    // in place.
    runInTransaction(work, sqlite3xt::recreateTableAs(table, sqlite3xt::SqlStatement(select)), logger);
    logger->info("Table {} populated successfully", table);
}

std::string tablProgXrefsSelect()
{
    // A program is its own method here, so TYPE and CALLER each fill two columns: ZREPORT using
    // ZTAB gives PROG, ZREPORT, PROG, ZREPORT, its package, ZTAB, TABL. The aliases a and b come
    // from kChangedTableUses.
    return fmt::format("SELECT a.TRKORR AS TRANSPORT_NUM, b.TYPE AS TYPE, b.CALLER AS NAME, b.TYPE AS METHODTYPE, "
                       "b.CALLER AS METHOD, c.DEVCLASS AS PACKAGE, b.NAME AS NONCODE_NAME, 'TABL' AS NONCODE_TYPE "
                       "{}"
                       "INNER JOIN sapTables.TADIR c ON b.TYPE = c.OBJECT AND b.CALLER = c.OBJ_NAME "
                       "WHERE b.TYPE = 'PROG'",
                       kChangedTableUses);
}

// The group of an include found through the main program that includes it: the
// program's name without "SAPL" at its start or right after its namespace.
std::string tablFugrXrefsSelect()
{
    // The first select covers uses inside a function module: the caller is the module's include,
    // which TFDIR maps to group and module, so LZORDERSU01 becomes ZORDERS and Z_ORDER. The second
    // covers other includes: the caller stays as METHOD, and main program SAPLZORDERS gives group
    // ZORDERS. UNION takes its column names from the first select, so the second needs no aliases.
    // The placeholders are numbered because the shared FROM part is inserted twice.
    return fmt::format("SELECT a.TRKORR AS TRANSPORT_NUM, 'FUGR' AS TYPE, c.FUGR AS NAME, b.TYPE AS METHODTYPE, "
                       "c.FUNCNAME AS METHOD, d.DEVCLASS AS PACKAGE, b.NAME AS NONCODE_NAME, "
                       "'TABL' AS NONCODE_TYPE "
                       "{0}"
                       "INNER JOIN sapTables.TFDIR c ON b.CALLER = c.INCLNAME "
                       "INNER JOIN sapTables.TADIR d ON d.OBJECT = 'FUGR' AND c.FUGR = d.OBJ_NAME "
                       "WHERE b.TYPE = 'FUNC' "
                       "UNION "
                       "SELECT a.TRKORR, 'FUGR', d.OBJ_NAME, b.TYPE, b.CALLER, d.DEVCLASS, b.NAME, 'TABL' "
                       "{0}"
                       "INNER JOIN sapTables.WBCROSSI c ON b.CALLER = c.NAME AND c.NAME NOT LIKE 'L%UXX' "
                       "INNER JOIN sapTables.TADIR d ON d.OBJECT = 'FUGR' AND d.OBJ_NAME = {1}(c.MASTER) "
                       "WHERE b.TYPE = 'INCL'",
                       kChangedTableUses, kStripSaplPrefixFunction);
}

std::string tablClasXrefsSelect()
{
    // Matches on b.INCLUDE, where the program and function-group selects match on CALLER. The
    // include name is compared whole, so the '=' padding between the class name and the method
    // suffix must be the same in WBCROSSGT and TMDIR.
    return fmt::format("SELECT a.TRKORR AS TRANSPORT_NUM, 'CLAS' AS TYPE, c.CLASSNAME AS NAME, b.TYPE AS METHODTYPE, "
                       "c.METHODNAME AS METHOD, d.DEVCLASS AS PACKAGE, b.NAME AS NONCODE_NAME, "
                       "'TABL' AS NONCODE_TYPE "
                       "{}"
                       "INNER JOIN sapTables.TMDIR c ON b.INCLUDE = c.INCLNAME "
                       "INNER JOIN sapTables.TADIR d ON d.OBJECT = 'CLAS' AND c.CLASSNAME = d.OBJ_NAME "
                       "WHERE b.TYPE = 'METH'",
                       kChangedTableUses);
}

// One select of INCLS_TO_FUGRS: a report source that is an include of a function
// group, the group found through the main program including it.
std::string functionGroupIncludeSelect(std::string_view condition)
{
    // TFDIR has one row per function module, so an include of a group with two modules is found
    // twice; the UNION in createInclsToFugrsTable reduces that to one row. A group with no row in
    // TFDIR gives nothing. The condition is pasted in after AND without parentheses, so a
    // top-level OR in it would bypass the REPS filter.
    return fmt::format("SELECT a.TRKORR AS TRANSPORT_NUM, 'FUGR' AS TYPE, c.FUGR AS NAME, 'INCL' AS METHODTYPE, "
                       "a.ACTUAL_NAME AS METHOD, d.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.WBCROSSI b ON a.OBJ_NAME = b.NAME "
                       "INNER JOIN sapTables.TFDIR c ON b.MASTER = c.PNAME "
                       "INNER JOIN sapTables.TADIR d ON d.OBJECT = 'FUGR' AND d.OBJ_NAME = c.FUGR "
                       "WHERE a.ACTUAL_TYPE = 'REPS' AND {}",
                       condition);
}

} // namespace

void createObjsDevclassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // The last condition admits report sources whatever their OBJECT is. The source of a
    // function-group include passes it too, but then drops out at the join unless TADIR lists it
    // under its own OBJECT and name. A program transported both as PROG and as REPS gives two
    // equal rows, which only the union merges.
    createDerivedTable(work, kObjsDevclasses,
                       "SELECT a.TRKORR AS TRANSPORT_NUM, a.OBJECT AS TYPE, a.OBJ_NAME AS NAME, "
                       "a.OBJECT AS METHODTYPE, a.OBJ_NAME AS METHOD, b.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.TADIR b ON a.OBJECT = b.OBJECT AND a.OBJ_NAME = b.OBJ_NAME "
                       "WHERE a.OBJECT IN ('PROG', 'TRAN', 'WAPA') OR a.ACTUAL_TYPE = 'REPS'",
                       logger);
}

// The list only decides between empty and filled tables. Which tables' uses are found depends on
// the TABL entries of IMPORTED_OBJECTS, since the selects never receive these names.
void createTablXrefTables(sqlite3xt::Db& work, std::span<const std::string> changedTables,
                          const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Creating tables {}, {}, {}", kTablProgXrefs, kTablFugrXrefs, kTablClasXrefs);
    std::string script;
    const auto add = [&script](const std::string& statements) {
        if (script.empty())
            script = statements;
        else
            sqlite3xt::appendSql(script, statements);
    };
    // Without a select there is nothing to derive columns from, so they are spelled out; the union
    // reads all eight by name even when the tables hold no rows.
    if (changedTables.empty()) {
        for (const std::string_view table : {kTablProgXrefs, kTablFugrXrefs, kTablClasXrefs})
            add(sqlite3xt::recreateTableStatement(table, kXrefColumns, kXrefTypes));
    } else {
        // The function-group select calls this SQL function by name. SQLite keeps such functions
        // per connection, so it has to be registered on `work` before the script runs.
        registerStripSaplPrefixFunction(work);
        add(sqlite3xt::recreateTableAs(kTablProgXrefs, sqlite3xt::SqlStatement(tablProgXrefsSelect())));
        add(sqlite3xt::recreateTableAs(kTablFugrXrefs, sqlite3xt::SqlStatement(tablFugrXrefsSelect())));
        add(sqlite3xt::recreateTableAs(kTablClasXrefs, sqlite3xt::SqlStatement(tablClasXrefsSelect())));
    }
    logger->debug("Recreating tables: {}, {}, {}. Stmt:\n{}", kTablProgXrefs, kTablFugrXrefs, kTablClasXrefs,
                  script);
    // All three tables share this transaction: if the last create fails, the first two are undone
    // as well, and the three never stem from different runs.
    runInTransaction(work, script, logger);
    logger->info("Tables {}, {}, {} created successfully", kTablProgXrefs, kTablFugrXrefs, kTablClasXrefs);
}

void createFuncsToFugrsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // A function module has no package of its own here: TFDIR leads to its group and TADIR is
    // asked for the group. Z_FM1 in transport T1 gives T1, FUGR, ZFG, FUNC, Z_FM1, ZPKG_FG.
    populateDerivedTable(work, kFuncsToFugrs,
                         "SELECT a.TRKORR AS TRANSPORT_NUM, 'FUGR' AS TYPE, b.FUGR AS NAME, 'FUNC' AS METHODTYPE, "
                         "a.OBJ_NAME AS METHOD, c.DEVCLASS AS PACKAGE "
                         "FROM IMPORTED_OBJECTS a "
                         "INNER JOIN sapTables.TFDIR b ON a.OBJ_NAME = b.FUNCNAME "
                         "INNER JOIN sapTables.TADIR c ON c.OBJECT = 'FUGR' AND c.OBJ_NAME = b.FUGR "
                         "WHERE a.OBJECT = 'FUNC'",
                         logger);
}

// The two conditions exclude each other by the first character. For "/NS/LFGF01" the text after
// the first slash is "NS/LFGF01", where INSTR finds the slash at 3; 3 + 2 = 5 is the position of
// the L in the full name. The check for > 0 matters because a name with a single slash, such as
// "/LABC", would otherwise be tested at position 2 and pass.
void createInclsToFugrsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // Includes in a namespace, "/NS/L...": the character after the second "/" is an L.
    const std::string select = fmt::format(
        "{} UNION {}", functionGroupIncludeSelect("SUBSTR(a.ACTUAL_NAME, 1, 1) = 'L'"),
        functionGroupIncludeSelect("SUBSTR(a.ACTUAL_NAME, 1, 1) = '/' "
                                   "AND INSTR(SUBSTR(a.ACTUAL_NAME, 2), '/') > 0 "
                                   "AND SUBSTR(a.ACTUAL_NAME, INSTR(SUBSTR(a.ACTUAL_NAME, 2), '/') + 2, 1) = 'L'"));
    populateDerivedTable(work, kInclsToFugrs, select, logger);
}

void createInclsToClassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // The expression for the class name stands both in the select and in the join. Change them
    // together, or NAME would no longer be the name whose package was looked up. METHOD keeps the
    // include name as transported, padding included.
    populateDerivedTable(work, kInclsToClasses,
                         "SELECT a.TRKORR AS TRANSPORT_NUM, 'CLAS' AS TYPE, "
                         "REPLACE(SUBSTR(a.OBJ_NAME, 1, 30), '=', ' ') AS NAME, 'INCL' AS METHODTYPE, "
                         "a.ACTUAL_NAME AS METHOD, b.DEVCLASS AS PACKAGE "
                         "FROM IMPORTED_OBJECTS a "
                         "INNER JOIN sapTables.TADIR b ON REPLACE(SUBSTR(a.OBJ_NAME, 1, 30), '=', ' ') = b.OBJ_NAME "
                         "WHERE a.ACTUAL_TYPE = 'CINC'",
                         logger);
}

void createFugrsToFuncsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // Gives one row per TFDIR row of the group: ZFG with Z_FM1 and Z_FM2 gives two, a group
    // without modules gives none.
    createDerivedTable(work, kFugrsToFuncs,
                       "SELECT a.TRKORR AS TRANSPORT_NUM, a.OBJECT AS TYPE, a.OBJ_NAME AS NAME, "
                       "'FUNC' AS METHODTYPE, b.FUNCNAME AS METHOD, c.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.TFDIR b ON a.OBJ_NAME = b.FUGR "
                       "INNER JOIN sapTables.TADIR c ON a.OBJECT = c.OBJECT AND a.OBJ_NAME = c.OBJ_NAME "
                       "WHERE a.ACTUAL_TYPE = 'FUGR'",
                       logger);
}

void createFugrsToInclsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // TFDIR is joined only to get from the group to its main program, but it multiplies the rows:
    // two modules in ZFG times the includes LZFGF01 and LZFGTOP make four, each include twice. The
    // union removes the repeats. WBCROSSI_FUGRS_INCLS has no sapTables prefix because it is itself
    // a derived table.
    createDerivedTable(work, kFugrsToIncls,
                       "SELECT a.TRKORR AS TRANSPORT_NUM, a.OBJECT AS TYPE, a.OBJ_NAME AS NAME, "
                       "'INCL' AS METHODTYPE, c.NAME AS METHOD, d.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.TFDIR b ON a.OBJ_NAME = b.FUGR "
                       "INNER JOIN WBCROSSI_FUGRS_INCLS c ON b.PNAME = c.MASTER "
                       "INNER JOIN sapTables.TADIR d ON a.OBJECT = d.OBJECT AND a.OBJ_NAME = d.OBJ_NAME "
                       "WHERE a.ACTUAL_TYPE = 'FUGR'",
                       logger);
}

void createClassesToMethsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // Filtering on ACTUAL_TYPE keeps out entries that belong to a class but carry only one include
    // (CINC); such an entry would otherwise bring in every method of the class.
    createDerivedTable(work, kClassesToMeths,
                       "SELECT a.TRKORR AS TRANSPORT_NUM, a.OBJECT AS TYPE, a.OBJ_NAME AS NAME, "
                       "'METH' AS METHODTYPE, b.METHODNAME AS METHOD, c.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.TMDIR b ON a.OBJ_NAME = b.CLASSNAME "
                       "INNER JOIN sapTables.TADIR c ON c.OBJECT = 'CLAS' AND a.OBJ_NAME = c.OBJ_NAME "
                       "WHERE a.ACTUAL_TYPE = 'CLAS'",
                       logger);
}

void createMethsToClassesTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // OBJ_NAME is fixed width: characters 1 to 30 hold the class, the method starts at 31.
    // "ZCL_A", 25 blanks and "M1" become ZCL_A and M1. Without TRIM the padded class would not
    // equal the TADIR name, and the row would not merge with the same method from
    // CLASSES_TO_METHS.
    createDerivedTable(work, kMethsToClasses,
                       "SELECT a.TRKORR AS TRANSPORT_NUM, 'CLAS' AS TYPE, TRIM(SUBSTR(a.OBJ_NAME, 1, 30)) AS NAME, "
                       "'METH' AS METHODTYPE, TRIM(SUBSTR(a.OBJ_NAME, 31, 60)) AS METHOD, b.DEVCLASS AS PACKAGE "
                       "FROM IMPORTED_OBJECTS a "
                       "INNER JOIN sapTables.TADIR b "
                       "ON b.OBJECT = 'CLAS' AND TRIM(SUBSTR(a.OBJ_NAME, 1, 30)) = b.OBJ_NAME "
                       "WHERE a.OBJECT = 'METH'",
                       logger);
}

void createUnionAllObjsWithDevclassTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    struct UnionSource {
        std::string_view table;
        bool hasNonCodeColumns;
    };
    // The flag must be true only for a table that has both NONCODE columns. The order of the
    // entries does not change which rows result, because UNION works on sets.
    static constexpr std::array parts{
        UnionSource{kObjsDevclasses, false}, UnionSource{kFugrsToFuncs, false},   UnionSource{kFuncsToFugrs, false},
        UnionSource{kTablProgXrefs, true},   UnionSource{kTablFugrXrefs, true},   UnionSource{kTablClasXrefs, true},
        UnionSource{kClassesToMeths, false}, UnionSource{kMethsToClasses, false}, UnionSource{kInclsToClasses, false},
        UnionSource{kInclsToFugrs, false},   UnionSource{kFugrsToIncls, false},   UnionSource{kEnhoXrefs, true},
    };
    std::string select;
    for (const auto& part : parts) {
        // UNION rather than UNION ALL: method M1 found both through its class and as a single
        // entry of the same transport appears once.
        if (!select.empty())
            select += " UNION ";
        // The filler keeps all selects at eight columns. Since it differs from a real name, a
        // method listed for an enhancement and the same method without one remain two rows.
        const std::string_view nonCode =
            part.hasNonCodeColumns ? "NONCODE_NAME, NONCODE_TYPE" : "'' AS NONCODE_NAME, '' AS NONCODE_TYPE";
        select += fmt::format("SELECT {}, {} FROM {}", kCodeUnitColumns, nonCode, part.table);
    }
    // Omitted suppresses the success line that the other derived tables log.
    createDerivedTable(work, kUnionAllObjsWithDevclass, select, logger, CreatedLine::Omitted);
}

// Each step commits by itself, so a throw halfway leaves the earlier tables renewed and the later
// ones as they were before the call.
void createCodeUnitTables(sqlite3xt::Db& work, std::span<const std::string> changedTables,
                          const std::function<void()>& createEnhoXrefs, const std::shared_ptr<util::ILogger>& logger)
{
    createObjsDevclassesTable(work, logger);
    createTablXrefTables(work, changedTables, logger);
    // ENHO_XREFS must exist by the time the union runs. The callback may do nothing if the table
    // was made beforehand.
    createEnhoXrefs();
    createFuncsToFugrsTable(work, logger);
    createInclsToFugrsTable(work, logger);
    createInclsToClassesTable(work, logger);
    createFugrsToFuncsTable(work, logger);
    // Has to precede the next call, whose select reads the table made here.
    createWbcrossiFugrsInclsTable(work, logger);
    createFugrsToInclsTable(work, logger);
    createClassesToMethsTable(work, logger);
    createMethsToClassesTable(work, logger);
    createUnionAllObjsWithDevclassTable(work, logger);
}

} // namespace zl::abap
