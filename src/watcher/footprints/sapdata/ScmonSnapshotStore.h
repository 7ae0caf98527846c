#pragma once
// Where the summed SCMON counters of a day are kept between batches: the
// table scmon_snapshots of "scmon_snapshots.db" in the pipeline's folder. The
// file holds only names and counts, so it is not page-encrypted.
#include "ScmonSnapshot.h"

#include <gsl/pointers>

#include <filesystem>
#include <memory>
#include <string>

namespace zl::abap {

class IScmonSnapshotStore {
public:
    virtual ~IScmonSnapshotStore() = default;
    // Replaces the stored snapshot of the date (YYYYMMDD).
    virtual void save(const std::string& date, const ScmonSnapshot& snapshot) = 0;
    // The stored snapshot of the date; empty when there is none.
    virtual ScmonSnapshot load(const std::string& date) = 0;
    virtual void cleanDate(const std::string& date) = 0;
};

class SqliteScmonSnapshotStore : public IScmonSnapshotStore {
public:
    // Creates the missing folders (group-shared, as the usage folders) and the
    // table; throws when the folder or the database cannot be made.
    SqliteScmonSnapshotStore(const std::wstring& path, gsl::not_null<std::shared_ptr<util::ILogger>> logger);
    ~SqliteScmonSnapshotStore() override;

    // One transaction: a failure keeps the date's previous rows.
    void save(const std::string& date, const ScmonSnapshot& snapshot) override;
    ScmonSnapshot load(const std::string& date) override;
    void cleanDate(const std::string& date) override;

private:
    std::shared_ptr<util::ILogger> logger_;
    std::unique_ptr<sqlite3xt::Db> db_;
};

} // namespace zl::abap
