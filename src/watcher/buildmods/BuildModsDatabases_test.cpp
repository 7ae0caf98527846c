// The tables and common databases of a build modifications run, on the
// simulated QAS and PRD systems.
#include "BuildModsDatabases.h"

#include "build/BuildPaths.h"
#include "build/RepositoryTables.h"
#include "build/SqlHelpers.h"
#include "build/testing/RepositoryFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Gives each test one customer package and one SAP package with an object in each, plus one
// function module and one method. Tests choose the used objects themselves by writing the
// performance history, or leave it missing.
class BuildModsDatabasesTest : public RepositoryTest {
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the lines
        // below would go on without the setup they need.
        if (IsSkipped())
            return;
        addRows(L"TDEVC", {{"ZPKG", "", "", "HOME"}, {"SAP_PKG", "", "", "SAP_BASIS"}});
        addRows(L"TADIR", {{"R3TR", "PROG", "ZREPORT", "", "", "", "", "ZPKG"},
                           {"R3TR", "CLAS", "CL_SAP", "", "", "", "", "SAP_PKG"}});
        // The function group is derived from the main program: SAPLZFG without its SAPL prefix is
        // the ZFG that the first test expects in the FUGR column.
        addRows(L"TFDIR", {{"Z_FM", "SAPLZFG", "01"}});
        addRows(L"TMDIR", {{"ZCL_A", "1", "M1"}});
        qas = connectQas();
        work = openWork();
    }

    // Lists the schemas in the order SQLite reports them, main first and then the attached ones as
    // they were attached. Comparing the whole list therefore checks the order of the attaches too,
    // and that nothing else stayed attached.
    std::vector<std::string> attachedSchemas()
    {
        std::vector<std::string> names;
        for (const auto& row : query(*work, "SELECT name FROM pragma_database_list"))
            names.push_back(row.at(0));
        return names;
    }

    std::unique_ptr<rfccpp::RfcConn> qas;
    std::unique_ptr<sqlite3xt::Db> work;
};

TEST_F(BuildModsDatabasesTest, AMissingCommonDatabaseIsMadeFirstWithTheRepositoryTables)
{
    // Marks the SAP class as used. TADIR puts CL_SAP into SAP_PKG, so that package is the single
    // row expected in the common database, while ZPKG, whose report is not in the history, does
    // not appear.
    writePhd({{"CLAS", "CL_SAP"}});
    const auto tables = openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());

    EXPECT_EQ(tables->path(), buildModsTablesDbPath(pipeline()));
    EXPECT_EQ(attachedSchemas(), (std::vector<std::string>{"main", "sapTables", "commonTables"}));
    EXPECT_EQ(query(*work, "SELECT DEVCLASS FROM commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS"),
              (Rows{{"SAP_PKG"}}));
    // The repository tables went into the run's tables database: TFDIR there is the next baseline.
    EXPECT_EQ(query(*work, "SELECT FUNCNAME, FUGR FROM sapTables.TFDIR"), (Rows{{"Z_FM", "ZFG"}}));
    // Read through the returned connection rather than the attachment: both TDEVC rows of the
    // fixture, ZPKG and SAP_PKG, were copied into the file it has open.
    EXPECT_EQ(query(*tables, "SELECT count(*) FROM TDEVC"), (Rows{{"2"}}));
    EXPECT_FALSE(std::filesystem::exists(buildMapTablesDbPath(pipeline()))) << "the build map's own file stays away";
    EXPECT_THAT(log.lines("debug"),
                Contains("Common database does not exist: " + commonTablesDbPath(pipeline()).string()));
    EXPECT_THAT(log.lines("debug"), Contains("Attaching database: ATTACH DATABASE " +
                                             quoteSqlLiteral(buildModsTablesDbPath(pipeline()).string()) +
                                             " AS sapTables;"));
    EXPECT_THAT(log.lines("debug"), Contains("Attaching database: ATTACH DATABASE " +
                                             quoteSqlLiteral(commonTablesDbPath(pipeline()).string()) +
                                             " AS commonTables;"));
    // Encrypted with the run's key like every database of the agent.
    sqlite3xt::Db plain(buildModsTablesDbPath(pipeline()), log.iLogger(), crypto::UnprotectedBlob(),
                        sqlite3xt::Mode::ReadWriteCreate);
    // With an empty key the file opens but its content cannot be read, so the statement gives an
    // error and the expected result converts to false.
    EXPECT_FALSE(plain.exec("SELECT count(*) FROM sqlite_master;"));
}

TEST_F(BuildModsDatabasesTest, AMissingPerformanceHistoryIsReadFromProductionBeforeTheCommonDatabase)
{
    // No history is written in this test, so the run has to fetch it from the production system,
    // which needs these statistics and a retention period.
    enableProductionStatistics();
    config.rfcdata.prd.retentionperiod = 1;
    ASSERT_FALSE(std::filesystem::exists(phdDbPath(pipeline())));

    const auto tables = openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
    EXPECT_TRUE(std::filesystem::exists(phdDbPath(pipeline())));
    EXPECT_THAT(log.lines("info"), Contains(HasSubstr("PHD database generated successfully")));
    EXPECT_TRUE(isDatabaseAttached(*work, "commonTables"));
    // The history database is attached while the common tables are built, but to the temporary
    // in-memory database that ends with that step, so the work database does not see it.
    EXPECT_FALSE(isDatabaseAttached(*work, "phd")) << "only the repository tables' own database had it";
}

TEST_F(BuildModsDatabasesTest, AnExistingCommonDatabaseIsOnlyAttached)
{
    writePhd({{"CLAS", "CL_SAP"}});
    (void)openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
    // Forgets the calls of the first opening, so that the empty call log checked below speaks for
    // the second one alone.
    landscape.image().resetCalls();
    // With the tables file gone the second opening starts from a new one. Its count of zero tables
    // then shows that no SAP copy was written, which leftovers of the first opening would hide.
    std::filesystem::remove(buildModsTablesDbPath(pipeline()));
    work = openWork();

    const auto tables = openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
    EXPECT_TRUE(landscape.image().callLog().empty());
    EXPECT_EQ(query(*tables, "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
    EXPECT_EQ(attachedSchemas(), (std::vector<std::string>{"main", "sapTables", "commonTables"}));
    // The log is not cleared between the two openings, so the single message is the one from the
    // first, when the common database was still missing.
    EXPECT_EQ(std::ranges::count(log.lines("debug"),
                                 "Common database does not exist: " + commonTablesDbPath(pipeline()).string()),
              1);
}

// A common database without one of its tables (an older version's build cut
// short) is built again rather than read as one without used packages; the TFDIR
// of the last run stays the baseline, not the copy the rebuild makes.
TEST_F(BuildModsDatabasesTest, ACommonDatabaseWithoutOneOfItsTablesIsBuiltAgain)
{
    writePhd({{"CLAS", "CL_SAP"}});
    (void)openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
    // Each round damages the database that the round before rebuilt, so exactly one table is
    // missing at a time and the warning can be matched by its name.
    for (const std::string_view missing : {kCommonNonBasisTable, kCommonUsedPackagesTable}) {
        SCOPED_TRACE(missing);
        work = openWork();
        {
            // Both connections end with this block, so the changes are made and the files closed
            // again before the databases are opened for the run.
            sqlite3xt::Db common(commonTablesDbPath(pipeline()), log.iLogger(), key(),
                                 sqlite3xt::Mode::ReadWriteCreate);
            common.exec("DROP TABLE " + std::string(missing) + ";").value();
            sqlite3xt::Db tables(buildModsTablesDbPath(pipeline()), log.iLogger(), key(),
                                 sqlite3xt::Mode::ReadWriteCreate);
            // Z_GONE stands only in the last run's copy, not in SAP, which makes the two copies
            // tell apart. Dropping TFDIR_PREVIOUS removes the baseline that the earlier round
            // left, so the one found below must come from this round.
            tables.exec("DROP TABLE IF EXISTS TFDIR_PREVIOUS; INSERT INTO TFDIR (FUNCNAME, FUGR) "
                        "VALUES ('Z_GONE', 'ZFG');")
                .value();
        }

        const auto tables = openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
        EXPECT_EQ(query(*work, "SELECT DEVCLASS FROM commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS"),
                  (Rows{{"SAP_PKG"}}));
        EXPECT_EQ(query(*work, "SELECT count(*) FROM commonTables.TADIR_NON_BASIS"), (Rows{{"2"}}));
        EXPECT_THAT(log.lines("warning"), Contains("Common database " + commonTablesDbPath(pipeline()).string() +
                                                   " has no table " + std::string(missing) + ": it is built again"));
        // The old copy held Z_FM and Z_GONE and became the baseline; the fresh copy from SAP holds
        // Z_FM alone. Had the rebuild overwritten TFDIR first, Z_GONE would be lost and its
        // deletion never noticed.
        EXPECT_EQ(query(*tables, "SELECT FUNCNAME FROM TFDIR_PREVIOUS ORDER BY FUNCNAME"),
                  (Rows{{"Z_FM"}, {"Z_GONE"}}));
        EXPECT_EQ(query(*tables, "SELECT FUNCNAME FROM TFDIR"), (Rows{{"Z_FM"}}));
    }
}

} // namespace
