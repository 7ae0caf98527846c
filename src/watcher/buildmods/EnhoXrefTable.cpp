/*
 * Fills ENHO_XREFS in one pass over a join of the transported enhancements and their includes. A
 * joined row is parsed, turned into a target, matched to a package and inserted; the first of
 * these steps that finds nothing logs its reason and the loop goes on with the next row. The read,
 * lookup and insert statements are prepared once, before the loop. The table is recreated ahead of
 * the transaction that holds the inserts.
 */
#include "EnhoXrefTable.h"

#include "CodeUnitTables.h"
#include "EnhoTarget.h"
#include "ImportedTransportTables.h"
#include "build/SqlHelpers.h"
#include "sqlite3xt/SqliteCpp.h"
#include "sqlite3xt/StatementBuilders.h"
#include "table/TableReader.h"
#include "util/ILogger.h"

#include <fmt/format.h>
#include <optional>

namespace zl::abap {

namespace {

constexpr std::string_view kTable = kEnhoXrefs;
constexpr int kRow = 100; // SQLITE_ROW

// The package of a TADIR object, through one prepared statement with bound values.
class PackageLookup {
public:
    PackageLookup(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger) : query_(work, logger)
    {
        // A copy that cannot be queried finds nothing, like one without the object.
        (void)query_.prepare(sqlite3xt::SqlStatement(
            "SELECT DEVCLASS FROM sapTables.TADIR WHERE OBJECT = ? AND OBJ_NAME = ? LIMIT 1;"));
    }

    // None when the object has no row or the query fails.
    std::optional<std::string> find(std::string_view object, std::string_view name)
    {
        // Filled before the reset, which has to follow each lookup: SQLite refuses new bindings on
        // a statement that was stepped and not reset.
        std::optional<std::string> package;
        // A row with a NULL DEVCLASS gives an empty package, not none, so the caller still writes
        // its row.
        if (query_.bind(1, object) && query_.bind(2, name) && query_.executeStep() &&
            query_.lastResultCode() == kRow)
            package = query_.getColumnString(0).value_or("");
        (void)query_.reset();
        return package;
    }

private:
    sqlite3xt::Statement query_;
};

// A NULL column reads as empty text, so a NULL PROGRAMNAME takes the same path as an empty one.
std::string columnText(const sqlite3xt::Statement& statement, int column)
{
    return statement.getColumnString(column).value_or("");
}

} // namespace

void createEnhoXrefTable(sqlite3xt::Db& work, bool enhoSupported, const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Creating table {}", kTable);
    runInTransaction(work, sqlite3xt::recreateTableStatement(kTable, kXrefColumns, kXrefTypes), logger);
    // Tested after the recreation, so old rows go in either case, and before the join, whose
    // prepare would throw without ENHINCINX.
    if (!enhoSupported) {
        logger->info("Table {} created (empty — ENHINCINX unavailable)", kTable);
        return;
    }

    const std::string query = fmt::format(
        "SELECT DISTINCT a.TRKORR, a.OBJ_NAME, e.FULL_NAME, e.PROGRAMNAME FROM {} a INNER JOIN {}.ENHINCINX e "
        "ON a.OBJ_NAME = e.ENHNAME WHERE a.OBJECT = 'ENHO' AND e.VERSION = 'A'",
        kImportedObjectsTable, "sapTables");
    logger->debug("Querying ENHO-to-target mappings: {}", query);
    sqlite3xt::Transaction transaction(work, logger);
    sqlite3xt::Statement insert(work, logger);
    insert.prepare(sqlite3xt::insertStatement(kTable, kXrefColumns)).value();
    sqlite3xt::Statement mappings(work, logger);
    mappings.prepare(sqlite3xt::SqlStatement(query)).value();
    PackageLookup packages(work, logger);
    std::uint64_t count = 0;
    while (mappings.step() == kRow) {
        const std::string transport = columnText(mappings, 0);
        const std::string enhancement = columnText(mappings, 1);
        const std::string fullName = columnText(mappings, 2);
        const std::string programName = columnText(mappings, 3);
        const auto parsed = parseCrossReferenceName(fullName);
        if (!parsed) {
            logger->debug("Skipping ENHO '{}': could not parse FULL_NAME '{}'", enhancement, fullName);
            continue;
        }
        const EnhoTarget target = enhoTargetOf(*parsed, programName);
        // A function in program "SAPL" has an empty group name and ends here; the program "SAPL"
        // itself has a name and fails at the lookup of FUGR ''.
        if (target.name.empty()) {
            logger->debug("Skipping ENHO '{}': empty target name (FULL_NAME='{}', PROGRAMNAME='{}')", enhancement,
                          fullName, programName);
            continue;
        }
        const auto package = packages.find(target.lookupType, target.lookupName);
        if (!package) {
            logger->debug("Skipping ENHO '{}': target {} '{}' not found in TADIR", enhancement, target.lookupType,
                          target.lookupName);
            continue;
        }
        // The values stand in the order of the table's columns. They are all text, so two swapped
        // ones would be stored without an error.
        const std::string row[] = {transport,     target.type, target.name, target.methodType,
                                   target.method, *package,    enhancement, "ENHO"};
        table::insertTextRow(insert, row);
        ++count;
    }
    transaction.commit().value();
    logger->info("Table {} created successfully with {} rows", kTable, count);
}

} // namespace zl::abap
