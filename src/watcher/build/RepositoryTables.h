#pragma once
// The repository tables of a pipeline, which both build actions start from:
// copies of the SAP repository tables TFDIR, TDEVC, TADIR and TMDIR of the QAS
// (or DEV) system, the usage tables derived from the production destination's
// performance history, and the pipeline's common database (TADIR_NON_BASIS and
// DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS).
#include "BuildGuards.h"

#include <chrono>
#include <functional>
#include <gsl/pointers>
#include <memory>
#include <string_view>

namespace zl::abap::config {
struct G_Config;
struct RfcDataSection;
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

// Refreshes a production destination's performance-history database, holding the
// write lock of its guard while it does.
using PhdRefresh = std::function<void(rfccpp::RfcConn& production, const config::RfcDataSection& rfcdata,
                                      bool cachedUsage, util::SingleWriterMultipleReaderGuard& phdGuard,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger)>;

// The tables of the common database.
inline constexpr std::string_view kCommonNonBasisTable = "TADIR_NON_BASIS";
inline constexpr std::string_view kCommonUsedPackagesTable = "DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS";

// Told each table of the common database once it is committed, before the next one.
using CommonTableWritten = std::function<void(std::string_view table)>;

struct RepositoryTablesSteps {
    // Makes the performance-history database when its file is missing.
    PhdRefresh refreshPhd;
    // The longest wait for the common database's write lock.
    std::chrono::milliseconds commonDbLockWait = kGuardWaitLimit;
    // Nothing when empty.
    CommonTableWritten commonTableWritten = {};
};

// Copies the SAP tables into `sapTables` (a file database; each table in one
// transaction), attaches it as "sapTables" and the performance-history database
// as "phd" to `work` unless they are attached already (making the latter first
// when its file is missing), derives the usage tables in `work`, and writes the
// common tables while holding the pipeline's "<pipeline>_CommonDB" write lock.
// "sapTables" and "phd" stay attached; the common database is detached again.
// `qas` is logged on; the caller holds no lock of the pipeline's common database.
// Errors: util::AgentException with the reader's text when SAP refuses a table;
// std::bad_expected_access<SqliteExecError> for a failed statement; the guard's
// timeout error; what the refresh and the connection throw.
void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config,
                                 gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                 const RepositoryTablesSteps& steps);
// The same with the performance history refreshed by updatePhdUnderWriteLock.
void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config,
                                 gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// Whether the pipeline's common database exists with all its tables, looked at
// under its read lock (the key taken from `work`). A file without one of them
// (an older version's interrupted build, or a file the key does not open) is
// logged as a warning and gives false.
bool commonDatabaseComplete(const sqlite3xt::Db& work, const config::pipeline& pipeline,
                            const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
