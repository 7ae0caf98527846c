#pragma once
// Test support: an in-memory database holding the collector's staging tables,
// and its rows read back as texts.
#include "sqlite3xt/SqliteCpp.h"
#include "footprints/sapdata/StagingTables.h"

#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

inline std::unique_ptr<sqlite3xt::Db> makeMemoryDb(const std::shared_ptr<util::ILogger>& logger)
{
    return std::make_unique<sqlite3xt::Db>(":memory:", logger, crypto::UnprotectedBlob{},
                                           sqlite3xt::Mode::ReadWriteCreate);
}

// A database with the five staging tables of the collector.
inline std::unique_ptr<sqlite3xt::Db> makeStagingDb(const std::shared_ptr<util::ILogger>& logger)
{
    auto db = makeMemoryDb(logger);
    for (const auto& layout : collectorStagingTables)
        db->exec(makeCreateTableSql(layout.name, layout.columns).str()).value();
    return db;
}

// The rows of a query, NULL as "".
inline std::vector<std::vector<std::string>> rowsOf(sqlite3xt::Db& db, const std::string& sql)
{
    return db.exec(sql).value().rows;
}

} // namespace zl::abap::testing
