/*
 * Collects SCMON rows into a temporary in-memory database, reduces them to a snapshot of counts
 * per key and compares it with the one the store holds for a date. The diffing calls save the new
 * snapshot and hand the caller the changed keys with a database cut down to their rows; the
 * baseline and refresh calls only save. The current date follows each saved snapshot or handled
 * date change, and the baseline flag only decides whether a warning is logged.
 */
#include "ScmonSnapshotManager.h"

#include "ScmonDataSource.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"

#include <fmt/chrono.h>
#include <gsl/assert>

namespace zl::abap {

namespace {

// The sources only insert, so the table has to offer the column names they use. COUNTER is text
// here, which is why the snapshot query casts it before summing.
constexpr const char* kCreateScmonVData =
    "CREATE TABLE IF NOT EXISTS SCMON_VDATA (TRIGID INTEGER NOT NULL, SUBID INTEGER NOT NULL, SLICEID INTEGER NOT "
    "NULL, SLICESTART TEXT, SLICEEND TEXT, SLICEGROUPID INTEGER, ROOTTYPE TEXT, ROOTNAME TEXT, PROGNAME TEXT, OBJECT "
    "TEXT, OBJ_NAME TEXT, PROCTYPE TEXT, PROCNAME TEXT, CLASSNAME TEXT, COUNTER TEXT, SUMMATION INTEGER)";

} // namespace

ScmonSnapshotManager::ScmonSnapshotManager(std::unique_ptr<IScmonSnapshotStore> store,
                                           std::shared_ptr<util::ILogger> logger)
    : store_(std::move(store)), logger_(std::move(logger))
{
    // The members are checked because both parameters have been moved from at this point.
    Expects(store_ != nullptr);
    Expects(logger_ != nullptr);
}

ScmonSnapshotManager::~ScmonSnapshotManager() = default;

std::unique_ptr<sqlite3xt::Db> ScmonSnapshotManager::collectIntoMemoryDb(IScmonDataSource& source,
                                                                         const std::string& date)
{
    // Each ":memory:" connection has a database of its own that vanishes when it closes, so no
    // rows of an earlier collection can mix in.
    auto db = std::make_unique<sqlite3xt::Db>(":memory:", logger_, crypto::UnprotectedBlob{},
                                              sqlite3xt::Mode::ReadWriteCreate);
    // Must come before the fetch, which prepares its insert against this table and would fail
    // without it.
    db->exec(kCreateScmonVData).value();
    source.FetchScmonData(*db, date);
    return db;
}

ScmonCollectionResult ScmonSnapshotManager::collectAndDiff(IScmonDataSource& source, const std::string& date)
{
    const auto start = std::chrono::steady_clock::now();
    logger_->info("Collecting SCMON data for diff, date={}", date);
    auto db = collectIntoMemoryDb(source, date);
    // Built before the filter deletes unchanged rows. Taken afterwards, the saved snapshot would
    // lack those keys and the next diff would report them as new.
    const ScmonSnapshot current = buildSnapshotFromDb(*db, logger_);
    // Loaded before the save below, which writes to the same date; otherwise the snapshot would be
    // compared with itself and the diff would always be empty.
    const ScmonSnapshot previous = store_->load(date);
    // Only a warning: an empty previous snapshot makes every current key count as new, and the
    // collection goes on.
    if (!baselineEstablished_ && previous.empty())
        logger_->warn("No SCMON baseline established yet. Treating current snapshot as baseline -- all {} entries "
                      "will appear in the diff",
                      current.size());
    ScmonKeySet diff = computeScmonDiff(previous, current);
    // Stores the whole snapshot and not just the changes, so the next call compares against all
    // keys.
    store_->save(date, current);
    currentDate_ = date;
    if (diff.empty())
        logger_->warn("SCMON diff is empty (0 changed out of {} total entries)", current.size());
    else
        logger_->info("SCMON diff computed: {} changed out of {} total entries", diff.size(), current.size());
    filterScmonVDataByDiff(*db, diff, logger_);
    logger_->debug("SCMON collect-and-diff completed in {:%T}", util::elapsedSince(start));
    return {std::move(diff), std::move(db)};
}

ScmonCollectionResult ScmonSnapshotManager::collectAndDiffAcrossDateChange(IScmonDataSource& source,
                                                                           const std::string& previousDate,
                                                                           const std::string& newDate)
{
    const auto start = std::chrono::steady_clock::now();
    logger_->info("SCMON date transition {} -> {}: diffing against previous date", previousDate, newDate);
    auto db = collectIntoMemoryDb(source, newDate);
    const ScmonSnapshot current = buildSnapshotFromDb(*db, logger_);
    // Has to be read before cleanDate drops it. The new day is compared with the old day's counts:
    // a key at 7 then and 3 now is reported as changed.
    const ScmonSnapshot previous = store_->load(previousDate);
    ScmonKeySet diff = computeScmonDiff(previous, current);
    // Cleaning comes before saving, so even with two equal dates the new snapshot is the one that
    // remains.
    store_->cleanDate(previousDate);
    store_->save(newDate, current);
    // Set after the last use of previousDate, which may refer to this very member.
    currentDate_ = newDate;
    if (diff.empty())
        logger_->warn("SCMON cross-date diff is empty (0 changed out of {} total entries)", current.size());
    else
        logger_->info("SCMON cross-date diff computed: {} changed out of {} total entries", diff.size(),
                      current.size());
    filterScmonVDataByDiff(*db, diff, logger_);
    logger_->debug("SCMON collect-and-diff across date change completed in {:%T}", util::elapsedSince(start));
    return {std::move(diff), std::move(db)};
}

std::size_t ScmonSnapshotManager::saveCollected(IScmonDataSource& source, const std::string& date)
{
    // The database lives only until this method returns. Nothing is compared or filtered, and the
    // result counts distinct keys, not rows.
    const auto db = collectIntoMemoryDb(source, date);
    const ScmonSnapshot snapshot = buildSnapshotFromDb(*db, logger_);
    store_->save(date, snapshot);
    currentDate_ = date;
    return snapshot.size();
}

void ScmonSnapshotManager::collectBaseline(IScmonDataSource& source, const std::string& date)
{
    const auto start = std::chrono::steady_clock::now();
    logger_->info("Collecting SCMON baseline for date={}", date);
    const std::size_t entries = saveCollected(source, date);
    // Set only once the snapshot is stored; if fetching or saving throws, the flag keeps its old
    // value and the warning in collectAndDiff stays possible.
    baselineEstablished_ = true;
    logger_->info("SCMON baseline collected: {} entries in {:%T}", entries, util::elapsedSince(start));
}

void ScmonSnapshotManager::refreshSnapshot(IScmonDataSource& source, const std::string& date)
{
    const auto start = std::chrono::steady_clock::now();
    logger_->info("Refreshing SCMON snapshot for date={}", date);
    // Saves just as the baseline does but leaves the baseline flag alone.
    const std::size_t entries = saveCollected(source, date);
    logger_->debug("SCMON snapshot refreshed: {} entries in {:%T}", entries, util::elapsedSince(start));
}

void ScmonSnapshotManager::handleDateChange(const std::string& previousDate, const std::string& newDate)
{
    // An empty previous date means there is no earlier day to clean. For equal dates, cleaning
    // would throw away the snapshot still in use.
    if (previousDate.empty() || previousDate == newDate)
        return;
    const std::string previous = previousDate; // may be currentDate_ itself
    logger_->info("SCMON date change detected: {} -> {}", previous, newDate);
    // Only removes the old day; no snapshot is stored for the new one here, unlike in
    // collectAndDiffAcrossDateChange.
    store_->cleanDate(previous);
    currentDate_ = newDate;
    logger_->info("Cleaned SCMON snapshot for previous date={}", previous);
}

} // namespace zl::abap
