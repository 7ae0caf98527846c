// The SAP copies of a build modifications run on the simulated QAS system: what
// each selects, as the simulated table module records the calls.
#include "SapTableCopies.h"

#include "BuildGuards.h"
#include "BuildPaths.h"
#include "RepositoryTablesSteps.h"
#include "SqlHelpers.h"
#include "config/UserDataPaths.h"
#include "testing/RepositoryFixture.h"
#include "testing/TableReadCriteria.h"
#include "util/AgentExceptions.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "util/testing/ForkedChild.h"

#include <spdlog/sinks/base_sink.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace {

// Lets a test wait until a log line containing a text was written, from any thread.
class LineWatch : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `text` is matched as a plain substring of the message, without level or timestamp.
    explicit LineWatch(std::string text) : text_(std::move(text)) {}

    void waitForLine()
    {
        // The predicate is checked before sleeping, so a line logged before this call still
        // counts. `seen_` is never reset, which makes a watch good for one event.
        std::unique_lock lock(seenMutex_);
        seenChanged_.wait(lock, [this] { return seen_; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // The payload is a view with a length and need not end in a null character, so the search
        // works on exactly that range.
        if (std::string_view(message.payload.data(), message.payload.size()).find(text_) == std::string_view::npos)
            return;
        {
            // A mutex of its own guards the flag, since the base sink already holds its mutex
            // while this function runs. The flag is set under the lock so that a waiter cannot
            // miss the change between its check and its sleep.
            const std::lock_guard lock(seenMutex_);
            seen_ = true;
        }
        seenChanged_.notify_all();
    }
    void flush_() override {}

private:
    std::string text_;
    std::mutex seenMutex_;
    std::condition_variable seenChanged_;
    bool seen_ = false;
};

class SapTableCopiesTest : public RepositoryTest {
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // A skip in the base class only returns from the base SetUp, so it has to be checked here
        // before the simulated system is used.
        if (IsSkipped())
            return;
        // Each entry of `kObjects` is type, name, package; they land in the second, third and last
        // column of the TADIR row.
        Rows objects;
        for (const auto& object : kObjects)
            objects.push_back({"R3TR", object[0], object[1], "", "", "", "", object[2]});
        addRows(L"TADIR", objects);
        addRows(L"TMDIR", {{"YCL_A", "0", ""}, {"YCL_A", "1", "M1"}});
        // One row matches both criteria; the other two each miss exactly one, ZOTHER the name and
        // DA the type, so dropping either criterion would show in the result.
        addRows(L"WBCROSSGT", {{"TY", "ZTABLE", "ZREPORT", "", ""},
                               {"TY", "ZOTHER", "ZREPORT", "", ""},
                               {"DA", "ZTABLE", "ZREPORT2", "", ""}});
        // The first two rows are wanted, one per MASTER pattern. ZINCL fails on its master ZREPORT
        // and LZFGF02 on its type DA.
        addRows(L"WBCROSSI", {{"LZFGF01", "SAPLZFG", "SAPLZFG", "IC", ""},
                              {"/NS/LFGF01", "/NS/SAPLFG", "/NS/SAPLFG", "IC", ""},
                              {"ZINCL", "ZREPORT", "ZREPORT", "IC", ""},
                              {"LZFGF02", "SAPLZFG", "SAPLZFG", "DA", ""}});
        // The same enhancement in an active and an inactive version, so a copy without the VERSION
        // criterion would hold two rows instead of one.
        addRows(L"ENHINCINX",
                {{"ZENH", "A", "1", "\\FU:Z_FUNC", "SAPLZFG"}, {"ZENH", "I", "1", "\\FU:Z_FUNC", "SAPLZFG"}});
        qas = connectQas();
        work = openWork();
        tables = std::make_unique<sqlite3xt::Db>(buildModsTablesDbPath(pipeline()), log.iLogger(), key(),
                                                 sqlite3xt::Mode::ReadWriteCreateUri);
    }

    std::vector<const wchar_t*> definedTables() const override
    {
        return {L"TADIR", L"TDEVC", L"TFDIR", L"TMDIR", L"WBCROSSGT", L"WBCROSSI", L"ENHINCINX"};
    }

    // The common database with these used packages, attached to the work database.
    void attachCommon(const std::vector<std::string>& usedPackages)
    {
        {
            // The inner scope closes this connection before the file is attached to `work`. The
            // script creates the table unconditionally, so the helper can run once per common
            // database file.
            sqlite3xt::Db common(commonTablesDbPath(pipeline()), log.iLogger(), key(),
                                 sqlite3xt::Mode::ReadWriteCreate);
            std::string script = "CREATE TABLE DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS (DEVCLASS TEXT);";
            for (const auto& package : usedPackages)
                script += "INSERT INTO DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS VALUES (" + quoteSqlLiteral(package) +
                          ");";
            common.exec(script).value();
        }
        attachDatabase(*work, commonTablesDbPath(pipeline()), "commonTables", log.iLogger());
    }

    // One outer entry per recorded read of the table, holding that read's criteria in the order
    // they were added; tests index into it, so order matters. An empty result means the table was
    // not read since the last reset.
    std::vector<std::vector<std::string>> criteriaOf(const std::string& table)
    {
        return tableReadCriteria(landscape.image(), table);
    }

    // Seven of the thirteen objects should be copied when SAP_USED and O'PKG are listed as used.
    // IWSV, G4BA, TABL and ENHO fail on the type, CL_OTHER on its unlisted package, and XZPKG
    // shows that Z* matches only at the start of the name.
    static inline const std::vector<std::vector<std::string>> kObjects = {
        {"PROG", "ZREPORT", "ZPKG"},      {"CLAS", "YCL_A", "YPKG"},         {"FUGR", "ZFG", "ZFG_PKG"},
        {"TRAN", "ZTRAN", "ZPKG"},        {"WAPA", "ZBSP", "ZPKG"},          {"CLAS", "CL_USED", "SAP_USED"},
        {"CLAS", "CL_QUOTE", "O'PKG"},    {"IWSV", "ZSRV", "ZPKG"},          {"G4BA", "ZGROUP", "ZPKG"},
        {"CLAS", "CL_OTHER", "SAP_OTHER"}, {"PROG", "XZREPORT", "XZPKG"},    {"TABL", "ZTABLE", "ZPKG"},
        {"ENHO", "ZENH", "ZPKG"}};

    // Held by pointer because tests replace them midway: `qas` after a change of rights, `work` to
    // drop an attached database.
    std::unique_ptr<rfccpp::RfcConn> qas;
    std::unique_ptr<sqlite3xt::Db> work;
    std::unique_ptr<sqlite3xt::Db> tables;
};

TEST_F(SapTableCopiesTest, EachCopySelectsWhatTheDerivedTablesJoin)
{
    // SAP_USED is listed twice to check that it is selected once, and O'PKG carries a quote
    // through both the SQL script and the SAP criteria.
    attachCommon({"SAP_USED", "O'PKG", "SAP_USED"});
    landscape.image().resetCalls();
    copyTmdir(*qas, *tables, log.iLogger());
    copyPackageObjects(*qas, *work, *tables, pipeline(), log.iLogger());
    // Unlike the packages, repeated type names are not merged: both reach the criteria checked
    // below.
    copyTypeUses(*qas, *tables, {"ZTABLE", "ZTABLE"}, log.iLogger());
    copyFunctionGroupIncludes(*qas, *tables, log.iLogger());
    EXPECT_TRUE(copyEnhancementIncludes(*qas, *tables, log.iLogger()));

    using Calls = std::vector<std::vector<std::string>>;
    // Whole call lists are compared, so an additional read of the table would fail the test as
    // well as a wrong criterion.
    EXPECT_EQ(criteriaOf("TMDIR"), (Calls{{"METHODINDX NE 0"}}));
    // One EQ per distinct used package, the object types in one chunk.
    EXPECT_EQ(criteriaOf("TADIR"), (Calls{{"DEVCLASS CP Z*", "DEVCLASS CP Y*", "DEVCLASS EQ SAP_USED",
                                           "DEVCLASS EQ O'PKG", "OBJECT EQ PROG", "OBJECT EQ CLAS", "OBJECT EQ FUGR",
                                           "OBJECT EQ TRAN", "OBJECT EQ WAPA"}}));
    EXPECT_EQ(criteriaOf("WBCROSSGT"), (Calls{{"NAME EQ ZTABLE", "NAME EQ ZTABLE", "OTYPE EQ TY"}}));
    EXPECT_EQ(criteriaOf("WBCROSSI"), (Calls{{"MASTER CP SAPL*", "MASTER CP /*/SAPL*", "OTYPE EQ IC"}}));
    EXPECT_EQ(criteriaOf("ENHINCINX"), (Calls{{"VERSION EQ A"}}));
    EXPECT_EQ(query(*tables, "SELECT CLASSNAME, METHODNAME FROM TMDIR"), (Rows{{"YCL_A", "M1"}}));
    // Compared without order, because the test is about which objects are copied and not about
    // their sequence.
    EXPECT_THAT(query(*tables, "SELECT OBJECT, OBJ_NAME, DEVCLASS FROM TADIR"),
                UnorderedElementsAreArray(Rows{{"PROG", "ZREPORT", "ZPKG"},
                                               {"CLAS", "YCL_A", "YPKG"},
                                               {"FUGR", "ZFG", "ZFG_PKG"},
                                               {"TRAN", "ZTRAN", "ZPKG"},
                                               {"WAPA", "ZBSP", "ZPKG"},
                                               {"CLAS", "CL_USED", "SAP_USED"},
                                               {"CLAS", "CL_QUOTE", "O'PKG"}}));
    EXPECT_EQ(query(*tables, "SELECT NAME, INCLUDE FROM WBCROSSGT"), (Rows{{"ZTABLE", "ZREPORT"}}));
    EXPECT_THAT(query(*tables, "SELECT MASTER, NAME FROM WBCROSSI"),
                UnorderedElementsAreArray(Rows{{"SAPLZFG", "LZFGF01"}, {"/NS/SAPLFG", "/NS/LFGF01"}}));
    // The copy has four columns where the source row has five: the "1" after the version is not
    // stored.
    EXPECT_EQ(query(*tables, "SELECT * FROM ENHINCINX"), (Rows{{"ZENH", "A", "\\FU:Z_FUNC", "SAPLZFG"}}));
}

// No used package: only the customer's own. No list at all (a common database
// cut short): the copy fails rather than leave the used packages' changes out.
TEST_F(SapTableCopiesTest, AnEmptyUsedPackageListCopiesCustomerPackagesAMissingOneFails)
{
    attachCommon({});
    landscape.image().resetCalls();
    copyPackageObjects(*qas, *work, *tables, pipeline(), log.iLogger());
    // Positions 0 and 1 are the patterns Z* and Y*. An object type at position 2 therefore proves
    // that no EQ package follows them.
    EXPECT_EQ(criteriaOf("TADIR").at(0).at(2), "OBJECT EQ PROG");
    EXPECT_EQ(query(*tables, "SELECT count(*) FROM TADIR WHERE DEVCLASS NOT IN ('ZPKG', 'YPKG', 'ZFG_PKG')"),
              (Rows{{"0"}}));

    // Replacing `work` closes the connection that had the old file attached. Only then is the file
    // removed and the path attached again, this time without the used packages table.
    work = openWork();
    std::filesystem::remove(commonTablesDbPath(pipeline()));
    attachDatabase(*work, commonTablesDbPath(pipeline()), "commonTables", log.iLogger());
    landscape.image().resetCalls();
    const std::string text =
        "Table DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS does not exist in attached database commonTables";
    // Only AgentException is caught, so an exception of another type fails the test too.
    try {
        copyPackageObjects(*qas, *work, *tables, pipeline(), log.iLogger());
        FAIL() << "copied without the used packages";
    } catch (const util::AgentException& e) {
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_THAT(log.lines("error"), Contains(text));
    // The calls were reset just before, so an empty list shows that the exception came before any
    // TADIR read.
    EXPECT_TRUE(criteriaOf("TADIR").empty()) << "nothing read";
}

TEST_F(SapTableCopiesTest, AnEnhancementTableTheUserMayNotReadSwitchesEnhancementsOff)
{
    // This copy, made with full rights, leaves the one active row that must still be there after
    // the failed attempt.
    ASSERT_TRUE(copyEnhancementIncludes(*qas, *tables, log.iLogger()));
    // Adds display rights for the listed tables to those needed for calling at all; ENHINCINX is
    // the one left out on purpose.
    auto rights = sapsim::TestLandscape::callingRights();
    for (const char* table : {"TADIR", "TMDIR", "TFDIR", "WBCROSSGT", "WBCROSSI"})
        rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {table}}}});
    landscape.restrict(sapsim::TestLandscape::kUser, rights);
    // Connects again after the restriction, so the copies below run in a session opened with the
    // reduced rights.
    qas = connectQas();

    EXPECT_FALSE(copyEnhancementIncludes(*qas, *tables, log.iLogger()));
    const auto warnings = log.lines("warning");
    // Asserted rather than expected, since `front()` on an empty list would be undefined.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front(), "ENHINCINX table not accessible: Error 14 - Authorization failure while reading table "
                                "ENHINCINX. ENHO non-code support is disabled for this build.");
    // The copy of an earlier run stays; the other tables are still read.
    EXPECT_EQ(query(*tables, "SELECT count(*) FROM ENHINCINX"), (Rows{{"1"}}));
    copyFunctionGroupIncludes(*qas, *tables, log.iLogger());
    EXPECT_EQ(query(*tables, "SELECT count(*) FROM WBCROSSI"), (Rows{{"2"}}));
}

// A writer of the common database (the build map of the same pipeline) holds its
// write lock: the TADIR copy waits for it and then selects the packages it wrote.
TEST_F(SapTableCopiesTest, TheTadirCopyWaitsForAWriterOfTheCommonDatabase)
{
    attachCommon({"SAP_USED"});
    // The child is forked before the copying thread starts, and it takes the guard under the same
    // name as the copy, so the lock is tested between two processes.
    ForkedChild writer([&](const ForkedChild::Side& side) {
        util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline()), log.iLogger(),
                                                    util::getLockFilePath);
        const auto writing = guard.WaitToWrite(kGuardWaitLimit);
        // Signalled only once the write lock is held; otherwise the copy could get its read lock
        // first and the test would prove nothing.
        side.signalReady();
        side.waitForRelease();
        // The row is written only after the release. On return `common` is destroyed before
        // `writing`, so the database is closed by the time the lock is given up.
        sqlite3xt::Db common(commonTablesDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
        common.exec("INSERT INTO DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS VALUES ('O''PKG');").value();
        return 0;
    });
    writer.waitReady();
    const auto waiting = std::make_shared<LineWatch>("WaitToRead -- start (P1_CommonDB)");
    // The sink is added before the thread exists: the line cannot slip by unseen, and the sink
    // list is not changed while the thread logs.
    log.logger()->sinks().push_back(waiting);
    landscape.image().resetCalls();

    std::thread copying([&] { copyPackageObjects(*qas, *work, *tables, pipeline(), log.iLogger()); });
    // Releasing the writer only after the copy has announced its wait ensures that the new package
    // is written while the copy is already under way.
    waiting->waitForLine();
    writer.release();
    copying.join();
    EXPECT_EQ(writer.wait(), 0);

    // Z*, Y* and SAP_USED take positions 0 to 2, so position 3 is the package inserted by the
    // child. A copy that had not waited would have an object type there.
    EXPECT_EQ(criteriaOf("TADIR").at(0).at(3), "DEVCLASS EQ O'PKG");
    EXPECT_EQ(query(*tables, "SELECT OBJ_NAME FROM TADIR WHERE DEVCLASS = 'O''PKG'"), (Rows{{"CL_QUOTE"}}));
    const auto lines = log.lines();
    // A line that is not found gets the position `lines.size()`, behind all others.
    const auto position = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
    EXPECT_LT(position("info|Reading TADIR table"),
              position("debug|Executing statement: SELECT DISTINCT DEVCLASS FROM "
                       "commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS;"));
}

} // namespace
