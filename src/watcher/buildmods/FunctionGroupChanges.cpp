/*
 * Finds which function modules left or joined the function groups listed in the work database, by
 * setting an older copy of TFDIR against a fresh one. compareFunctionGroups first moves the old
 * copy out of the way, narrows it to the carried groups in a snapshot table, lets copyTfdir read
 * the new state, and then takes a set difference per group. What lasts from run to run is held in
 * the tables database as TFDIR and TFDIR_PREVIOUS, so the old copy has to be secured before the
 * new one is written. advanceTfdirBaseline closes the cycle by dropping TFDIR_PREVIOUS, which lets
 * the next run rename the then current TFDIR.
 */
#include "FunctionGroupChanges.h"

#include "build/BuildPaths.h"
#include "ImportedTransportTables.h"
#include "build/RepositoryTablesSteps.h"
#include "build/SqlHelpers.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <iterator>

namespace zl::abap {

namespace {

constexpr std::string_view kMainSchema = "main";
constexpr std::string_view kBuildMapSchema = "buildMapTables";

// Builds the inside of an SQL IN list: the names ZFG and O'G become 'ZFG', 'O''G'. An empty vector
// gives empty text, so createTfdirSnapshot tests for that before it calls.
std::string joinedLiterals(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty())
            joined += ", ";
        joined += quoteSqlLiteral(text);
    }
    return joined;
}

// DISTINCT matters: a group carried by two transports would otherwise be compared twice and its
// deleted functions inserted twice. The query sets no order among the groups.
std::vector<std::string> carriedFunctionGroups(sqlite3xt::Db& work)
{
    auto result =
        work.exec(fmt::format("SELECT DISTINCT OBJ_NAME FROM {} WHERE OBJECT = 'FUGR';", kImportedObjectsTable))
            .value();
    std::vector<std::string> groups;
    for (auto& row : result.rows)
        groups.push_back(std::move(row.at(0)));
    return groups;
}

// The transport of the group's first FUGR entry, or empty when there is none.
std::string transportOfGroup(sqlite3xt::Db& work, std::string_view group, const std::shared_ptr<util::ILogger>& logger)
{
    // Rowid order is the order in which the entries were inserted, so with ZFG under QASK900003
    // and then QASK900004 the first of the two is returned.
    sqlite3xt::Statement query(
        work,
        sqlite3xt::SqlStatement(fmt::format(
            "SELECT TRKORR FROM {} WHERE OBJECT = 'FUGR' AND OBJ_NAME = ? ORDER BY rowid LIMIT 1;",
            kImportedObjectsTable)),
        logger);
    query.bind(1, group).value();
    constexpr int kRow = 100; // SQLITE_ROW
    if (query.step() != kRow)
        return {};
    return query.getColumnString(0).value_or("");
}

// Makes TFDIR_PREVIOUS hold the baseline of this run and returns where it came
// from. A baseline kept by a run that failed stays as it is; otherwise the last
// successful run's copy becomes it, else the build map's TFDIR, else nothing.
std::string keepTfdirBaseline(sqlite3xt::Db& tablesDb, const config::pipeline& pipeline, bool reported,
                              const std::shared_ptr<util::ILogger>& logger)
{
    // The returned schema name only feeds the log message. The baseline itself ends up in this
    // database's TFDIR_PREVIOUS on each path, and the snapshot is read from there.
    if (keepTfdirCopyAsBaseline(tablesDb, logger))
        return std::string(kMainSchema);
    const std::filesystem::path buildMapTables = buildMapTablesDbPath(pipeline);
    if (std::filesystem::exists(buildMapTables)) {
        // The connection may have the build map attached already, and SQLite refuses a second
        // attachment under the same name.
        if (!isDatabaseAttached(tablesDb, kBuildMapSchema))
            attachDatabase(tablesDb, buildMapTables, kBuildMapSchema, logger);
        if (tableExistsInSchema(tablesDb, kBuildMapSchema, kTfdirTable)) {
            if (reported)
                logger->info("Local TFDIR missing; using build-map TFDIR baseline for FUNC diff");
            // Copying the rows, rather than reading the attached table later, makes them a kept
            // baseline: if this run fails, the next one finds TFDIR_PREVIOUS and does not need the
            // build map.
            runInTransaction(tablesDb,
                             fmt::format("CREATE TABLE {} AS SELECT FUNCNAME, FUGR FROM {}.{};", kPreviousTfdirTable,
                                         kBuildMapSchema, kTfdirTable),
                             logger);
            return std::string(kBuildMapSchema);
        }
    }
    if (reported)
        logger->warn("No TFDIR baseline available (local or build-map); FUNC diff starts from an empty baseline");
    // The empty table is a baseline too. Without it, a failed run would leave its TFDIR copy to be
    // renamed as the next baseline, and functions deleted after that would be measured from the
    // wrong state.
    runInTransaction(tablesDb, fmt::format("CREATE TABLE {} (FUNCNAME TEXT, FUGR TEXT);", kPreviousTfdirTable),
                     logger);
    return std::string(kMainSchema);
}

// The snapshot supplies the old set and TFDIR the new one. With Z_F1, Z_F2, Z_F3 before and Z_F1,
// Z_F3, Z_F4 now, Z_F2 gets a row and Z_F4 just a log line. The transport is looked up once per
// group, and not at all when nothing was deleted.
void reportGroupChanges(sqlite3xt::Db& work, sqlite3xt::Db& tablesDb, const std::string& group,
                        DeletedObjectInsert& deletedRows, const std::shared_ptr<util::ILogger>& logger)
{
    const auto changes = compareFunctionSets(functionsOfFunctionGroup(tablesDb, kTfdirSnapshotTable, group),
                                             functionsOfFunctionGroup(tablesDb, kTfdirTable, group));
    if (!changes.deleted.empty()) {
        const std::string transport = transportOfGroup(work, group, logger);
        for (const auto& function : changes.deleted) {
            logger->info("Detected deleted FUNC '{}' from FUGR '{}'", function, group);
            deletedRows.insert(transport, "FUNC", "", function);
        }
    }
    for (const auto& function : changes.added)
        logger->info("Detected added FUNC '{}' to FUGR '{}'", function, group);
}

} // namespace

bool keepTfdirCopyAsBaseline(sqlite3xt::Db& tablesDb, const std::shared_ptr<util::ILogger>& logger)
{
    // This test comes first because both tables can exist after a failed run. TFDIR is then that
    // run's copy and must not replace the older baseline.
    if (tableExistsInSchema(tablesDb, kMainSchema, kPreviousTfdirTable))
        return true;
    if (!tableExistsInSchema(tablesDb, kMainSchema, kTfdirTable))
        return false;
    runInTransaction(tablesDb, fmt::format("ALTER TABLE {} RENAME TO {};", kTfdirTable, kPreviousTfdirTable), logger);
    return true;
}

void createTfdirSnapshot(sqlite3xt::Db& db, const std::vector<std::string>& functionGroups, std::string_view source,
                         std::string_view table)
{
    // A run that failed before its own cleanup can have left a snapshot behind, and CREATE TABLE
    // would fail on it.
    db.exec(fmt::format("DROP TABLE IF EXISTS {};", kTfdirSnapshotTable)).value();
    if (!functionGroups.empty() && tableExistsInSchema(db, source, table))
        db.exec(fmt::format("CREATE TABLE {} AS SELECT FUNCNAME, FUGR FROM {}.{} WHERE FUGR IN ({});",
                            kTfdirSnapshotTable, source, table, joinedLiterals(functionGroups)))
            .value();
    else
        db.exec(fmt::format("CREATE TABLE {} (FUNCNAME TEXT, FUGR TEXT);", kTfdirSnapshotTable)).value();
}

// The table name is pasted in as it stands, so pass one of the table constants; the group name is
// quoted and may hold any characters.
std::set<std::string> functionsOfFunctionGroup(sqlite3xt::Db& db, std::string_view table,
                                               std::string_view functionGroup)
{
    auto result =
        db.exec(fmt::format("SELECT FUNCNAME FROM {} WHERE FUGR = {};", table, quoteSqlLiteral(functionGroup))).value();
    std::set<std::string> functions;
    for (auto& row : result.rows)
        functions.insert(std::move(row.at(0)));
    return functions;
}

FunctionSetChanges compareFunctionSets(const std::set<std::string>& previous, const std::set<std::string>& current)
{
    FunctionSetChanges changes;
    // set_difference needs both inputs sorted by the same order, which std::set guarantees.
    std::ranges::set_difference(current, previous, std::inserter(changes.added, changes.added.end()));
    std::ranges::set_difference(previous, current, std::inserter(changes.deleted, changes.deleted.end()));
    return changes;
}

void compareFunctionGroups(sqlite3xt::Db& work, sqlite3xt::Db& tablesDb, rfccpp::RfcConn& qas,
                           const config::pipeline& pipeline, const std::shared_ptr<util::ILogger>& logger)
{
    const std::vector<std::string> groups = carriedFunctionGroups(work);
    logger->info("Found {} FUGRs in transport for TFDIR diff", groups.size());
    // Kept even without groups: a failure after the copy below must not make it the next baseline.
    const std::string source = keepTfdirBaseline(tablesDb, pipeline, !groups.empty(), logger);
    if (!groups.empty()) {
        createTfdirSnapshot(tablesDb, groups, kMainSchema, kPreviousTfdirTable);
        logger->info("TFDIR snapshot captured for {} FUGRs (source: {})", groups.size(), source);
    }
    // From here on TFDIR holds the new state. If the copy throws, TFDIR_PREVIOUS already holds the
    // old one for the next run.
    copyTfdir(qas, tablesDb, logger);
    if (groups.empty())
        return;
    DeletedObjectInsert deletedRows(work, logger);
    for (const auto& group : groups)
        reportGroupChanges(work, tablesDb, group, deletedRows, logger);
    tablesDb.exec(fmt::format("DROP TABLE IF EXISTS {};", kTfdirSnapshotTable)).value();
    logger->info("TFDIR diff complete");
}

void advanceTfdirBaseline(sqlite3xt::Db& tablesDb, const std::shared_ptr<util::ILogger>& logger)
{
    // Without a fresh copy the kept baseline is all there is.
    if (!tableExistsInSchema(tablesDb, kMainSchema, kTfdirTable))
        return;
    // With TFDIR_PREVIOUS gone, the next keepTfdirCopyAsBaseline falls through to renaming TFDIR.
    // A second call in a row changes nothing.
    runInTransaction(tablesDb, fmt::format("DROP TABLE IF EXISTS {};", kPreviousTfdirTable), logger);
}

} // namespace zl::abap
