// Which repository objects production used: derived from the performance
// history's usage summary (phd.AppSum) and the function modules of the SAP
// tables copy (sapTables.TFDIR), in the work database.
#include "RepositoryTablesSteps.h"

#include "SqlHelpers.h"

#include <fmt/format.h>

namespace zl::abap {

namespace {

using sqlite3xt::SqlStatement;

std::string recreate(std::string_view table, std::string_view select)
{
    return sqlite3xt::recreateTableAs(table, SqlStatement(select));
}

// A recreated table with a statement that finishes its rows, logged as one script.
void recreateAndUpdate(sqlite3xt::Db& work, std::string_view table, std::string_view select,
                       std::string_view update, const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Creating table {}", table);
    std::string script = recreate(table, select);
    sqlite3xt::appendSql(script, sqlite3xt::makeSqlScript(update));
    logger->debug("Recreating table: {}. Stmt: {}", table, script);
    runInTransaction(work, script, logger);
    logger->info("Table {} created successfully", table);
}

} // namespace

void createUsageTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Populating {} table", "TFDIR_FUNCTION_GROUPS");
    runInTransaction(work,
                     recreate("FUNCS_IN_APPSTAT", "SELECT DISTINCT TYPE, NAME FROM phd.AppSum WHERE TYPE = 'FUNC'"),
                     logger);
    runInTransaction(work,
                     recreate("TFDIR_FUNCTION_GROUPS", "SELECT * FROM sapTables.TFDIR WHERE FUNCNAME IN "
                                                       "(SELECT DISTINCT NAME FROM FUNCS_IN_APPSTAT)"),
                     logger);
    logger->info("Table {} populated successfully", "TFDIR_FUNCTION_GROUPS");

    // The copy's FUGR is the group of a function-group program: "SAPL" taken only
    // from the start of the name or right after its namespace.
    logger->info("Creating table {}", "FUGR_FROM_FUNC");
    const SqlStatement fugrFromFunc = sqlite3xt::createTableAs(
        "FUGR_FROM_FUNC", SqlStatement("SELECT DISTINCT FUNCNAME, 'FUGR' AS TYPE, FUGR AS NAME "
                                       "FROM TFDIR_FUNCTION_GROUPS"));
    logger->debug("Creating table: {}", fugrFromFunc.str());
    std::string script = sqlite3xt::dropTableIfExists("FUGR_FROM_FUNC");
    sqlite3xt::appendSql(script, fugrFromFunc.str());
    runInTransaction(work, script, logger);
    logger->info("Table {} created successfully", "FUGR_FROM_FUNC");

    recreateAndUpdate(work, "CLAS_PROG_TRAN_FUGR",
                      "SELECT DISTINCT TYPE, NAME FROM phd.AppSum "
                      "WHERE TYPE IN ('CLAS', 'PROG', 'TCOD', 'FUGR', 'WAPA', 'IWSV', 'G4BA')",
                      "UPDATE CLAS_PROG_TRAN_FUGR SET TYPE = 'TRAN' WHERE TYPE = 'TCOD'", logger);
    // An OData service's TADIR name: the service name in 35 characters and its version.
    recreateAndUpdate(work, "IWSV_TYPES", "SELECT DISTINCT TYPE, NAME FROM phd.AppSum WHERE TYPE = 'IWSV'",
                      "UPDATE IWSV_TYPES SET NAME = substr(printf('%-35s', NAME), 1, 35) || '0001'", logger);

    logger->info("Unionizing tables {} and {} and {}", "CLAS_PROG_TRAN_FUGR", "IWSV_TYPES", "FUGR_FROM_FUNC");
    const std::string unionScript =
        recreate("UNION_FUGR_PHD_TYPES", "SELECT TYPE, NAME FROM CLAS_PROG_TRAN_FUGR "
                                         "UNION SELECT TYPE, NAME FROM IWSV_TYPES "
                                         "UNION SELECT DISTINCT TYPE, NAME FROM FUGR_FROM_FUNC");
    logger->debug("Recreating table: {}. Stmt: {}", "UNION_FUGR_PHD_TYPES", unionScript);
    runInTransaction(work, unionScript, logger);
    logger->info("Table {} created successfully", "UNION_FUGR_PHD_TYPES");
}

} // namespace zl::abap
