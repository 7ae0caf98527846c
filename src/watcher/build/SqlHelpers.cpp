/*
 * Builds SQL text for a SQLite connection and runs it. The two lookups turn a failed query into
 * false, while the functions that change the database call value() on the result, so that a
 * failure leaves them as an exception. createDerivedTable hands a drop-and-create script to
 * runInTransaction, and createWbcrossiFugrsInclsTable is one fixed use of it, which needs
 * sapTables attached beforehand.
 */
#include "SqlHelpers.h"

#include "sqlite3xt/SqlText.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <fmt/format.h>

namespace zl::abap {

std::string quoteSqlLiteral(std::string_view text)
{
    std::string literal(1, '\'');
    literal += util::replaceCharWithText(text, '\'', "''");
    literal += '\'';
    return literal;
}

bool isDatabaseAttached(sqlite3xt::Db& db, std::string_view schema)
{
    const auto list = db.exec("PRAGMA database_list;");
    if (!list)
        return false;
    return std::ranges::any_of(list->rows, [schema](const auto& row) { return row.size() >= 2 && row[1] == schema; });
}

bool tableExistsInSchema(sqlite3xt::Db& db, std::string_view schema, std::string_view table)
{
    const auto found = db.exec(fmt::format("SELECT 1 FROM {}.sqlite_master WHERE type = 'table' AND name = {};",
                                           schema, quoteSqlLiteral(table)));
    return found && !found->rows.empty();
}

void attachDatabase(sqlite3xt::Db& db, const std::filesystem::path& file, std::string_view schema,
                    const std::shared_ptr<util::ILogger>& logger)
{
    const std::string statement = fmt::format("ATTACH DATABASE {} AS {};", quoteSqlLiteral(file.string()), schema);
    logger->debug("Attaching database: {}", statement);
    db.exec(statement).value();
}

void runInTransaction(sqlite3xt::Db& db, const std::string& script, const std::shared_ptr<util::ILogger>& logger)
{
    // Declared before the script runs, so that an exception from either value() unwinds through it
    // with the commit not done.
    sqlite3xt::Transaction transaction(db, logger);
    db.exec(script).value();
    transaction.commit().value();
}

void createDerivedTable(sqlite3xt::Db& db, std::string_view table, std::string_view select,
                        const std::shared_ptr<util::ILogger>& logger, CreatedLine created)
{
    logger->info("Creating table {}", table);
    // Drop and create share one script and so one transaction: if the select fails, the rollback
    // brings the previous table back.
    const std::string script = sqlite3xt::recreateTableAs(table, sqlite3xt::SqlStatement(select));
    logger->debug("Creating table: {}. Stmt:\n{}", table, script);
    runInTransaction(db, script, logger);
    if (created == CreatedLine::Logged)
        logger->info("Table {} created successfully", table);
}

void createWbcrossiFugrsInclsTable(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
{
    // Byte comparisons rather than LIKE, which would also take lower-case names.
    createDerivedTable(work, "WBCROSSI_FUGRS_INCLS",
                       "SELECT * FROM sapTables.WBCROSSI "
                       "WHERE (SUBSTR(NAME, 1, 1) = 'L' OR INSTR(SUBSTR(NAME, 2, 30), '/L') > 0) "
                       "AND SUBSTR(NAME, -3, 1) <> 'U'",
                       logger, CreatedLine::Omitted);
}

} // namespace zl::abap
