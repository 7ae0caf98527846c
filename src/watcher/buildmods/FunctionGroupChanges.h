#pragma once
// The function modules that left, or joined, the function groups a run's
// transports carried: the previous copy of TFDIR in the tables database against
// the fresh one. Deleted ones become DELETED_OBJS rows; added ones are logged.
//
// The previous copy moves forward only with a successful run: the fresh copy is
// kept beside it (TFDIR_PREVIOUS holds the baseline until then), so a run that
// fails after reading TFDIR leaves the old baseline and its deletions are found
// again by the next run.
#include "sqlite3xt/SqliteCpp.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::config {
struct pipeline;
}
namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap {

inline constexpr std::string_view kTfdirTable = "TFDIR";
// The baseline of a run that has not succeeded yet.
inline constexpr std::string_view kPreviousTfdirTable = "TFDIR_PREVIOUS";
inline constexpr std::string_view kTfdirSnapshotTable = "TFDIR_SNAPSHOT";

// Keeps the last copy of TFDIR in `tablesDb` as the baseline (renamed to
// TFDIR_PREVIOUS) unless a baseline is kept already; false when there is
// neither. Whatever copies TFDIR into `tablesDb` before the comparison calls it
// first, so the copy does not become the baseline.
bool keepTfdirCopyAsBaseline(sqlite3xt::Db& tablesDb, const std::shared_ptr<util::ILogger>& logger);

// TFDIR_SNAPSHOT (FUNCNAME, FUGR): the rows of `source`.`table` in the listed
// groups, or an empty table when there are no groups or no such table. Failures
// are thrown as std::bad_expected_access<SqliteExecError>.
void createTfdirSnapshot(sqlite3xt::Db& db, const std::vector<std::string>& functionGroups, std::string_view source,
                         std::string_view table = kTfdirTable);

// The FUNCNAME values of `table`'s rows in `functionGroup`.
std::set<std::string> functionsOfFunctionGroup(sqlite3xt::Db& db, std::string_view table,
                                               std::string_view functionGroup);

struct FunctionSetChanges {
    std::set<std::string> added;   // in current, not in previous
    std::set<std::string> deleted; // in previous, not in current
    bool operator==(const FunctionSetChanges&) const = default;
};

FunctionSetChanges compareFunctionSets(const std::set<std::string>& previous, const std::set<std::string>& current);

// The whole comparison, after IMPORTED_OBJECTS and DELETED_OBJS exist in `work`:
// picks and keeps the baseline, copies TFDIR from `qas` into `tablesDb` (always,
// the later steps read it), and adds a FUNC row to DELETED_OBJS for every
// function module gone from a carried group. The baseline is the previous run's
// copy, else the build map's TFDIR of `pipeline`, else empty.
void compareFunctionGroups(sqlite3xt::Db& work, sqlite3xt::Db& tablesDb, rfccpp::RfcConn& qas,
                           const config::pipeline& pipeline, const std::shared_ptr<util::ILogger>& logger);

// Makes this run's TFDIR copy the next run's baseline. Call it once a run whose
// comparison ran (it found transports) has uploaded everything and closed its
// sessions as a success.
void advanceTfdirBaseline(sqlite3xt::Db& tablesDb, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
