/*
 * Keeps one set of rows per date in a SQLite table and swaps, reads or removes that set as a
 * whole. Saving deletes the date's rows and inserts the new ones, loading rebuilds the map row by
 * row, and cleaning runs the same delete on its own. The results of prepare, bind and execute are
 * unwrapped with value(), so a failure in one of them leaves the method as an exception.
 */
#include "ScmonSnapshotStore.h"

#include "StagingTables.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/FileLock.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "util/RunTimer.h"

#include <fmt/chrono.h>

namespace zl::abap {

namespace {

constexpr const char* kDeleteDate = "DELETE FROM scmon_snapshots WHERE DATE = ?;";

// Joins the transaction the caller has open: within save() the delete is undone together with the
// inserts, from cleanDate() it takes effect by itself. A date without rows is no error.
void deleteDate(sqlite3xt::Db& db, const std::shared_ptr<util::ILogger>& logger, const std::string& date)
{
    sqlite3xt::Statement erase(db, logger);
    erase.prepare(sqlite3xt::SqlStatement(kDeleteDate)).value();
    erase.bind(1, date).value();
    erase.execute().value();
}

} // namespace

SqliteScmonSnapshotStore::SqliteScmonSnapshotStore(const std::wstring& path,
                                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : logger_(std::move(logger))
{
    const std::filesystem::path file(util::toUtf8(path));
    // SQLite creates a missing database file but not its folders, so these come first.
    util::createLockFolders(file.parent_path());
    db_ = std::make_unique<sqlite3xt::Db>(file, logger_, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate);
    // The primary key allows one count per key and date, so save() has to delete the date's rows
    // before it inserts them again.
    db_->exec("CREATE TABLE IF NOT EXISTS scmon_snapshots (DATE TEXT NOT NULL, ROOT_TYPE TEXT NOT NULL, ROOT_NAME TEXT "
              "NOT NULL, PROC_TYPE TEXT NOT NULL, PROC_NAME TEXT NOT NULL, COUNT INTEGER NOT NULL, PRIMARY KEY (DATE, "
              "ROOT_TYPE, ROOT_NAME, PROC_TYPE, PROC_NAME))")
        .value();
}

SqliteScmonSnapshotStore::~SqliteScmonSnapshotStore() = default;

void SqliteScmonSnapshotStore::save(const std::string& date, const ScmonSnapshot& snapshot)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3xt::Transaction transaction(*db_, logger_, "scmon_snapshots");
    deleteDate(*db_, logger_, date);
    sqlite3xt::Statement insert(*db_, logger_);
    // This list, not the column order of the table, sets the bind numbers below: DATE is 5 and
    // COUNT is 6.
    insert.prepare(makeInsertSql("scmon_snapshots", {"ROOT_TYPE", "ROOT_NAME", "PROC_TYPE", "PROC_NAME", "DATE", "COUNT"}))
        .value();
    // An empty snapshot skips the loop, so the commit merely removes the date's rows and load()
    // then returns an empty map.
    for (const auto& [key, count] : snapshot) {
        insert.bind(1, key.rootType).value();
        insert.bind(2, key.rootName).value();
        insert.bind(3, key.procType).value();
        insert.bind(4, key.procName).value();
        insert.bind(5, date).value();
        insert.bind(6, std::int64_t{count}).value();
        insert.execute().value();
    }
    transaction.commit().value();
    logger_->debug("Saved SCMON snapshot for date={}: {} entries in {:%T}", date, snapshot.size(),
                   util::elapsedSince(start));
}

ScmonSnapshot SqliteScmonSnapshotStore::load(const std::string& date)
{
    sqlite3xt::Statement select(*db_, logger_);
    select
        .prepare(sqlite3xt::SqlStatement(
            "SELECT ROOT_TYPE, ROOT_NAME, PROC_TYPE, PROC_NAME, COUNT FROM scmon_snapshots WHERE DATE = ?;"))
        .value();
    select.bind(1, date).value();
    ScmonSnapshot snapshot;
    while (select.step() == 100) { // a row
        // Result columns count from 0, whereas bind parameters count from 1.
        ScmonSnapshotKey key{select.getColumnString(0).value_or(""), select.getColumnString(1).value_or(""),
                             select.getColumnString(2).value_or(""), select.getColumnString(3).value_or("")};
        snapshot[std::move(key)] = select.getColumnInt64(4).value_or(0);
    }
    logger_->debug("Loaded SCMON snapshot for date={}: {} entries", date, snapshot.size());
    return snapshot;
}

void SqliteScmonSnapshotStore::cleanDate(const std::string& date)
{
    deleteDate(*db_, logger_, date);
    logger_->debug("Cleaned SCMON snapshot data for date={}", date);
}

} // namespace zl::abap
