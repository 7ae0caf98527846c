#pragma once
// SCMON counters summed per root and procedure for one day, and the
// difference between two such snapshots, which cuts the freshly read
// SCMON_VDATA rows down to the calls that are new since the last look.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// ROOTTYPE, ROOTNAME, PROCTYPE, PROCNAME; equal when all four texts are equal byte for byte.
struct ScmonSnapshotKey {
    std::string rootType;
    std::string rootName;
    std::string procType;
    std::string procName;

    bool operator==(const ScmonSnapshotKey&) const = default;
};

struct ScmonSnapshotKeyHash {
    std::size_t operator()(const ScmonSnapshotKey& key) const noexcept;
};

using ScmonSnapshot = std::unordered_map<ScmonSnapshotKey, std::int64_t, ScmonSnapshotKeyHash>;
using ScmonKeySet = std::unordered_set<ScmonSnapshotKey, ScmonSnapshotKeyHash>;

struct ScmonCollectionResult {
    ScmonKeySet diff;                 // new keys and keys whose count changed
    std::unique_ptr<sqlite3xt::Db> db; // its SCMON_VDATA holds exactly the rows of those keys
};

// "YYYYMMDD" of the UTC day that holds `sapNow` (the SAP clock), whatever the local zone.
std::string scmonSnapshotDate(std::chrono::system_clock::time_point sapNow);

// One GROUP BY over SCMON_VDATA: COUNTER cast to INTEGER and summed per key;
// NULL key columns give empty texts, a NULL sum 0.
ScmonSnapshot buildSnapshotFromDb(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger);

// The keys of `current` that `previous` lacks or holds with another count.
ScmonKeySet computeScmonDiff(const ScmonSnapshot& previous, const ScmonSnapshot& current);

// Deletes the SCMON_VDATA rows whose key is not in `diff` in one statement
// (all of them for an empty diff); rows with a NULL key column never match.
void filterScmonVDataByDiff(sqlite3xt::Db& db, const ScmonKeySet& diff, std::shared_ptr<util::ILogger> logger);

} // namespace zl::abap
