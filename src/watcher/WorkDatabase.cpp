/*
 * Helpers for work on one SQLite connection: quoting text, checking for and attaching a second
 * database, and running a script as one transaction.
 */
#include "WorkDatabase.h"

#include "util/TextConversion.h"

#include <algorithm>
#include <fmt/format.h>

namespace zl::abap {

std::string quoteSqlLiteral(std::string_view text)
{
    // Doubles each quote inside the text, so it's becomes 'it''s'.
    std::string literal(1, '\'');
    literal += util::replaceCharWithText(text, '\'', "''");
    literal += '\'';
    return literal;
}

bool isDatabaseAttached(sqlite3xt::Db& db, std::string_view schema)
{
    const auto list = db.exec("PRAGMA database_list;");
    // A failed query counts as not attached.
    if (!list)
        return false;
    // Column 1 of each row is the schema name; the size test guards that access.
    return std::ranges::any_of(list->rows, [schema](const auto& row) { return row.size() >= 2 && row[1] == schema; });
}

void attachDatabase(sqlite3xt::Db& db, const std::filesystem::path& file, std::string_view schema,
                    const std::shared_ptr<util::ILogger>& logger)
{
    // Only the path is quoted; the schema name must already be a valid SQL identifier.
    const std::string statement = fmt::format("ATTACH DATABASE {} AS {};", quoteSqlLiteral(file.string()), schema);
    logger->debug("Attaching database: {}", statement);
    db.exec(statement).value();
}

void runInTransaction(sqlite3xt::Db& db, const std::string& script, const std::shared_ptr<util::ILogger>& logger)
{
    sqlite3xt::Transaction transaction(db, logger);
    // A failing script throws here, so commit is not reached.
    db.exec(script).value();
    transaction.commit().value();
}

} // namespace zl::abap
