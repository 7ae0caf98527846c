/*
 * Turns SCMON_VDATA rows into counts per call key, compares two such snapshots and deletes the
 * rows of keys that did not change. The steps build on each other: the snapshot must be taken from
 * the full table, the diff needs an older snapshot to compare with, and the filter then changes
 * the table in place. Keys travel as plain text throughout, so they can be hashed in memory and
 * matched again in SQL.
 */
#include "ScmonSnapshot.h"

#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/UtcTime.h"
#include "util/RunTimer.h"

#include <fmt/format.h>

#include <functional>
#include <variant>

namespace zl::abap {

namespace {

// A column read as the key text: NULL gives "", numbers their decimal text.
std::string keyText(const sqlite3xt::SqliteVariant& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    if (const auto* real = std::get_if<double>(&value))
        return fmt::format("{}", *real);
    // The size is passed along, so bytes after an embedded zero are kept.
    if (const auto* blob = std::get_if<std::vector<std::byte>>(&value))
        return std::string(reinterpret_cast<const char*>(blob->data()), blob->size());
    return {};
}

} // namespace

std::size_t ScmonSnapshotKeyHash::operator()(const ScmonSnapshotKey& key) const noexcept
{
    std::size_t seed = 0;
    // Each text is mixed with the seed left by the ones before it, so position counts: the same
    // texts in swapped fields normally hash differently. Equal keys give equal hashes, as the
    // unordered containers require.
    for (const std::string* text : {&key.rootType, &key.rootName, &key.procType, &key.procName})
        seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
    return seed;
}

std::string scmonSnapshotDate(std::chrono::system_clock::time_point sapNow) { return util::utcSapDate(sapNow); }

ScmonSnapshot buildSnapshotFromDb(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
{
    // COUNTER is stored as text, and summing text directly would give a floating-point result.
    // With the cast, two rows of one key holding '4' and '7' give the integer 11.
    const sqlite3xt::SqlStatement sql(fmt::format(
        "SELECT {}, {}, {}, {}, SUM(CAST({} AS INTEGER)) as TOTAL_COUNT FROM SCMON_VDATA GROUP BY {}, {}, {}, {};",
        "ROOTTYPE", "ROOTNAME", "PROCTYPE", "PROCNAME", "COUNTER", "ROOTTYPE", "ROOTNAME", "PROCTYPE", "PROCNAME"));
    sqlite3xt::Statement select(db, logger);
    select.prepare(sql).value();
    ScmonSnapshot snapshot;
    while (select.step() == 100) { // a row
        ScmonSnapshotKey key{keyText(select.getColumn(0)), keyText(select.getColumn(1)), keyText(select.getColumn(2)),
                             keyText(select.getColumn(3))};
        snapshot[std::move(key)] = select.getColumnInt64(4).value_or(0);
    }
    logger->debug("Built SCMON snapshot with {} aggregated entries", snapshot.size());
    return snapshot;
}

ScmonKeySet computeScmonDiff(const ScmonSnapshot& previous, const ScmonSnapshot& current)
{
    ScmonKeySet diff;
    // Only `current` is walked, so a key that has vanished since is not reported. With previous
    // A=4, B=7 and current A=4, B=9, C=1 the diff is B and C; a lower count is a change as well.
    for (const auto& [key, count] : current) {
        const auto stored = previous.find(key);
        if (stored == previous.end() || stored->second != count)
            diff.insert(key);
    }
    return diff;
}

void filterScmonVDataByDiff(sqlite3xt::Db& db, const ScmonKeySet& diff, std::shared_ptr<util::ILogger> logger)
{
    // With no keys to keep, the key table is not needed and a plain DELETE does the work.
    if (diff.empty()) {
        logger->debug("SCMON diff is empty, deleting all rows from SCMON_VDATA");
        db.exec("DELETE FROM SCMON_VDATA").value();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // A run that threw before its final DROP can leave the table behind on this connection, and
    // the CREATE would then fail.
    db.exec("DROP TABLE IF EXISTS _scmon_diff_keys").value();
    // The primary key gives the DELETE below an index for its lookup per row. It cannot be
    // violated, since the keys come from a set.
    db.exec("CREATE TEMP TABLE _scmon_diff_keys (ROOT_TYPE TEXT NOT NULL, ROOT_NAME TEXT NOT NULL, PROC_TYPE TEXT NOT "
            "NULL, PROC_NAME TEXT NOT NULL, PRIMARY KEY (ROOT_TYPE, ROOT_NAME, PROC_TYPE, PROC_NAME))")
        .value();
    {
        const auto insertStart = std::chrono::steady_clock::now();
        sqlite3xt::Statement insert(db, logger);
        insert
            .prepare(sqlite3xt::SqlStatement(
                "INSERT INTO _scmon_diff_keys (ROOT_TYPE, ROOT_NAME, PROC_TYPE, PROC_NAME) VALUES (?, ?, ?, ?);"))
            .value();
        // One transaction for all keys spares a commit per insert. The enclosing block ends it and
        // the statement before the DELETE and DROP run.
        sqlite3xt::Transaction transaction(db, logger, "_scmon_diff_keys");
        for (const auto& key : diff) {
            insert.bind(1, key.rootType).value();
            insert.bind(2, key.rootName).value();
            insert.bind(3, key.procType).value();
            insert.bind(4, key.procName).value();
            insert.execute().value();
        }
        transaction.commit().value();
        logger->debug("Inserted {} SCMON diff keys in {} ms", diff.size(), util::elapsedSince(insertStart).count());
    }
    const auto deleteStart = std::chrono::steady_clock::now();
    // A changed key keeps all its rows with their full counters, not just the increase: if B went
    // from 7 to 9, the rows that add up to 9 remain.
    db.exec("DELETE FROM SCMON_VDATA WHERE NOT EXISTS (SELECT 1 FROM _scmon_diff_keys d WHERE d.ROOT_TYPE = "
            "SCMON_VDATA.ROOTTYPE AND d.ROOT_NAME = SCMON_VDATA.ROOTNAME AND d.PROC_TYPE = SCMON_VDATA.PROCTYPE AND "
            "d.PROC_NAME = SCMON_VDATA.PROCNAME)")
        .value();
    logger->debug("Filtered SCMON_VDATA by SCMON diff keys in {} ms", util::elapsedSince(deleteStart).count());
    db.exec("DROP TABLE IF EXISTS _scmon_diff_keys").value();
    // The number is that of keys; the table may hold several rows for each.
    logger->info("Filtered SCMON_VDATA to {} changed keys in {} ms", diff.size(), util::elapsedSince(start).count());
}

} // namespace zl::abap
