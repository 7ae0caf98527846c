/*
 * Sets up a simulated SAP landscape with a QAS and a PRD system for a test, and gives it the
 * databases that the code under test reads and writes. SetUp publishes the configuration first and
 * keeps it in `config`; the file paths and the QAS connection are then derived from that member,
 * so a helper and the tested code meet on the same files. A derived fixture chooses the QAS tables
 * by overriding definedTables() and fills them with addRows after the base SetUp. TearDown removes
 * the user data directory, so no database file passes to the next test.
 */
#pragma once
// Test support for the repository tables of a pipeline, on the configuration of
// RepositoryConfig.h: the repository tables defined in QAS; the work and SAP
// tables databases of a run; and the performance-history file as the test
// writes it.
#include "rfccpp/DestinationConnection.h"
#include "build/BuildPaths.h"
#include "watcher/testing/RepositoryConfig.h"
#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "rfccpp/RfcConn.h"
#include "sapsim/Dictionary.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TestLandscape.h"
#include "sapsim/UserMaster.h"
#include "sqlite3xt/DatabaseKey.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

namespace sapsim = platform::sapsim;
using Rows = std::vector<std::vector<std::string>>;

class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Published before it is read back on the next line, because pipeline() and the database
        // paths depend on the result.
        publishRepositoryConfig();
        config = config::getG_Config();
        auto qas = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
            qas.setModule(module, true);
        // The virtual call is made from SetUp and not from a constructor, so a derived fixture's
        // list takes effect. Each name must be one that standardTable knows, as its result is
        // dereferenced.
        for (const wchar_t* table : definedTables())
            qas.defineTable(*sapsim::standardTable(table));
        // The log of PRD starts empty, which lets a test assert that production was not called.
        landscape.addSystem("PRD", "sapprd").resetCalls();
    }

    void TearDown() override
    {
        // With the error code overload a missing directory does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(RepositoryProcess::userData(), ignored);
    }

    // The repository tables the QAS dictionary knows.
    virtual std::vector<const wchar_t*> definedTables() const { return {L"TADIR", L"TDEVC", L"TFDIR", L"TMDIR"}; }

    // The reference points into the `config` member; at() throws if the configuration has no
    // pipeline.
    const config::pipeline& pipeline() const { return config.pipeline.at(0); }

    sapsim::SystemImage prdImage() const
    {
        return sapsim::SystemImage::open(landscape.systemPath("PRD"));
    }

    // Production's workload-statistics module and the tables its performance
    // history is refreshed from.
    void enableProductionStatistics() const
    {
        auto prd = prdImage();
        prd.setModule("/CORVA/RFC_GET_ST03_DATA", true);
        for (const auto& table : sapsim::st03ResultTables())
            prd.defineTable(sapsim::st03StoreTable(table));
        for (const auto* table : {L"O2APPL", L"WDY_COMPONENT", L"SPROXREG", L"TADIR"})
            prd.defineTable(*sapsim::standardTable(table));
    }

    void addRows(const wchar_t* table, const Rows& rows)
    {
        // The image is declared before the writer and so outlives it.
        auto image = landscape.image();
        auto writer = image.rowWriter(table);
        for (const auto& row : rows)
            writer.add(row);
    }

    // A logged-on connection to QAS on the test logger.
    std::unique_ptr<rfccpp::RfcConn> connectQas()
    {
        return rfccpp::makeRfcConnection(config::getDecryptedQasRfc(pipeline(), config), log.logger());
    }

    static crypto::UnprotectedBlob key() { return crypto::UnprotectedBlob(table::configuredDatabaseKey()); }

    std::unique_ptr<sqlite3xt::Db> openWork()
    {
        // Each call gives a new, empty database that vanishes when the Db is destroyed.
        return std::make_unique<sqlite3xt::Db>(":memory:", log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreateUri);
    }
    std::unique_ptr<sqlite3xt::Db> openSapTables()
    {
        return std::make_unique<sqlite3xt::Db>(buildMapTablesDbPath(pipeline()), log.iLogger(), key(),
                                               sqlite3xt::Mode::ReadWriteCreateUri);
    }

    // The performance-history file with these (TYPE, NAME) usage rows.
    void writePhd(const Rows& usage)
    {
        sqlite3xt::Db phd(phdDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        // A second call in the same test adds to the rows already there. An empty list still
        // creates the file and its table, which stands for a history without usage.
        std::string script = "CREATE TABLE IF NOT EXISTS AppSum (TYPE TEXT, NAME TEXT, COUNT INTEGER);";
        for (const auto& row : usage)
            script += fmt::format("INSERT INTO AppSum VALUES ('{}', '{}', 1);", row.at(0), row.at(1));
        // value() throws on a failed statement, so a test does not go on with a half-written
        // history.
        phd.exec(script).value();
    }

    // Values come back as text, so a count is compared with "1" and not with 1.
    static Rows query(sqlite3xt::Db& db, const std::string& sql) { return db.exec(sql).value().rows; }

    sapsim::TestLandscape landscape;
    CapturedLog log;
    config::G_Config config;
};

} // namespace zl::abap::testing
