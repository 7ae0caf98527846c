#pragma once
// Test support for the footprints collector: a process configuration with a
// database key, staging rows handed in as they stand (NULLs included), and the
// saved database reopened with the configured key.
#include "config/testing/ConfigPerTest.h"
#include "config/G_Config.h"
#include "config/testing/ConfigText.h"
#include "crypto/Utils.h"
#include "crypto/testing/TestKeys.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/testing/TempDir.h"
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/sapdata/StadDataSource.h"
#include "footprints/sapdata/StagingTables.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

// The running test's configuration: a temporary master key, a protected
// database key and a user-data folder, made once per process.
inline void publishKeyedProcessConfig()
{
    static const crypto::testing::TempMachineKey machineKey;
    static const TempDir userData;
    // An earlier test of the process may have pointed the stand-in at another master key.
    machineKey.use(machineKey.dir() / "machine.key");
    static const auto keys = crypto::testing::newKeySettings();
    republishG_Config(parseConfigText(
        configText({{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData.path().string() +
                                     "'\nkey = '" + keys.key + "'\niv = '" + keys.iv + "'\n"}})));
}

inline crypto::UnprotectedBlob configuredDbKey()
{
    return crypto::getUnprotectedBlob(config::getG_Config().settings.key);
}

inline std::unique_ptr<sqlite3xt::Db> openWithKey(const std::filesystem::path& file, crypto::UnprotectedBlob key,
                                                  const std::shared_ptr<util::ILogger>& logger)
{
    return std::make_unique<sqlite3xt::Db>(file, logger, std::move(key), sqlite3xt::Mode::ReadWriteCreate);
}

using StagingRow = std::vector<sqlite3xt::SqliteVariant>;

inline void insertRows(sqlite3xt::Db& db, const StagingTableLayout& layout, const std::vector<StagingRow>& rows,
                       const std::shared_ptr<util::ILogger>& logger)
{
    sqlite3xt::Statement insert(db, makeInsertSql(layout.name, layout.columnNames()), logger);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            insert.bindVariant(static_cast<int>(i + 1), row[i]).value();
        insert.execute().value();
    }
}

inline const StagingTableLayout& stagingLayout(const std::string& name)
{
    return *findStagingTableLayout(name);
}

// STAD records per staging table, written as the RFC source would stage them.
class StagedStadDataSource : public IStadDataSource {
public:
    StagedStadDataSource(std::map<std::string, std::vector<StagingRow>> rows, std::shared_ptr<util::ILogger> logger)
        : rows_(std::move(rows)), logger_(std::move(logger))
    {
    }

    void FetchStadData(sqlite3xt::Db& db, const std::string& date, const std::string& time,
                       const std::string& length) override
    {
        insertRows(db, stagingLayout("GetStadData"), {{date, time, length}}, logger_);
        for (const auto& [table, rows] : rows_)
            insertRows(db, stagingLayout(table), rows, logger_);
    }

private:
    std::map<std::string, std::vector<StagingRow>> rows_;
    std::shared_ptr<util::ILogger> logger_;
};

// SCMON_VDATA rows exactly as given (the pre-fetched source turns NULL into "").
class StagedScmonDataSource : public IScmonDataSource {
public:
    StagedScmonDataSource(std::vector<StagingRow> rows, std::shared_ptr<util::ILogger> logger)
        : rows_(std::move(rows)), logger_(std::move(logger))
    {
    }

    void CheckScmonConfig() override {}
    void FetchScmonData(sqlite3xt::Db& db, const std::string&) override
    {
        insertRows(db, stagingLayout("SCMON_VDATA"), rows_, logger_);
    }

private:
    std::vector<StagingRow> rows_;
    std::shared_ptr<util::ILogger> logger_;
};

} // namespace zl::abap::testing
