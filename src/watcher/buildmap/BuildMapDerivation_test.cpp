// The build map derived on a fixture image of the simulated QAS system, with the
// performance-history file written by the test.
#include "BuildMapDerivation.h"

#include "build/BuildGuards.h"
#include "build/BuildMapPayload.h"
#include "build/BuildPaths.h"
#include "build/SqlHelpers.h"
#include "config/UserDataPaths.h"
#include "sapsim/Generator.h"
#include "sapsim/Session.h"
#include "build/testing/RepositoryFixture.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "util/testing/ForkedChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <iterator>
#include <thread>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace {

// Four letters and 31 blanks make 35 characters, and the four digits follow, 39 in all. The usage
// row written by writeUsage names just "ZSRV", so the package of this object is found only if the
// match copes with the padding and the suffix.
const std::string kServiceName = "ZSRV" + std::string(31, ' ') + "0001";

// Every name here must also appear in a "Creating table" log line. Together with kUsageTables the
// list is the exact set of tables expected in data.db.
const std::vector<std::string> kDerivedTables = {
    "ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES", "FUGR_OBJS_AS_PNAME", "CLAS_METHS",
    "FUGR_FUNC", "WBCROSSI_FUGRS_INCLS", "FUGRS_TO_INCLS", "UNION_ALL_OBJS_WITH_DEVCLASS"};
const std::vector<std::string> kUsageTables = {"FUNCS_IN_APPSTAT",    "TFDIR_FUNCTION_GROUPS", "FUGR_FROM_FUNC",
                                               "CLAS_PROG_TRAN_FUGR", "IWSV_TYPES",            "UNION_FUGR_PHD_TYPES"};

// Reads bytes unchanged for comparing whole files. A file that cannot be opened gives an empty
// string, not an error, so a caller must check that a content it compares against is not empty.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packages (all of one software component), their objects, methods, function
// modules and include uses, and what production used of them.
class BuildMapDerivationTest : public RepositoryTest {
protected:
    // Adds WBCROSSI to the base list, because createBuildMap copies the include uses from QAS
    // after the repository tables.
    std::vector<const wchar_t*> definedTables() const override
    {
        return {L"TADIR", L"TDEVC", L"TFDIR", L"TMDIR", L"WBCROSSI"};
    }

    void SetUp() override
    {
        RepositoryTest::SetUp();
        // A skip raised inside the base SetUp returns only from that function, so it has to be
        // checked again here.
        if (IsSkipped())
            return;
        Rows packages;
        // One package for each kind of usage, two for function groups (with and without a
        // namespace), and ZUNUSED, whose objects must not reach the result.
        for (const char* name : {"ZCLS_PKG", "/NS/PKG", "ZFG_PKG", "ZPROG_PKG", "ZTRAN_PKG", "ZWAPA_PKG", "ZIWSV_PKG",
                                 "ZG4BA_PKG", "ZUNUSED"})
            packages.push_back({name, "", "", "HOME"});
        addRows(L"TDEVC", packages);
        Rows objects;
        // Packages used through a TRAN, WAPA, IWSV or G4BA object also hold a program. Such an
        // object yields no code unit itself, so the program shows that its package was found:
        // usage of ZTRAN brings in ZTRANPROG. ZCL_NO_METHODS lies in a used package but has no
        // TMDIR row and must yield nothing.
        for (const auto& [type, name, package] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"CLAS", "ZCL_USED", "ZCLS_PKG"},    {"CLAS", "ZCL_NO_METHODS", "ZCLS_PKG"},
                 {"FUGR", "/NS/FG", "/NS/PKG"},       {"FUGR", "ZFG", "ZFG_PKG"},
                 {"PROG", "ZPROG", "ZPROG_PKG"},      {"TRAN", "ZTRAN", "ZTRAN_PKG"},
                 {"PROG", "ZTRANPROG", "ZTRAN_PKG"},  {"WAPA", "ZBSP", "ZWAPA_PKG"},
                 {"PROG", "ZWAPAPROG", "ZWAPA_PKG"},  {"IWSV", kServiceName, "ZIWSV_PKG"},
                 {"PROG", "ZIWSVPROG", "ZIWSV_PKG"},  {"G4BA", "ZGROUP", "ZG4BA_PKG"},
                 {"PROG", "ZG4BAPROG", "ZG4BA_PKG"},  {"PROG", "ZUNUSED_PROG", "ZUNUSED"},
                 {"CLAS", "ZCL_UNUSED", "ZUNUSED"},   {"FUGR", "ZUNUSED_FG", "ZUNUSED"}})
            objects.push_back({"R3TR", type, name, "", "", "", "", package});
        addRows(L"TADIR", objects);
        // Indexes 0 and 3 have an empty and a blank method name; both must be dropped, leaving M1
        // and M2. MU belongs to a class in the unused package.
        addRows(L"TMDIR", {{"ZCL_USED", "0", ""},
                           {"ZCL_USED", "1", "M1"},
                           {"ZCL_USED", "2", "M2"},
                           {"ZCL_USED", "3", " "},
                           {"ZCL_UNUSED", "1", "MU"}});
        // The main program leads to the function group: SAPLZFG belongs to ZFG, and /NS/SAPLFG to
        // /NS/FG, with the namespace kept in front. /NS/FM2 is not in the usage rows and is
        // expected only because its group lies in a used package.
        addRows(L"TFDIR", {{"/NS/FM1", "/NS/SAPLFG", "01"},
                           {"/NS/FM2", "/NS/SAPLFG", "02"},
                           {"Z_FM", "SAPLZFG", "01"},
                           {"Z_UNUSED_FM", "SAPLZUNUSED_FG", "01"}});
        // NAME, INCLUDE, MASTER, OTYPE, STATE
        addRows(L"WBCROSSI", {{"LZFGTOP", "SAPLZFG", "SAPLZFG", "IC", "A"},
                              {"LZFGF01", "SAPLZFG", "SAPLZFG", "IC", "A"},
                              {"LZFGF01", "LZFGTOP", "SAPLZFG", "IC", "A"},
                              {"LZFGU01", "LZFGUXX", "SAPLZFG", "IC", "A"},
                              {"LZFGX01", "SAPLZFG", "SAPLZFG", "XX", "A"},
                              {"/NS/LFGTOP", "/NS/SAPLFG", "/NS/SAPLFG", "IC", "A"},
                              {"/NS/LFGU01", "/NS/LFGUXX", "/NS/SAPLFG", "IC", "A"},
                              {"LZFGF01", "ZPROG", "ZPROG", "IC", "A"},
                              {"LZUNUSED_FGF01", "SAPLZUNUSED_FG", "SAPLZUNUSED_FG", "IC", "A"}});
    }

    void writeUsage()
    {
        // One row for each usage type. Types and names differ from TADIR in places: TCOD stands
        // for a TRAN object, and a FUNC row names a function module, which must be traced through
        // TFDIR to its group before a package can be found.
        writePhd({{"CLAS", "ZCL_USED"},
                  {"FUNC", "/NS/FM1"},
                  {"FUNC", "Z_FM"},
                  {"PROG", "ZPROG"},
                  {"TCOD", "ZTRAN"},
                  {"WAPA", "ZBSP"},
                  {"IWSV", "ZSRV"},
                  {"G4BA", "ZGROUP"}});
    }

    // One whole call on a fresh work database and the production guard.
    void run()
    {
        // Replacing both members closes those of an earlier run, so a second run starts with an
        // empty work database. The files on disk remain, and with them the copied SAP tables and
        // data.db. `work` stays open afterwards for the test to query.
        qas = connectQas();
        work = openWork();
        util::SingleWriterMultipleReaderGuard phdGuard(phdGuardName("PRD_100"), log.iLogger(),
                                                       util::getLockFilePath);
        createBuildMap(*qas, *work, pipeline(), phdGuard, config, log.iLogger());
    }

    // The call number of WBCROSSI's table read in a run on a new connection.
    std::int64_t wbcrossiReadCall()
    {
        // Clearing the log before and after the run makes the next run count from the same start.
        // The number returned can then place a fault on the WBCROSSI read of that next run,
        // provided it makes the same calls up to there. The run also leaves a complete data.db
        // behind.
        landscape.image().resetCalls();
        run();
        const auto read = wbcrossiRead();
        landscape.image().resetCalls();
        return read.callNo;
    }
    sapsim::CallLogEntry wbcrossiRead()
    {
        // Takes the first matching call. The module name is compared in full, so a read through
        // RFC_GET_TABLE_DATA2 does not count.
        for (const auto& call : landscape.image().callLog())
            if (call.module == "/CORVA/RFC_GET_TABLE_DATA" && call.params.find("WBCROSSI") != std::string::npos)
                return call;
        // Throwing keeps a test from going on with an empty entry and a call number that means
        // nothing.
        throw std::runtime_error("WBCROSSI was not read");
    }

    Rows data(const std::string& sql)
    {
        // Opens the saved file separately from `work`, so the result shows what reached the disk.
        // A missing file would be created empty, and a query on one of its tables would then
        // throw.
        sqlite3xt::Db db(buildMapDataDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        return query(db, sql);
    }

    // The column order is that of the expected rows in the tests.
    static Rows unitRows(sqlite3xt::Db& db)
    {
        return query(db, "SELECT TYPE, CLAS, METHODTYPE, METHOD, PACKAGE FROM UNION_ALL_OBJS_WITH_DEVCLASS");
    }

    std::unique_ptr<rfccpp::RfcConn> qas;
    std::unique_ptr<sqlite3xt::Db> work;
};

// Follows usage to packages and from there to all code units in them. For example, usage of
// /NS/FM1 leads through /NS/SAPLFG to group /NS/FG and package /NS/PKG, which then contributes
// both of its function modules and the include /NS/LFGTOP.
TEST_F(BuildMapDerivationTest, CodeUnitsOfUsedPackagesOnly)
{
    writeUsage();
    run();
    // The copy holds the method named by a single blank with an empty name.
    EXPECT_EQ(query(*work, "SELECT METHODNAME FROM sapTables.TMDIR WHERE METHODINDX = '3'"), (Rows{{""}}));
    // Two methods, three function modules, three includes and five programs make the 13 records
    // that the log must report below. The includes LZFGU01 and /NS/LFGU01 are absent on purpose.
    const Rows expected{
        {"CLAS", "ZCL_USED", "METH", "M1", "ZCLS_PKG"},   {"CLAS", "ZCL_USED", "METH", "M2", "ZCLS_PKG"},
        {"FUGR", "/NS/FG", "FUNC", "/NS/FM1", "/NS/PKG"}, {"FUGR", "/NS/FG", "FUNC", "/NS/FM2", "/NS/PKG"},
        {"FUGR", "/NS/FG", "INCL", "/NS/LFGTOP", "/NS/PKG"},
        {"FUGR", "ZFG", "FUNC", "Z_FM", "ZFG_PKG"},       {"FUGR", "ZFG", "INCL", "LZFGTOP", "ZFG_PKG"},
        {"FUGR", "ZFG", "INCL", "LZFGF01", "ZFG_PKG"},    {"PROG", "ZPROG", "PROG", "ZPROG", "ZPROG_PKG"},
        {"PROG", "ZTRANPROG", "PROG", "ZTRANPROG", "ZTRAN_PKG"},
        {"PROG", "ZWAPAPROG", "PROG", "ZWAPAPROG", "ZWAPA_PKG"},
        {"PROG", "ZIWSVPROG", "PROG", "ZIWSVPROG", "ZIWSV_PKG"},
        {"PROG", "ZG4BAPROG", "PROG", "ZG4BAPROG", "ZG4BA_PKG"}};
    EXPECT_THAT(unitRows(*work), UnorderedElementsAreArray(expected));

    // The steps between: used objects in package order, main programs, methods
    // without the blank one, function modules, include uses.
    const Rows usedPackages = query(*work, "SELECT DEVCLASS FROM ALL_SORTED_OBJECTS_IN_FOUND_DEV_CLASSES");
    // Equal neighbours are allowed, since a package appears once for each of its objects. The
    // comparison is by character, so /NS/PKG comes before the names that begin with Z.
    EXPECT_TRUE(std::ranges::is_sorted(usedPackages));
    EXPECT_THAT(usedPackages, Not(Contains(std::vector<std::string>{"ZUNUSED"})));
    // The prefix SAPL goes after the namespace: /NS/FG becomes /NS/SAPLFG, while ZFG becomes
    // SAPLZFG. The group of the unused package has no row.
    EXPECT_THAT(query(*work, "SELECT PACKAGE, FUGR, PNAME FROM FUGR_OBJS_AS_PNAME"),
                UnorderedElementsAreArray(Rows{{"/NS/PKG", "/NS/FG", "/NS/SAPLFG"}, {"ZFG_PKG", "ZFG", "SAPLZFG"}}));
    EXPECT_THAT(query(*work, "SELECT METHOD FROM CLAS_METHS"), UnorderedElementsAreArray(Rows{{"M1"}, {"M2"}}));
    EXPECT_THAT(query(*work, "SELECT METHOD FROM FUGR_FUNC"),
                UnorderedElementsAreArray(Rows{{"/NS/FM1"}, {"/NS/FM2"}, {"Z_FM"}}));
    // SAP sends only include uses (IC) of main programs; the two uses of
    // LZFGF01 in SAPLZFG make one row.
    EXPECT_THAT(query(*work, "SELECT MASTER, NAME FROM sapTables.WBCROSSI"),
                UnorderedElementsAreArray(Rows{{"SAPLZFG", "LZFGTOP"},
                                               {"SAPLZFG", "LZFGF01"},
                                               {"SAPLZFG", "LZFGF01"},
                                               {"SAPLZFG", "LZFGU01"},
                                               {"/NS/SAPLFG", "/NS/LFGTOP"},
                                               {"/NS/SAPLFG", "/NS/LFGU01"},
                                               {"SAPLZUNUSED_FG", "LZUNUSED_FGF01"}}));
    EXPECT_EQ(query(*work, "SELECT count(*) FROM FUGRS_TO_INCLS WHERE METHOD = 'LZFGF01'"), (Rows{{"1"}}));
    // LZFGU01 was copied from SAP, as the check of sapTables.WBCROSSI shows, and is removed in
    // this derivation step.
    EXPECT_THAT(query(*work, "SELECT NAME FROM WBCROSSI_FUGRS_INCLS"),
                Not(Contains(std::vector<std::string>{"LZFGU01"})));

    // "phd", "sapTables" and "commonTables" stay attached; the locks are free again.
    for (const char* schema : {"phd", "sapTables", "commonTables"})
        EXPECT_TRUE(isDatabaseAttached(*work, schema)) << schema;
    // The log says WBCROSSGI because createBuildMap passes that label to the copy step; the table
    // itself is WBCROSSI.
    const auto info = log.lines("info");
    EXPECT_THAT(info, Contains("Reading WBCROSSGI table"));
    EXPECT_THAT(info, Contains("WBCROSSGI table read successfully."));
    EXPECT_THAT(info, Contains("Table UNION_ALL_OBJS_WITH_DEVCLASS created successfully, number of records: 13"));
    // Contains compares whole lines, so these two checks rule out a success message without a
    // record count, not the message with one.
    EXPECT_THAT(info, Not(Contains("Table WBCROSSI_FUGRS_INCLS created successfully")));
    EXPECT_THAT(info, Not(Contains("Table UNION_ALL_OBJS_WITH_DEVCLASS created successfully")));
    for (const auto& table : kDerivedTables)
        EXPECT_THAT(info, Contains("Creating table " + table));
    EXPECT_THAT(log.lines("debug"), Contains("Creating table: CLAS_METHS. Stmt:"));
    // Another process asks for both write locks without waiting. If this process still held one of
    // them, WaitToWrite would fail and the child would not reach its return of 0.
    ForkedChild writer([&](const ForkedChild::Side&) {
        for (const auto& name : {phdGuardName("PRD_100"), commonDbGuardName(pipeline())}) {
            util::SingleWriterMultipleReaderGuard guard(name, log.iLogger(), util::getLockFilePath);
            const auto writing = guard.WaitToWrite(std::chrono::milliseconds(0));
        }
        return 0;
    });
    EXPECT_EQ(writer.wait(), 0);
}

TEST_F(BuildMapDerivationTest, TheIncludeReadAsksSapOnlyForIncludesOfMainPrograms)
{
    writeUsage();
    // Cleared so that wbcrossiRead finds the call made by this run.
    landscape.image().resetCalls();
    run();
    const auto read = wbcrossiRead();
    SCOPED_TRACE(read.params + "\n" + read.whereLines);
    // Two patterns are needed because a namespace comes before SAPL: SAPLZFG matches the first and
    // /NS/SAPLFG the second. ZPROG matches neither, so its use of LZFGF01 is not sent.
    EXPECT_THAT(read.params, HasSubstr("KEY_SELECTION_TAB[0]: SELNAME=MASTER KIND=S SIGN=I OPTION=CP LOW=SAPL*\n"));
    EXPECT_THAT(read.params, HasSubstr("KEY_SELECTION_TAB[1]: SELNAME=MASTER KIND=S SIGN=I OPTION=CP LOW=/*/SAPL*\n"));
    EXPECT_THAT(read.params, HasSubstr("KEY_SELECTION_TAB[2]: SELNAME=OTYPE KIND=S SIGN=I OPTION=EQ LOW=IC\n"));
    // Criteria on the same field are joined by OR and the two fields by AND. The star of a CP
    // pattern becomes the percent sign of LIKE.
    EXPECT_EQ(read.whereLines, "( ( MASTER LIKE 'SAPL%' )\n OR ( MASTER LIKE '/%/SAPL%' )\n )\n AND\n"
                               "( ( OTYPE EQ 'IC' )\n )");
}

TEST_F(BuildMapDerivationTest, NoUsedPackageGivesEmptyTablesAndStillSavesTheDataDatabase)
{
    // The file has to exist even without usage, since createBuildMap resolves its path before
    // attaching it and throws if it is missing.
    writePhd({});
    // Makes sure that a data.db found later was saved by this run. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(buildMapDataDbPath(pipeline()));
    run();
    // The function-group includes do not depend on the packages: they are all
    // of WBCROSSI's that name one.
    for (const auto& table : kDerivedTables) {
        if (table != "WBCROSSI_FUGRS_INCLS") {
            EXPECT_EQ(query(*work, "SELECT count(*) FROM " + table), (Rows{{"0"}})) << table;
        }
    }
    // Of the nine rows in WBCROSSI, SAP sends seven: the XX row and the one with master ZPROG are
    // filtered out. Dropping LZFGU01 and /NS/LFGU01 leaves five. LZFGF01 still counts twice here;
    // its two uses become one row only in FUGRS_TO_INCLS.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM WBCROSSI_FUGRS_INCLS"), (Rows{{"5"}}));
    EXPECT_THAT(log.lines("info"),
                Contains("Table UNION_ALL_OBJS_WITH_DEVCLASS created successfully, number of records: 0"));
    EXPECT_EQ(data("SELECT count(*) FROM UNION_ALL_OBJS_WITH_DEVCLASS"), (Rows{{"0"}}));
}

TEST_F(BuildMapDerivationTest, TheDataDatabaseHoldsTheWorkTablesUnderTheKey)
{
    writeUsage();
    run();
    // The match is exact in both directions, so a copied SAP table such as TADIR must not turn up
    // in data.db. Those copies live in the attached sapTables database, and the save covers only
    // the tables of `work` itself.
    std::vector<std::string> expected = kUsageTables;
    expected.insert(expected.end(), kDerivedTables.begin(), kDerivedTables.end());
    std::vector<std::string> tables;
    for (const auto& row : data("SELECT name FROM sqlite_master WHERE type = 'table'"))
        tables.push_back(row.at(0));
    EXPECT_THAT(tables, UnorderedElementsAreArray(expected));
    // Attachments belong to a connection and not to the file, so only the main database is listed
    // after reopening.
    EXPECT_EQ(data("SELECT count(*) FROM pragma_database_list"), (Rows{{"1"}}));
    EXPECT_THAT(data("SELECT TYPE, CLAS, METHODTYPE, METHOD, PACKAGE FROM UNION_ALL_OBJS_WITH_DEVCLASS"),
                UnorderedElementsAreArray(unitRows(*work)));

    // An empty blob opens the file without a key. Opening succeeds, and it is the first read that
    // has to fail, hence the check on exec and not on the constructor.
    sqlite3xt::Db plain(buildMapDataDbPath(pipeline()), log.iLogger(), crypto::UnprotectedBlob(),
                        sqlite3xt::Mode::ReadWriteCreate);
    EXPECT_FALSE(plain.exec("SELECT count(*) FROM sqlite_master;"));
    // An unencrypted SQLite file begins with these 16 bytes, the last of them a zero. The length
    // is given because the string would otherwise end before that zero.
    EXPECT_FALSE(contentOf(buildMapDataDbPath(pipeline())).starts_with(std::string("SQLite format 3\0", 16)));
}

TEST_F(BuildMapDerivationTest, AFailedIncludeReadLeavesThePreviousDataDatabase)
{
    writeUsage();
    // The first run must succeed: it supplies the data.db to compare with, the earlier WBCROSSI
    // copy and the number of the call to fail.
    const std::int64_t call = wbcrossiReadCall();
    const std::string before = contentOf(buildMapDataDbPath(pipeline()));
    ASSERT_FALSE(before.empty());
    // A new function module in the used group ZFG means that a second complete run would produce a
    // different build map. Unchanged bytes therefore show that nothing was saved.
    addRows(L"TFDIR", {{"Z_FM_NEW", "SAPLZFG", "02"}});
    // Hits just the WBCROSSI read, after the repository tables have been copied and the used
    // packages read.
    landscape.image().addFault({.module = "/CORVA/RFC_GET_TABLE_DATA",
                                .callNo = call,
                                .kind = "error",
                                .group = 2,
                                .key = "TABLE_NOT_AVAILABLE",
                                .message = "WBCROSSI unavailable"});
    EXPECT_THROW(run(), util::AgentException);
    EXPECT_EQ(contentOf(buildMapDataDbPath(pipeline())), before);
    // Closes the connection that still has tables.db attached before the file is opened on its
    // own.
    work.reset();
    sqlite3xt::Db sapTables(buildMapTablesDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
    // Seven is the number of rows SAP sent in the first run, so the failed read neither emptied
    // nor partly replaced the copy.
    EXPECT_EQ(query(sapTables, "SELECT count(*) FROM WBCROSSI"), (Rows{{"7"}})) << "the previous copy, rolled back";
    // The log collects the lines of both runs; a second success line would mean that the failed
    // read was reported as done.
    EXPECT_EQ(std::ranges::count(log.lines("info"), "WBCROSSGI table read successfully."), 1) << "the first run's";
    // The locks went with the failure.
    ForkedChild writer([&](const ForkedChild::Side&) {
        util::SingleWriterMultipleReaderGuard guard(phdGuardName("PRD_100"), log.iLogger(), util::getLockFilePath);
        const auto writing = guard.WaitToWrite(std::chrono::milliseconds(0));
        return 0;
    });
    EXPECT_EQ(writer.wait(), 0);
}

TEST_F(BuildMapDerivationTest, AMissingPerformanceHistoryEndsTheCallBeforeAnyCopy)
{
    // std::filesystem::canonical throws for a path that does not exist. It runs before
    // createInitialBuildMapTables, so the call must end before any table is copied.
    std::filesystem::remove(phdDbPath(pipeline()));
    landscape.image().resetCalls();
    EXPECT_THROW(run(), std::filesystem::filesystem_error);
    // Connecting may leave calls of its own in the log, so only modules with TABLE in their name
    // are ruled out.
    for (const auto& call : landscape.image().callLog())
        EXPECT_THAT(call.module, Not(HasSubstr("TABLE"))) << "no table was read";
    // A missing history must not be fetched from production on the way.
    EXPECT_TRUE(prdImage().callLog().empty());
}

// While WBCROSSI is read, the performance history stays locked for writers and
// the common database is free for them.
TEST_F(BuildMapDerivationTest, OnlyThePerformanceHistoryStaysLockedWhileIncludesAreRead)
{
    writeUsage();
    // A full run first, to learn which call to delay. Its data.db is then removed, so that a file
    // seen by the child process can only come from the second run.
    const std::int64_t call = wbcrossiReadCall();
    const auto dataFile = buildMapDataDbPath(pipeline());
    std::filesystem::remove(dataFile);

    // Waits for the write lock, saying so once its first try failed; then
    // reports whether data.db was saved before it got the lock.
    ForkedChild phdWriter([&](const ForkedChild::Side& side) {
        // The child is started before the run but stays idle until the WBCROSSI read is under way.
        side.waitForRelease();
        bool said = false;
        // The guard pauses only after a failed attempt, so the first pause proves that the lock
        // was refused. std::exchange limits the signal to that first pause, however often the
        // guard polls.
        util::LockPolling polling{std::chrono::milliseconds(5), util::Sleeper([&](std::chrono::milliseconds pause) {
                                      if (!std::exchange(said, true))
                                          side.signalReady();
                                      std::this_thread::sleep_for(pause);
                                  })};
        util::SingleWriterMultipleReaderGuard guard(phdGuardName("PRD_100"), log.iLogger(), util::getLockFilePath,
                                                    polling);
        const auto writing = guard.WaitToWrite(kGuardWaitLimit);
        // Returns 0 only if the lock was refused at first and data.db existed once it was granted.
        // This holds because createBuildMap keeps its read lock until after the save.
        return said && std::filesystem::exists(dataFile) ? 0 : 3;
    });
    ForkedChild commonWriter([&](const ForkedChild::Side& side) {
        side.waitForRelease();
        util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline()), log.iLogger(),
                                                    util::getLockFilePath);
        // A wait of zero means the lock must be free at this moment; readUsedPackageObjects has
        // released its read lock by then.
        const auto writing = guard.WaitToWrite(std::chrono::milliseconds(0));
        return 0;
    });
    int commonResult = -1;
    bool phdWriterWaiting = false;
    // The delay fault below calls this function in the middle of the read, in place of a real
    // pause. It starts both writers, waits until the first has been refused its lock, and lets the
    // second finish before the read goes on. The first is not awaited here: it cannot finish until
    // createBuildMap lets go of the history.
    sapsim::setSleeper([&](std::chrono::milliseconds) {
        phdWriter.release();
        commonWriter.release();
        phdWriterWaiting = phdWriter.waitReady();
        commonResult = commonWriter.wait();
    });
    landscape.image().addFault({.module = "/CORVA/RFC_GET_TABLE_DATA", .callNo = call, .kind = "delay", .delayMs = 1});
    // The sleeper is shared by the whole simulator and refers to local variables of this test, so
    // it has to be replaced on the failure path as well.
    try {
        run();
    } catch (...) {
        sapsim::setSleeper([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
        throw;
    }
    sapsim::setSleeper([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    EXPECT_TRUE(phdWriterWaiting);
    EXPECT_EQ(commonResult, 0) << "the common database's write lock was not free during the read";
    // Waited for only after run() has returned, when the read lock is gone and the child can get
    // its write lock.
    EXPECT_EQ(phdWriter.wait(), 0) << "the performance history's write lock was granted before data.db was saved";
}

// A generated repository, a share of its code objects used in production, and
// the build maps made from the derived table.
class GeneratedRepositoryTest : public RepositoryTest {
protected:
    // No table is defined in advance; generateRepository brings the tables along with their rows.
    std::vector<const wchar_t*> definedTables() const override { return {}; }
};

// Checks the derived table and the build maps made from it against each other on a larger
// repository, so the expectations are relations between results and not fixed rows.
TEST_F(GeneratedRepositoryTest, BuildMapsCoverExactlyTheCodeUnitsOfUsedPackages)
{
    auto image = landscape.image();
    // The fixed seed keeps the repository the same from run to run.
    sapsim::generateRepository(image, {.tadirRows = 3000, .seed = 7});
    Rows usage;
    std::int64_t seen = 0;
    image.forEachRow(L"TADIR", [&](const std::vector<std::string>& row) {
        const std::string& type = row.at(1);
        // The counter comes last in the condition, so it advances only for the three code object
        // types. The 15th, 30th, 45th and so on of them become usage rows.
        if ((type == "CLAS" || type == "PROG" || type == "FUGR") && ++seen % 15 == 0)
            usage.push_back({type, row.at(2)});
        return true;
    });
    // Without usage there would be no build maps, and the loops below would check nothing.
    ASSERT_FALSE(usage.empty());
    writePhd(usage);
    const auto qas = connectQas();
    const auto work = openWork();
    util::SingleWriterMultipleReaderGuard phdGuard(phdGuardName("PRD_100"), log.iLogger(), util::getLockFilePath);
    createBuildMap(*qas, *work, pipeline(), phdGuard, config, log.iLogger());

    const auto maps = makeBuildMapModules(*work, "UNION_ALL_OBJS_WITH_DEVCLASS", "cust", {}, {});
    std::set<std::string> usedPackages;
    // Works after the call because commonTables stays attached to `work`.
    for (const auto& row : query(*work, "SELECT DEVCLASS FROM commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS"))
        usedPackages.insert(row.at(0));
    std::map<std::string, std::size_t> methodTypes;
    std::size_t methods = 0;
    std::set<std::string> packages;
    for (const auto& map : maps) {
        const std::string package = map.meta.uniqueModuleId.value();
        EXPECT_TRUE(usedPackages.contains(package)) << package;
        // insert reports false for a name already in the set, so two maps for one package fail
        // here.
        EXPECT_TRUE(packages.insert(package).second) << "one build map per package";
        for (const auto& file : map.files) {
            // Slashes in a package name are escaped, so a namespace such as /NS/ does not add
            // levels to the path.
            EXPECT_TRUE(file.logicalPath.starts_with(escapeNameSlashes(package) + "/")) << file.logicalPath;
            for (const auto& method : file.methods) {
                ++methods;
                ++methodTypes[method.techSpecificInfo.abapType];
            }
        }
    }
    // Each row of the derived table must become exactly one method. A lower number would mean lost
    // rows, a higher one repeated rows.
    EXPECT_EQ(std::to_string(methods), query(*work, "SELECT count(*) FROM UNION_ALL_OBJS_WITH_DEVCLASS").at(0).at(0));
    for (const char* type : {"METH", "FUNC", "INCL", "PROG"})
        EXPECT_GT(methodTypes[type], 0u) << type;
    // The lookups above insert a missing type with a count of zero, so the size alone would not
    // reveal it; the check for more than zero does. The size then shows that there is no fifth
    // type.
    EXPECT_EQ(methodTypes.size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(buildMapDataDbPath(pipeline())));
}

} // namespace
