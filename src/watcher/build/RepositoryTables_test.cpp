// The repository tables of a pipeline on a fixture image of the simulated QAS
// system, with the performance-history file written by the test.
#include "RepositoryTables.h"

#include "BuildGuards.h"
#include "BuildPaths.h"
#include "PhdUpdate.h"
#include "SqlHelpers.h"
#include "config/UserDataPaths.h"
#include "rfccpp/DestinationConnection.h"
#include "testing/RepositoryFixture.h"
#include "util/AgentExceptions.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "sqlite3xt/DbFileReplacement.h"
#include "util/testing/ForkedChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace {

// The TADIR name that IWSV_TYPES makes of the used service ZSRV: 4 letters and 31 blanks fill 35
// characters, then the version 0001, 39 in total.
const std::string kServiceName = "ZSRV" + std::string(31, ' ') + "0001";

// Raw bytes, so that two calls show whether a file was touched at all. A file that cannot be
// opened gives an empty string.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packages (DEVCLASS, DLVUNIT), objects (OBJECT, OBJ_NAME, DEVCLASS), function
// modules and methods of the fixture, and what production used of them.
class RepositoryTablesTest : public RepositoryTest {
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // A skip in the base class ends only its own SetUp, so this one has to stop by itself
        // before it uses the landscape.
        if (IsSkipped())
            return;
        Rows packages;
        for (const auto& [name, component] : std::vector<std::pair<std::string, std::string>>{
                 {"ZUSED_CLAS", "HOME"}, {"ZUNUSED", "HOME"}, {"ZTRAN_PKG", "HOME"}, {"ZODATA", "HOME"},
                 {"ZFG_PKG", "HOME"}, {"/NS/FG_PKG", "HOME"}, {"ZSAPLX_PKG", "HOME"}, {"ZX_PKG", "HOME"},
                 {"$TMP", "LOCAL"}, {"SAP_BC", "SAP_BASIS"}, {"X1PKG", "X1"}, {"X2PKG", "X2"}, {"QPKG", "O'X"}})
            packages.push_back({name, "", "", component});
        addRows(L"TDEVC", packages);
        Rows objects;
        // The fixture's triple is type, name and package; the package belongs in the eighth column
        // of the TADIR row.
        for (const auto& object : kCopiedObjects)
            objects.push_back({"R3TR", object[0], object[1], "", "", "", "", object[2]});
        // Neither a code object nor a package the SAP tables hold.
        objects.push_back({"R3TR", "TABL", "ZTABLE", "", "", "", "", "ZUSED_CLAS"});
        // This object and the TABL one above are of types the copy's filter leaves out. They are
        // therefore not in kCopiedObjects, and a copy without the filter would break the row
        // counts.
        objects.push_back({"R3TR", "DEVC", "ZUSED_CLAS", "", "", "", "", "ZUSED_CLAS"});
        addRows(L"TADIR", objects);
        // Z_FM3 tells two ways of finding a group apart. Dropping the leading "SAPL" of SAPLZSAPLX
        // gives ZSAPLX; removing each "SAPL" would give ZX, which also exists here and would
        // wrongly make ZX_PKG used.
        addRows(L"TFDIR", {{"Z_FM1", "SAPLZFG", "01"},
                           {"/NS/FM2", "/NS/SAPLFG", "01"},
                           {"Z_FM3", "SAPLZSAPLX", "01"},
                           {"Z_UNUSED_FM", "SAPLZX", "01"}});
        // WithoutTmdirTest defines no TMDIR, and rows cannot be added to it there. Of the two
        // methods, the one with index 0 must be missing from the copy.
        if (landscape.image().tableDefinition(L"TMDIR"))
            addRows(L"TMDIR", {{"ZCL_USED", "0", ""}, {"ZCL_USED", "1", "M1"}});
    }

    // Beside plain uses this holds the special cases: ZCL_USED twice for the duplicate removal, a
    // transaction under TCOD, a service by its short name, ZTMP_PROG in $TMP, and ZORPHAN, whose
    // package has no TDEVC row.
    void writeUsage()
    {
        writePhd({{"FUNC", "Z_FM1"},
                  {"FUNC", "/NS/FM2"},
                  {"FUNC", "Z_FM3"},
                  {"CLAS", "ZCL_USED"},
                  {"CLAS", "ZCL_USED"},
                  {"TCOD", "ZTRAN"},
                  {"IWSV", "ZSRV"},
                  {"PROG", "ZTMP_PROG"},
                  {"CLAS", "CL_BASIS"},
                  {"PROG", "ZORPHAN"},
                  {"PROG", "X1PROG"},
                  {"PROG", "X2PROG"},
                  {"PROG", "QPROG"}});
    }

    // One whole call on fresh work and SAP tables databases.
    void run(const RepositoryTablesSteps& steps = {})
    {
        // The members are set before the call under test, so that a test can still query both
        // databases after the call has thrown.
        qas = connectQas();
        work = openWork();
        sapTables = openSapTables();
        createInitialBuildMapTables(*qas, *work, *sapTables, pipeline(), config, log.iLogger(), steps);
    }

    // The common database as another reader opens it.
    Rows common(const std::string& sql)
    {
        // Opens the file on a connection of its own, so it shows what is in place under the final
        // name and not what `work` may have attached.
        sqlite3xt::Db db(commonTablesDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        return query(db, sql);
    }
    std::vector<std::string> usedPackages()
    {
        std::vector<std::string> packages;
        for (const auto& row : common("SELECT DEVCLASS FROM DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS"))
            packages.push_back(row.at(0));
        return packages;
    }
    // TADIR_NON_BASIS rows, each as "OBJECT OBJ_NAME DEVCLASS".
    std::vector<std::string> nonBasis()
    {
        std::vector<std::string> rows;
        for (const auto& row : common("SELECT OBJECT, OBJ_NAME, DEVCLASS FROM TADIR_NON_BASIS"))
            rows.push_back(row.at(0) + " " + row.at(1) + " " + row.at(2));
        return rows;
    }
    // The copied objects in that form, without those of the given packages.
    static std::vector<std::string> objectsOutside(const std::set<std::string>& packages)
    {
        std::vector<std::string> rows;
        for (const auto& object : kCopiedObjects)
            if (object[2] != "ZNO_TDEVC" && !packages.contains(object[2]))
                rows.push_back(object[0] + " " + object[1] + " " + object[2]);
        return rows;
    }

    // The TADIR rows that pass the type filter, as OBJECT, OBJ_NAME and DEVCLASS. SetUp feeds them
    // to the simulated system and objectsOutside derives expectations from them, so a new entry
    // changes both together.
    static inline const std::vector<std::vector<std::string>> kCopiedObjects = {
        {"CLAS", "ZCL_USED", "ZUSED_CLAS"}, {"CLAS", "ZCL_UNUSED", "ZUNUSED"},
        {"TRAN", "ZTRAN", "ZTRAN_PKG"},     {"IWSV", kServiceName, "ZODATA"},
        {"FUGR", "ZFG", "ZFG_PKG"},         {"FUGR", "/NS/FG", "/NS/FG_PKG"},
        {"FUGR", "ZSAPLX", "ZSAPLX_PKG"},   {"FUGR", "ZX", "ZX_PKG"},
        {"PROG", "ZTMP_PROG", "$TMP"},      {"CLAS", "CL_BASIS", "SAP_BC"},
        {"PROG", "ZORPHAN", "ZNO_TDEVC"},   {"PROG", "X1PROG", "X1PKG"},
        {"PROG", "X2PROG", "X2PKG"},        {"PROG", "QPROG", "QPKG"},
        {"WAPA", "ZBSP", "ZUNUSED"},        {"G4BA", "ZGROUP", "ZUNUSED"}};

    std::unique_ptr<rfccpp::RfcConn> qas;
    std::unique_ptr<sqlite3xt::Db> work;
    std::unique_ptr<sqlite3xt::Db> sapTables;
};

TEST_F(RepositoryTablesTest, UsedObjectsMakeTheirPackagesUsed)
{
    writeUsage();
    run();

    // The SAP copies: code objects only, methods with an index other than 0.
    EXPECT_THAT(query(*work, "SELECT DISTINCT OBJECT FROM sapTables.TADIR"),
                UnorderedElementsAreArray(Rows{{"CLAS"}, {"TRAN"}, {"IWSV"}, {"FUGR"}, {"PROG"}, {"WAPA"}, {"G4BA"}}));
    EXPECT_EQ(query(*work, "SELECT CLASSNAME, METHODINDX, METHODNAME FROM sapTables.TMDIR"),
              (Rows{{"ZCL_USED", "1", "M1"}}));
    // The copy takes the unused module too; the narrowing to used modules happens later, in
    // TFDIR_FUNCTION_GROUPS.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM sapTables.TFDIR"), (Rows{{"4"}}));

    // A function module's group by the prefix rule, never by removing every "SAPL".
    EXPECT_THAT(query(*work, "SELECT FUNCNAME, TYPE, NAME FROM FUGR_FROM_FUNC"),
                UnorderedElementsAreArray(
                    Rows{{"Z_FM1", "FUGR", "ZFG"}, {"/NS/FM2", "FUGR", "/NS/FG"}, {"Z_FM3", "FUGR", "ZSAPLX"}}));
    EXPECT_THAT(query(*work, "SELECT TYPE, NAME FROM CLAS_PROG_TRAN_FUGR WHERE NAME = 'ZTRAN'"),
                ElementsAre(std::vector<std::string>{"TRAN", "ZTRAN"}));
    EXPECT_EQ(query(*work, "SELECT TYPE, NAME FROM IWSV_TYPES"), (Rows{{"IWSV", kServiceName}}));
    // The usage names this class twice, and the union must hold it once.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM UNION_FUGR_PHD_TYPES WHERE TYPE = 'CLAS' AND NAME = 'ZCL_USED'"),
              (Rows{{"1"}}));

    // Every copied object with a package row; ZORPHAN's package has none.
    EXPECT_THAT(nonBasis(), UnorderedElementsAreArray(objectsOutside({})));
    // ZUNUSED and ZX_PKG hold no used object, and $TMP is filtered out although ZTMP_PROG was
    // used. The SAP_BC package is in because nothing is ignored in this test.
    EXPECT_THAT(usedPackages(), UnorderedElementsAreArray(std::vector<std::string>{
                                    "ZUSED_CLAS", "ZTRAN_PKG", "ZODATA", "ZFG_PKG", "/NS/FG_PKG", "ZSAPLX_PKG",
                                    "SAP_BC", "X1PKG", "X2PKG", "QPKG"}));

    // "sapTables" and "phd" stay attached, the common database does not.
    EXPECT_TRUE(isDatabaseAttached(*work, "sapTables"));
    EXPECT_TRUE(isDatabaseAttached(*work, "phd"));
    EXPECT_FALSE(isDatabaseAttached(*work, "tablesDb"));
    const auto info = log.lines("info");
    EXPECT_THAT(info, Contains("TMDIR table read successfully."));
    EXPECT_THAT(info, Contains("Table DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS written successfully to " +
                               commonTablesDbPath(pipeline()).string()));
}

TEST_F(RepositoryTablesTest, IgnoredComponentsLeaveTheCommonTables)
{
    // One row gives the configured components, the packages that must vanish from both common
    // tables, and the log line that tells how many values were counted.
    struct Case {
        std::string name;
        std::vector<std::string> components;
        std::set<std::string> excludedPackages;
        std::string logLine; // "<level>|<text>"
    };
    const std::string none = "debug|TADIR_NON_BASIS: componentstoignore.components empty; no DLVUNIT values will "
                             "be excluded";
    // Empty texts are not counted: {"X1", "", "X2"} must report 2 values, and {"", ""} must behave
    // like no configuration. The apostrophe case fails if the literal is not quoted properly,
    // since O'X would end it early.
    const std::vector<Case> cases{
        {"none", {}, {}, none},
        {"only empty texts", {"", ""}, {}, none},
        {"an empty text between two", {"X1", "", "X2"}, {"X1PKG", "X2PKG"},
         "info|TADIR_NON_BASIS: excluding 2 DLVUNIT value(s) from [componentstoignore].components"},
        {"an apostrophe", {"O'X"}, {"QPKG"},
         "info|TADIR_NON_BASIS: excluding 1 DLVUNIT value(s) from [componentstoignore].components"},
        {"basis", {"SAP_BASIS"}, {"SAP_BC"},
         "info|TADIR_NON_BASIS: excluding 1 DLVUNIT value(s) from [componentstoignore].components"},
    };
    writeUsage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The usage file stays the same from case to case, so the common tables can differ only
        // through this setting.
        config.componentstoignore = c.components;
        run();
        EXPECT_THAT(nonBasis(), UnorderedElementsAreArray(objectsOutside(c.excludedPackages)));
        for (const auto& package : c.excludedPackages)
            EXPECT_THAT(usedPackages(), Not(Contains(package)));
        EXPECT_THAT(log.lines(), Contains(c.logLine));
    }
}

// The tables log through the logger they are handed, not through one found by
// the connection's logger name: a connection on a logger nobody registered works.
TEST_F(RepositoryTablesTest, TheHandedLoggerCarriesTheMessagesWhateverTheConnectionLogsOn)
{
    writeUsage();
    zl::abap::testing::CapturedLog connectionLog;
    // The connection gets a log of its own, so a message that went by way of the connection would
    // land in the wrong capture and show below.
    qas = rfccpp::makeRfcConnection(config::getDecryptedQasRfc(pipeline(), config), connectionLog.logger());
    work = openWork();
    sapTables = openSapTables();
    createInitialBuildMapTables(*qas, *work, *sapTables, pipeline(), config, log.iLogger());

    EXPECT_THAT(log.lines("info"), Contains("Table FUGR_FROM_FUNC created successfully"));
    EXPECT_THAT(connectionLog.lines("info"), Not(Contains("Table FUGR_FROM_FUNC created successfully")));
    EXPECT_THAT(usedPackages(), Contains("ZUSED_CLAS"));
}

TEST_F(RepositoryTablesTest, AttachedDatabasesAreNotAttachedAgainAndProductionIsNotCalled)
{
    writeUsage();
    qas = connectQas();
    work = openWork();
    sapTables = openSapTables();
    // Attached under the same names from elsewhere, as the build map does.
    const auto phdFile = phdDbPath(pipeline());
    // With the file moved away, its usual path is empty. A call that looked for the file before
    // asking what is attached would start a refresh, which the flag below would show.
    const auto elsewhere = phdFile.parent_path() / "elsewhere.db";
    std::filesystem::rename(phdFile, elsewhere);
    attachDatabase(*work, elsewhere, "phd", log.iLogger());
    attachDatabase(*work, sapTables->path(), "sapTables", log.iLogger());
    bool refreshed = false;
    createInitialBuildMapTables(*qas, *work, *sapTables, pipeline(), config, log.iLogger(),
                                {[&](auto&&...) { refreshed = true; }});

    EXPECT_FALSE(refreshed);
    EXPECT_FALSE(std::filesystem::exists(phdFile));
    EXPECT_TRUE(prdImage().callLog().empty());
    // The three are main, sapTables and phd; a common database left attached would be a fourth.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM pragma_database_list"), (Rows{{"3"}}));
    const auto debug = log.lines("debug");
    EXPECT_THAT(debug, Contains("Database 'sapTables' is already attached"));
    EXPECT_THAT(debug, Contains("Database 'phd' is already attached"));
    // Counts the attach statements in the log by their endings, since a second attach under a used
    // name is what must not be tried.
    EXPECT_EQ(std::ranges::count_if(debug,
                                    [](const std::string& line) {
                                        return line.ends_with("AS sapTables;") || line.ends_with("AS phd;");
                                    }),
              2)
        << "only the test's own attaches";
    EXPECT_THAT(usedPackages(), Contains("ZUSED_CLAS"));
}

TEST_F(RepositoryTablesTest, AMissingPerformanceHistoryIsGeneratedOnProductionThenAttached)
{
    for (const bool cachedUsage : {false, true}) {
        SCOPED_TRACE(cachedUsage);
        // The second destination is the production one; its flag should arrive unchanged as the
        // refresh's third argument.
        config.rfc.at(1).cachedusage = cachedUsage;
        config.rfcdata.prd.retentionperiod = 7;
        const auto phdFile = phdDbPath(pipeline());
        // Removed in each round, because the file the first round leaves would otherwise be
        // attached and the second would call no refresh.
        std::filesystem::remove(phdFile);
        prdImage().resetCalls();
        int refreshes = 0;
        run({[&](rfccpp::RfcConn& production, const config::RfcDataSection& rfcdata, bool cached,
                 util::SingleWriterMultipleReaderGuard& phdGuard,
                 gsl::not_null<std::shared_ptr<util::ILogger>> logger) {
            ++refreshes;
            EXPECT_EQ(logger.get(), log.iLogger()) << "the refresh logs through the logger handed in";
            EXPECT_EQ(production.systemInfo().at(L"RFCSYSID"), L"PRD");
            EXPECT_EQ(rfcdata.prd.retentionperiod, 7);
            EXPECT_EQ(cached, cachedUsage);
            EXPECT_EQ(phdGuard.lockFile(), util::getLockFilePath("interprocess", "PRD_100_PHD"));
            EXPECT_FALSE(std::filesystem::exists(phdFile));
            // Plays the part of the real update by leaving a file with AppSum. Without that table
            // attachPhd would detach the file and refresh once more, and the count below would be
            // 2.
            writeUsage();
        }});
        EXPECT_EQ(refreshes, 1);
        EXPECT_FALSE(prdImage().callLog().empty()) << "the refresh runs on a connection to production";
        EXPECT_THAT(usedPackages(), Contains("ZFG_PKG"));
        EXPECT_THAT(log.lines("info"), Contains("PHD database does not exist: " + phdFile.string() +
                                                ". Generating PHD data..."));
        EXPECT_THAT(log.lines("info"), Contains("PHD database generated successfully: " + phdFile.string()));
        EXPECT_THAT(log.lines("info"), Contains("Creating RFC connection: PRD_100"));
    }
}

TEST_F(RepositoryTablesTest, AWholeCallSucceedsUnderAUserDataPathWithAnApostropheAndABlank)
{
    // The two assertions guard the test itself: under a plain path it would pass without having
    // tried the quoting.
    const std::string userData = util::getUserDataDir().string();
    ASSERT_THAT(userData, HasSubstr("'"));
    ASSERT_THAT(userData, HasSubstr(" "));
    writeUsage();
    run();
    // An apostrophe inside an SQL literal is written twice, so the logged statement must show the
    // path in that form.
    EXPECT_THAT(log.lines("debug"), Contains("Attaching database: ATTACH DATABASE '" +
                                             util::replaceCharWithText(phdDbPath(pipeline()).string(), '\'', "''") +
                                             "' AS phd;"));
    EXPECT_FALSE(usedPackages().empty());
}

// A QAS system without TMDIR in its dictionary.
class WithoutTmdirTest : public RepositoryTablesTest {
protected:
    // SetUp asks the image for TMDIR before adding rows, so leaving it out here is enough.
    std::vector<const wchar_t*> definedTables() const override { return {L"TADIR", L"TDEVC", L"TFDIR"}; }
};

TEST_F(WithoutTmdirTest, AnUnknownTableEndsTheCallWithTheReadersTextAfterTheCopiesBeforeIt)
{
    writeUsage();
    try {
        run();
        FAIL() << "the unknown table";
    } catch (const util::AgentException& e) {
        EXPECT_STREQ(e.what(), "Table TMDIR does not exist or is not accessible (RFC type lookup failed)");
    }
    // TMDIR is the last of the four copies, and each copy has its own transaction, so the three
    // before it stay: 4 modules, 13 packages and the 16 filtered objects.
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM TFDIR"), (Rows{{"4"}}));
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM TDEVC"), (Rows{{"13"}}));
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM TADIR"), (Rows{{std::to_string(kCopiedObjects.size())}}));
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM sqlite_master WHERE name = 'TMDIR'"), (Rows{{"0"}}));
    // Neither the attaches nor the usage tables were reached, so `work` is still empty.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
    EXPECT_FALSE(isDatabaseAttached(*work, "sapTables"));
    EXPECT_FALSE(std::filesystem::exists(commonTablesDbPath(pipeline())));
}

TEST_F(RepositoryTablesTest, AnAuthorizationFailureOnTmdirEndsTheCallWithTheReadersText)
{
    writeUsage();
    run();
    landscape.image().resetCalls();
    // A second run, counted from zero, gives the call numbers of a repeated run; a first run need
    // not make the same calls.
    run();
    // The table-data call that reads TMDIR's rows, the same in every later run on a new connection.
    std::int64_t tmdirCall = 0;
    for (const auto& call : landscape.image().callLog())
        if (call.module == "/CORVA/RFC_GET_TABLE_DATA" && call.params.find("TABLE_NAME=TMDIR") != std::string::npos)
            tmdirCall = call.callNo;
    // Zero means that no matching call was found. Without this stop the answer below would be tied
    // to a call that does not occur.
    ASSERT_NE(tmdirCall, 0);
    landscape.image().resetCalls();
    // The number counts from the reset just above, so it fits as long as the failing run makes the
    // same calls before TMDIR's rows are read.
    landscape.image().addAnswer({"/CORVA/RFC_GET_TABLE_DATA", tmdirCall, "set", "RCODE", "20"});
    // Marks the failing run: TFDIR grows from 4 to 5 rows, which shows that its copy was renewed
    // before TMDIR was refused.
    addRows(L"TFDIR", {{"Z_NEW_FM", "SAPLZNEW", "01"}});
    try {
        run();
        FAIL() << "the refused table";
    } catch (const util::AgentException& e) {
        EXPECT_STREQ(e.what(), "Error 20 - Authorization failure while reading table TMDIR");
    }
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM TFDIR"), (Rows{{"5"}}));
    EXPECT_EQ(query(*sapTables, "SELECT count(*) FROM TMDIR"), (Rows{{"1"}})) << "the earlier copy stays";
    EXPECT_EQ(query(*work, "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
}

TEST_F(RepositoryTablesTest, TheSapTablesAndCommonDatabasesNeedTheConfiguredKey)
{
    writeUsage();
    run();
    for (const auto& file : {buildMapTablesDbPath(pipeline()), commonTablesDbPath(pipeline())}) {
        SCOPED_TRACE(file.string());
        sqlite3xt::Db keyed(file, log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        EXPECT_TRUE(keyed.exec("SELECT count(*) FROM sqlite_master;"));
        // Opening with an empty key does not fail by itself; the error comes with the first
        // statement that reads the file, so the check is on exec.
        sqlite3xt::Db plain(file, log.iLogger(), crypto::UnprotectedBlob(), sqlite3xt::Mode::ReadWriteCreate);
        EXPECT_FALSE(plain.exec("SELECT count(*) FROM sqlite_master;"));
    }
}

TEST_F(RepositoryTablesTest, AReaderOfTheCommonDatabaseMakesTheCallWait)
{
    writeUsage();
    run();
    const auto file = commonTablesDbPath(pipeline());
    const std::string before = contentOf(file);
    // Another process holds the lock, as the other build action would. It reports ready only once
    // it has the read lock, so the parent cannot try too early.
    ForkedChild reader([&](const ForkedChild::Side& side) {
        util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline()), log.iLogger(),
                                                    util::getLockFilePath);
        const auto reading = guard.WaitToRead(kGuardWaitLimit);
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    reader.waitReady();
    // Chosen to make a difference: if the call wrote despite the reader, the file's bytes would
    // change.
    config.componentstoignore = {"HOME"}; // would change both tables
    try {
        // The refresh can be null because the history file exists. The short wait replaces
        // kGuardWaitLimit, so the expected timeout comes after 50 ms.
        run({nullptr, std::chrono::milliseconds(50)});
        FAIL() << "the write lock was granted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Timeout waiting for interprocess write lock. Lock: 'P1_CommonDB'"));
        EXPECT_THAT(e.what(), HasSubstr("Timeout: 50ms."));
    }
    EXPECT_EQ(contentOf(file), before);
    EXPECT_FALSE(isDatabaseAttached(*work, "tablesDb"));
    reader.release();
    EXPECT_EQ(reader.wait(), 0);
    // The same call with the same short wait goes through once the reader has ended, so the lock
    // alone had stopped it. HOME is ignored now, which takes ZUSED_CLAS out.
    run({nullptr, std::chrono::milliseconds(50)});
    EXPECT_THAT(usedPackages(), Not(Contains("ZUSED_CLAS")));
}

// Whatever ends the common database's build after its first table, a kill or a
// failure such as a full disk at the second, its file is the previous database
// or none, never one table without the other; the next call builds it whole.
TEST_F(RepositoryTablesTest, ACommonDatabaseCutShortLeavesThePreviousOneOrNone)
{
    writeUsage();
    const auto file = commonTablesDbPath(pipeline());
    // The name DbFileReplacement builds under; the checks on leftovers depend on this suffix.
    const std::filesystem::path building = file.string() + ".building";
    const auto components = config.componentstoignore;
    struct Case {
        const char* name;
        bool previous;
        bool kill;
    };
    // Each way of ending is tried with and without an earlier database, because a kill runs no
    // destructors while an exception does.
    for (const Case c : {Case{"killed, first build", false, true}, Case{"killed over a previous one", true, true},
                         Case{"failed, first build", false, false}, Case{"failed over a previous one", true, false}}) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, so that "first build" really starts without a common
        // database.
        sqlite3xt::removeDatabaseFiles(file);
        std::string before;
        if (c.previous) {
            // The earlier database is built with other settings than the one cut short, so equal
            // bytes afterwards prove that it was not replaced by a similar one.
            config.componentstoignore = {"HOME"};
            run();
            before = contentOf(file);
            config.componentstoignore = components;
        }
        RepositoryTablesSteps steps;
        if (c.kill) {
            ForkedChild child([&](const ForkedChild::Side& side) {
                // Holds the child right after the first table is committed and before the second
                // begins, the moment at which one table exists without the other. The kill then
                // always hits this state.
                steps.commonTableWritten = [&side](std::string_view table) {
                    if (table == kCommonNonBasisTable) {
                        side.signalReady();
                        side.waitForRelease();
                    }
                };
                run(steps);
                return 0;
            });
            ASSERT_TRUE(child.waitReady());
            child.kill(SIGKILL);
            // A child ended by a signal is reported in the shell's way, 128 plus the signal
            // number: 137 for SIGKILL.
            EXPECT_EQ(child.wait(), 128 + SIGKILL);
        } else {
            // Stands for a disk that fills up at the same point. Thrown from the callback, it
            // unwinds through the detach and the unfinished replacement.
            steps.commonTableWritten = [](std::string_view table) {
                if (table == kCommonNonBasisTable)
                    throw std::runtime_error("database or disk is full");
            };
            EXPECT_THROW(run(steps), std::runtime_error);
            EXPECT_FALSE(isDatabaseAttached(*work, "tablesDb"));
            EXPECT_FALSE(std::filesystem::exists(building)) << "a failed build is removed at once";
        }
        // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
        if (c.previous)
            EXPECT_TRUE(contentOf(file) == before) << "the previous database changed";
        else
            EXPECT_FALSE(std::filesystem::exists(file));

        // After a kill this also shows that the dead process keeps no lock and that its unfinished
        // file does not disturb the next build.
        run();
        EXPECT_THAT(usedPackages(), Contains("ZUSED_CLAS"));
        EXPECT_THAT(nonBasis(), UnorderedElementsAreArray(objectsOutside({})));
        // The building file itself and the rollback journal SQLite keeps beside a database;
        // neither may outlive a successful build.
        for (const char* leftover : {"", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(building.string() + leftover)) << leftover;
    }
}

// The real refresh: the performance history is read from production's
// workload statistics under the "PRD_100_PHD" write lock.
TEST_F(RepositoryTablesTest, AMissingPerformanceHistoryIsReadFromProductionsStatistics)
{
    enableProductionStatistics();
    config.rfcdata.prd.retentionperiod = 2;
    std::filesystem::remove(phdDbPath(pipeline()));
    prdImage().resetCalls();
    qas = connectQas();
    work = openWork();
    sapTables = openSapTables();
    // The overload without steps, so the refresh is updatePhdUnderWriteLock and the history comes
    // from the simulated production system.
    createInitialBuildMapTables(*qas, *work, *sapTables, pipeline(), config, log.iLogger());
    std::size_t statisticsCalls = 0;
    for (const auto& call : prdImage().callLog())
        statisticsCalls += call.module == "/CORVA/RFC_GET_ST03_DATA" ? 1 : 0;
    // A retention of 2 months means 2 past months and the current one, so at least 3 calls.
    EXPECT_GE(statisticsCalls, 3u) << "one call per month of the retention and the current one";
    EXPECT_TRUE(std::filesystem::exists(phdDbPath(pipeline())));
    EXPECT_THAT(log.lines("trace"), Contains(HasSubstr("WaitToWrite -- start (PRD_100_PHD)")));
}

TEST_F(RepositoryTablesTest, AFailedRefreshStillReleasesTheWriteLock)
{
    // Without the statistics module the refresh fails.
    prdImage().setModule("/CORVA/RFC_GET_ST03_DATA", false);
    config.rfcdata.prd.retentionperiod = 1;
    const auto production = rfccpp::makeRfcConnection(config::getDecryptedPrdRfc(pipeline(), config), log.logger());
    util::SingleWriterMultipleReaderGuard phdGuard(L"PRD_100_PHD", log.iLogger(), util::getLockFilePath);
    EXPECT_ANY_THROW(updatePhdUnderWriteLock(*production, config.rfcdata, false, phdGuard, log.iLogger()));
    // phdGuard is still alive in the parent, so the child gets the lock only if the failed update
    // itself released it. A wait of 0 ms gives a lock still held no time to come free.
    ForkedChild other([&](const ForkedChild::Side&) {
        util::SingleWriterMultipleReaderGuard guard(L"PRD_100_PHD", log.iLogger(), util::getLockFilePath);
        const auto writing = guard.WaitToWrite(std::chrono::milliseconds(0));
        return 0;
    });
    EXPECT_EQ(other.wait(), 0) << "the lock was still held";
}

// Usage imported with "agentctl rfc phd" (CachedUsage, marked by
// "cachedusage") replaces the workload statistics: production is not asked.
TEST_F(RepositoryTablesTest, ImportedUsageIsTakenFromCachedUsageWithoutAskingProduction)
{
    config.rfc.at(1).cachedusage = true;
    config.rfcdata.prd.retentionperiod = 1;
    std::filesystem::remove(phdDbPath(pipeline()));
    {
        // Written in a block of its own, so that this connection is closed before the update opens
        // the file.
        sqlite3xt::Db phd(phdDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        phd.exec("CREATE TABLE CachedUsage (\"TYPE\" nvarchar(4) NULL, \"NAME\" nvarchar(120) NULL, \"COUNT\" int);"
                 "INSERT INTO CachedUsage VALUES ('FUNC', 'Z_FM1', 5);")
            .value();
    }
    const auto production = rfccpp::makeRfcConnection(config::getDecryptedPrdRfc(pipeline(), config), log.logger());
    prdImage().resetCalls();
    util::SingleWriterMultipleReaderGuard phdGuard(L"PRD_100_PHD", log.iLogger(), util::getLockFilePath);
    // Sums the imported rows into AppSum. Without this step the run below would find no summary
    // and call its refresh, which fails the test.
    updatePhdUnderWriteLock(*production, config.rfcdata, config.rfc.at(1).cachedusage, phdGuard, log.iLogger());
    for (const auto& call : prdImage().callLog())
        EXPECT_NE(call.module, "/CORVA/RFC_GET_ST03_DATA");
    run({[](auto&&...) { FAIL() << "the performance history exists"; }});
    // The one imported row leads here: Z_FM1 belongs to group ZFG, and that group lies in ZFG_PKG.
    EXPECT_THAT(usedPackages(), Contains("ZFG_PKG"));
}

} // namespace
