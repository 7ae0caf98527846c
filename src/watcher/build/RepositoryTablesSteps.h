#pragma once
// The steps of createInitialBuildMapTables, in the order it takes them.
#include "RepositoryTables.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// TFDIR, TDEVC, TADIR (code objects only) and TMDIR (method implementations),
// each in a transaction of `sapTables`.
void copyRepositoryTables(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables,
                          const std::shared_ptr<util::ILogger>& logger);

// TFDIR alone, all rows, in a transaction of `sapTables`; a reader error is
// thrown as AgentException with the reader's text.
void copyTfdir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger);

// "sapTables" and "phd" on the work database, unless attached already.
void attachSapTables(sqlite3xt::Db& work, const sqlite3xt::Db& sapTables,
                     const std::shared_ptr<util::ILogger>& logger);
void attachPhd(sqlite3xt::Db& work, const config::pipeline& pipeline, const config::G_Config& config,
               const PhdRefresh& refreshPhd, const std::shared_ptr<util::ILogger>& logger);

// The usage tables, from phd.AppSum and sapTables.TFDIR.
void createUsageTables(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);

// TADIR_NON_BASIS and DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS in a new common
// database, under its write lock, which replaces the file once both are
// committed; `written` (when set) is told each table.
void writeCommonTables(sqlite3xt::Db& work, const config::pipeline& pipeline,
                       const std::vector<std::string>& ignoredComponents, std::chrono::milliseconds lockWait,
                       const std::shared_ptr<util::ILogger>& logger, const CommonTableWritten& written);

// TMDIR alone (method implementations), in a transaction of `sapTables`; a
// reader error is thrown as AgentException with the reader's text.
void copyTmdir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger);

} // namespace zl::abap
