#pragma once
// The initial build map derived in the work database: which code units lie in
// packages used in production (UNION_ALL_OBJS_WITH_DEVCLASS), saved to the
// pipeline's data.db.
#include <gsl/pointers>
#include <memory>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::sqlite3xt {
class Db;
}
namespace zl::abap::util {
class ILogger;
class SingleWriterMultipleReaderGuard;
} // namespace zl::abap::util

namespace zl::abap {

// Builds the repository tables (createInitialBuildMapTables, on the pipeline's
// tables.db opened here), copies WBCROSSI's function-group includes, derives the
// build-map tables in `work` and saves `work` to buildMapDataDbPath. Holds the
// read lock of `phdGuard` from before "phd" is attached until after the save,
// and the pipeline's "<pipeline>_CommonDB" read lock only while the used
// objects are read from the common database. Afterwards "phd", "sapTables" and
// "commonTables" stay attached to `work`.
// Preconditions: `qas` is logged on;
// `work` is in memory; the performance-history file exists; `phdGuard` is the
// production destination's "<destination>_PHD" guard and not locked here.
// Errors: std::filesystem::filesystem_error for a missing performance-history or
// common database; the guards' timeout errors; what createInitialBuildMapTables
// and the WBCROSSI read throw; std::bad_expected_access<SqliteExecError> for an
// ATTACH, a derived table, the count or the save. data.db is changed only by a
// successful save.
void createBuildMap(rfccpp::RfcConn& qas, sqlite3xt::Db& work, const config::pipeline& pipeline,
                    util::SingleWriterMultipleReaderGuard& phdGuard, const config::G_Config& config,
                    gsl::not_null<std::shared_ptr<util::ILogger>> logger);

} // namespace zl::abap
