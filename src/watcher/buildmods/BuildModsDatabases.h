#pragma once
// The databases a "BUILD_MODS" run reaches through its in-memory work database:
// the pipeline's BUILD_MODS tables database ("sapTables", kept between runs)
// and its common database ("commonTables", shared with the build map).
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
}

namespace zl::abap {

// Opens the tables database with the work database's key (the tables
// connection, which the SAP copies write through) and attaches the same file
// to `work` as "sapTables". When the common database is missing, or lacks one
// of its tables, it is made first by the repository tables of the build map (which also copies TFDIR,
// TDEVC, TADIR and TMDIR into the tables database and makes a missing
// performance history), on an in-memory database of its own; then it is
// attached as "commonTables". Both stay attached for the rest of the run.
// Errors: std::bad_expected_access<SqliteExecError> for a failed attach, and
// what the repository tables throw.
std::unique_ptr<sqlite3xt::Db> openBuildModsDatabases(rfccpp::RfcConn& qas, sqlite3xt::Db& work,
                                                      const config::pipeline& pipeline,
                                                      const config::G_Config& config,
                                                      const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
