#pragma once
// The SCMON snapshots of the footprints action: the baseline at start-up,
// idle refreshes, the difference of each batch against the stored snapshot of
// its day (or of the previous day when the day changed) and the removal of a
// previous day's snapshot. Used by the processing thread only.
#include "ScmonSnapshot.h"
#include "ScmonSnapshotStore.h"

#include <memory>
#include <string>

namespace zl::abap {

class IScmonDataSource;

class ScmonSnapshotManager {
public:
    ScmonSnapshotManager(std::unique_ptr<IScmonSnapshotStore> store, std::shared_ptr<util::ILogger> logger);
    ~ScmonSnapshotManager();

    // The day's rows cut down to the keys that are new or changed since the
    // stored snapshot of the date, which the current counts then replace.
    ScmonCollectionResult collectAndDiff(IScmonDataSource& source, const std::string& date);
    // The new day's rows against the previous day's last counts; the previous
    // day's snapshot is deleted.
    ScmonCollectionResult collectAndDiffAcrossDateChange(IScmonDataSource& source, const std::string& previousDate,
                                                         const std::string& newDate);
    void collectBaseline(IScmonDataSource& source, const std::string& date);
    void refreshSnapshot(IScmonDataSource& source, const std::string& date);
    // Deletes the snapshot of `previousDate` when it is set and differs from `newDate`.
    void handleDateChange(const std::string& previousDate, const std::string& newDate);

    // The date of the last snapshot saved; empty before the first.
    const std::string& currentDate() const noexcept { return currentDate_; }
    bool baselineEstablished() const noexcept { return baselineEstablished_; }

private:
    std::unique_ptr<sqlite3xt::Db> collectIntoMemoryDb(IScmonDataSource& source, const std::string& date);
    // Collects the date into memory and saves its snapshot; the number of entries.
    std::size_t saveCollected(IScmonDataSource& source, const std::string& date);

    std::unique_ptr<IScmonSnapshotStore> store_;
    std::shared_ptr<util::ILogger> logger_;
    std::string currentDate_;
    bool baselineEstablished_ = false;
};

} // namespace zl::abap
