// Function modules gone from, or new in, the function groups a run's transports
// carried: the kept TFDIR baseline against a fresh copy from the simulated QAS.
#include "FunctionGroupChanges.h"

#include "build/CodeUnitNames.h"
#include "ImportedTransportTables.h"
#include "build/SqlHelpers.h"
#include "sapsim/Generator.h"
#include "testing/TransportFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Has to match the warning in keepTfdirBaseline word for word, since the tests compare whole log
// lines.
const std::string kNoBaseline =
    "No TFDIR baseline available (local or build-map); FUNC diff starts from an empty baseline";

// Plays successive runs against one tables database: each compare call gets a new work database,
// while the `tables` member carries TFDIR and TFDIR_PREVIOUS from call to call. A test therefore
// decides by calling advanceTfdirBaseline, or not, whether the run before counts as a success.
class FunctionGroupChangesTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the code below would go on with a fixture that is not set up.
        if (IsSkipped())
            return;
        // The second column is the group's program name: SAPLZFG belongs to group ZFG. That gives
        // ZFG three functions, ZALL two and ZOTHER one, six rows in total.
        addRows(L"TFDIR", {{"Z_F1", "SAPLZFG", "01"},
                           {"Z_F2", "SAPLZFG", "02"},
                           {"Z_F3", "SAPLZFG", "03"},
                           {"Z_A1", "SAPLZALL", "01"},
                           {"Z_A2", "SAPLZALL", "02"},
                           {"Z_O1", "SAPLZOTHER", "01"}});
        tables = openModsTables();
    }

    // One comparison on a fresh work database whose IMPORTED_OBJECTS holds
    // these (transport, object type, name) entries; returns DELETED_OBJS.
    Rows compare(const Rows& entries)
    {
        // Each short entry is widened to the six object columns: the type and name are repeated as
        // the actual type and name, and the blank flag is not X, so populateImportedObjects files
        // the entry as carried and not as deleted.
        Rows full;
        for (const auto& e : entries)
            full.push_back({e.at(0), e.at(1), e.at(2), e.at(1), e.at(2), " "});
        auto work = openWork();
        populateImportedObjects(*work, *handMade(full), log.iLogger());
        const auto qas = connectQas();
        // Drops the messages of the setup steps, so that tests can list the exact lines the
        // comparison writes.
        log.clear();
        compareFunctionGroups(*work, *tables, *qas, pipeline(), log.iLogger());
        return query(*work, "SELECT * FROM DELETED_OBJS ORDER BY rowid");
    }

    // The first run: every function of the carried groups is new; its copy then becomes the baseline.
    void firstSuccessfulRun()
    {
        compare({{"QASK900001", "FUGR", "ZFG"}, {"QASK900001", "FUGR", "ZALL"}});
        advanceTfdirBaseline(*tables, log.iLogger());
    }

    // An empty group name removes the function from the simulated TFDIR, as in {"Z_F2", ""};
    // otherwise the function is put into the named group. The transport number used here does not
    // reach the results, because compare takes its entries by hand.
    void changeFunctions(std::vector<sapsim::FunctionChange> changes)
    {
        importTransport("QASK900100", "20240501120000", {}, std::move(changes));
    }

    // Sorted by name, and limited to the main database; tables of an attached build map are not
    // listed.
    std::vector<std::string> tableNames()
    {
        std::vector<std::string> names;
        for (const auto& row : query(*tables, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
            names.push_back(row.at(0));
        return names;
    }

    // Counts what was logged since the last log.clear(), which compare calls just before the
    // comparison. An attachment made by the test beforehand is thus not counted.
    long attachLines() const
    {
        const auto debug = log.lines("debug");
        return std::ranges::count_if(debug, [](const std::string& l) { return l.starts_with("Attaching database"); });
    }

    // The build map's tables database, with a TFDIR as INIT_BUILD_MAP copies it unless `withTfdir` is false.
    std::unique_ptr<sqlite3xt::Db> buildMapTables(bool withTfdir)
    {
        auto db = openSapTables();
        // Dropping TFDIR first lets a test call this more than once. OTHER gives the file some
        // content even when it is to have no TFDIR.
        db->exec("DROP TABLE IF EXISTS TFDIR; CREATE TABLE IF NOT EXISTS OTHER (X TEXT);").value();
        if (withTfdir)
            db->exec("CREATE TABLE TFDIR (FUNCNAME TEXT, PNAME TEXT, INCLUDE TEXT, FUGR TEXT, INCLNAME TEXT);"
                     "INSERT INTO TFDIR VALUES ('Z_F1', 'SAPLZFG', '01', 'ZFG', ''), "
                     "('Z_GONE', 'SAPLZFG', '04', 'ZFG', ''), ('Z_O1', 'SAPLZOTHER', '01', 'ZOTHER', '');")
                .value();
        return db;
    }

    // Opened in SetUp. Replacing it with a new connection also sheds whatever databases were
    // attached to the old one.
    std::unique_ptr<sqlite3xt::Db> tables;
};

} // namespace

// The PROG entry does not count as a group, hence one FUGR. The source reads main although no copy
// existed, because the empty baseline table is created there, and against it the three functions
// of ZFG are additions.
TEST_F(FunctionGroupChangesTest, TheFirstRunWithoutAnyBaselineFindsOnlyAddedFunctions)
{
    EXPECT_THAT(compare({{"QASK900001", "FUGR", "ZFG"}, {"QASK900001", "PROG", "ZP"}}), IsEmpty());
    EXPECT_THAT(log.lines("warning"), ElementsAre(kNoBaseline));
    EXPECT_THAT(log.lines("info"),
                ElementsAre("Found 1 FUGRs in transport for TFDIR diff",
                            "TFDIR snapshot captured for 1 FUGRs (source: main)", "Reading TFDIR table",
                            "TFDIR table read successfully.",
                            "Detected added FUNC 'Z_F1' to FUGR 'ZFG'", "Detected added FUNC 'Z_F2' to FUGR 'ZFG'",
                            "Detected added FUNC 'Z_F3' to FUGR 'ZFG'", "TFDIR diff complete"));
}

TEST_F(FunctionGroupChangesTest, AFunctionRemovedSinceThePreviousRunIsDeletedUnderItsGroupsFirstTransport)
{
    firstSuccessfulRun();
    // One removal and one addition in the same group: Z_F2 must give a row, Z_F4 only a log line.
    changeFunctions({{"Z_F2", ""}, {"Z_F4", "ZFG"}});
    // ZFG is carried twice, by QASK900003 and QASK900004, and the single row must name the first.
    // ZOTHER is compared as well but did not change, so it adds no line to the log.
    EXPECT_THAT(compare({{"QASK900002", "PROG", "ZP"},
                         {"QASK900003", "FUGR", "ZFG"},
                         {"QASK900004", "FUGR", "ZOTHER"},
                         {"QASK900004", "FUGR", "ZFG"}}),
                ElementsAre(ElementsAre("QASK900003", "FUNC", "", "Z_F2")));
    EXPECT_THAT(log.lines("warning"), IsEmpty());
    EXPECT_THAT(log.lines("info"),
                ElementsAre("Found 2 FUGRs in transport for TFDIR diff",
                            "TFDIR snapshot captured for 2 FUGRs (source: main)", "Reading TFDIR table",
                            "TFDIR table read successfully.",
                            "Detected deleted FUNC 'Z_F2' from FUGR 'ZFG'", "Detected added FUNC 'Z_F4' to FUGR 'ZFG'",
                            "TFDIR diff complete"));
    EXPECT_THAT(tableNames(), Not(Contains("TFDIR_SNAPSHOT")));
}

TEST_F(FunctionGroupChangesTest, AGroupWhoseFunctionsAllDisappearedGivesOneRowEach)
{
    firstSuccessfulRun();
    // The removals are given in reverse, yet the rows are expected as Z_A1, Z_A2, because the
    // differences come out of a sorted set.
    changeFunctions({{"Z_A2", ""}, {"Z_A1", ""}, {"Z_A9", "ZALL"}});
    EXPECT_THAT(compare({{"QASK900005", "FUGR", "ZALL"}}),
                ElementsAre(ElementsAre("QASK900005", "FUNC", "", "Z_A1"),
                            ElementsAre("QASK900005", "FUNC", "", "Z_A2")));
    EXPECT_THAT(log.lines("info"), Contains("Detected added FUNC 'Z_A9' to FUGR 'ZALL'"));
}

TEST_F(FunctionGroupChangesTest, WithoutALocalCopyTheBuildMapsTfdirIsTheBaselineAttachedOnce)
{
    for (const bool attachedBefore : {false, true}) {
        SCOPED_TRACE(attachedBefore ? "attached before" : "not attached");
        // The first pass leaves its baseline in TFDIR_PREVIOUS, which would win over the build map
        // in the second pass.
        tables->exec("DROP TABLE IF EXISTS TFDIR; DROP TABLE IF EXISTS TFDIR_PREVIOUS;").value();
        // The returned handle is dropped at once, which closes it; the file stays for the
        // comparison to attach.
        buildMapTables(true);
        // The schema name must be the one keepTfdirBaseline asks for, or it would not recognise
        // the attachment and would add another.
        if (attachedBefore)
            attachDatabase(*tables, buildMapTablesDbPath(pipeline()), "buildMapTables", log.iLogger());
        // ZFG holds Z_F1 and Z_GONE in the build map. Z_F1 still exists, so Z_GONE is the one
        // deletion; Z_O1 belongs to a group that is not carried.
        EXPECT_THAT(compare({{"QASK900006", "FUGR", "ZFG"}}),
                    ElementsAre(ElementsAre("QASK900006", "FUNC", "", "Z_GONE")));
        EXPECT_THAT(log.lines("info"), Contains("Local TFDIR missing; using build-map TFDIR baseline for FUNC diff"));
        EXPECT_THAT(log.lines("info"), Contains("TFDIR snapshot captured for 1 FUGRs (source: buildMapTables)"));
        EXPECT_EQ(attachLines(), attachedBefore ? 0 : 1);
        EXPECT_THAT(log.lines("warning"), IsEmpty());
        // A new connection has nothing attached, so the second pass decides for itself whether the
        // build map is attached beforehand.
        tables = openModsTables();
    }
}

// The file exists and gets attached, but the missing table must lead to the same warning and empty
// baseline as a missing file.
TEST_F(FunctionGroupChangesTest, ABuildMapFileWithoutTfdirLeavesAnEmptyBaseline)
{
    buildMapTables(false);
    EXPECT_THAT(compare({{"QASK900007", "FUGR", "ZFG"}}), IsEmpty());
    EXPECT_THAT(log.lines("warning"), ElementsAre(kNoBaseline));
    EXPECT_THAT(log.lines("info"), Contains("Detected added FUNC 'Z_F3' to FUGR 'ZFG'"));
}

TEST_F(FunctionGroupChangesTest, AFailedRunLeavesThePreviousCopyAsTheNextRunsBaseline)
{
    firstSuccessfulRun();
    changeFunctions({{"Z_F2", ""}});
    // Both read modules are made to fail, so the copy cannot succeed by way of the other one. The
    // old TFDIR has been renamed by then.
    for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2"})
        landscape.image().addFault({module, 0, 1000, "error", 2, "SYSTEM_FAILURE", "dump", 0});
    EXPECT_THROW(compare({{"QASK900008", "FUGR", "ZFG"}}), std::exception);
    landscape.image().database().exec("DELETE FROM faults");

    // A run that read TFDIR and failed later: its copy does not become the baseline either.
    const Rows deleted{{"QASK900008", "FUNC", "", "Z_F2"}};
    EXPECT_EQ(compare({{"QASK900008", "FUGR", "ZFG"}}), deleted);
    // The same call again gives the same row: the second comparison still starts from
    // TFDIR_PREVIOUS, not from the copy the first one made.
    EXPECT_EQ(compare({{"QASK900008", "FUGR", "ZFG"}}), deleted);

    // Now TFDIR, which no longer has Z_F2, becomes the baseline, so the deletion is not found
    // again.
    advanceTfdirBaseline(*tables, log.iLogger());
    EXPECT_THAT(compare({{"QASK900009", "FUGR", "ZFG"}}), IsEmpty()) << "the successful run moved the baseline";
    EXPECT_THAT(log.lines("info"), Not(Contains("Detected deleted FUNC 'Z_F2' from FUGR 'ZFG'")));
}

TEST_F(FunctionGroupChangesTest, ARunWithoutFunctionGroupsStillCopiesTfdirAndKeepsTheBaseline)
{
    firstSuccessfulRun();
    changeFunctions({{"Z_F2", ""}});
    EXPECT_THAT(compare({{"QASK900010", "PROG", "ZP"}}), IsEmpty());
    EXPECT_THAT(log.lines("info"),
                ElementsAre("Found 0 FUGRs in transport for TFDIR diff", "Reading TFDIR table",
                            "TFDIR table read successfully."));
    // Six functions were set up and Z_F2 was removed, which leaves five. The count proves that
    // TFDIR was read afresh although no group was carried.
    EXPECT_THAT(query(*tables, "SELECT count(*) FROM TFDIR"), ElementsAre(ElementsAre("5")));
    // No advanceTfdirBaseline came after the run without groups, so the baseline still has Z_F2
    // and the deletion is reported now.
    EXPECT_EQ(compare({{"QASK900011", "FUGR", "ZFG"}}), (Rows{{"QASK900011", "FUNC", "", "Z_F2"}}))
        << "that run did not succeed as a whole";
}

TEST(FunctionSets, ComparedInAscendingByteOrder)
{
    // In byte order the slash comes before Z, and capitals before small letters, so Z_B precedes
    // Z_a and Z_C precedes Z_c. Z_KEEP is in both sets and appears in neither result.
    const auto changes = compareFunctionSets({"Z_a", "Z_B", "/NS/X", "Z_KEEP"}, {"Z_KEEP", "Z_c", "Z_C", "/NS/Y"});
    EXPECT_THAT(changes.added, ElementsAre("/NS/Y", "Z_C", "Z_c"));
    EXPECT_THAT(changes.deleted, ElementsAre("/NS/X", "Z_B", "Z_a"));
    EXPECT_EQ(compareFunctionSets({}, {}), FunctionSetChanges{});
}

TEST(FunctionSets, GroupNamesAreLiteralsAndMissingSchemasHaveNoTfdir)
{
    CapturedLog log;
    sqlite3xt::Db db(":memory:", log.iLogger(), crypto::UnprotectedBlob(),
                     sqlite3xt::Mode::ReadWriteCreateUri);
    db.exec("CREATE TABLE TFDIR (FUNCNAME TEXT, FUGR TEXT);"
            "INSERT INTO TFDIR VALUES ('Z_Q', 'O''G'), ('Z_R', 'ZFG'), ('Z_S', 'O''G');")
        .value();
    EXPECT_THAT(functionsOfFunctionGroup(db, "TFDIR", "O'G"), ElementsAre("Z_Q", "Z_S"));
    // The whole text is taken as one group name, quotes included, so no row matches.
    EXPECT_THAT(functionsOfFunctionGroup(db, "TFDIR", "x' OR '1' = '1"), IsEmpty());
    createTfdirSnapshot(db, {"O'G"}, "main");
    EXPECT_THAT(functionsOfFunctionGroup(db, "TFDIR_SNAPSHOT", "O'G"), ElementsAre("Z_Q", "Z_S"));
    // No schema of this name is attached here. The snapshot from the call above must be replaced
    // by an empty one, not left with its two rows.
    createTfdirSnapshot(db, {"O'G"}, "buildMapTables");
    EXPECT_THAT(functionsOfFunctionGroup(db, "TFDIR_SNAPSHOT", "O'G"), IsEmpty());
}

// A fixture of its own, so that the rows FunctionGroupChangesTest adds are not mixed with the
// generated repository.
class GeneratedRepositoryChangesTest : public TransportTest {};

TEST_F(GeneratedRepositoryChangesTest, AFunctionModuleRemovedByATransportIsReportedOnce)
{
    auto image = landscape.image();
    sapsim::generateRepository(image, {.tadirRows = 400, .seed = 7});
    std::map<std::string, std::vector<std::string>> groups;
    // Collects the function names by group, with the group taken from the program name; rows whose
    // program lacks the prefix are passed over.
    image.forEachRow(L"TFDIR", [&](const std::vector<std::string>& row) {
        if (const auto group = stripSaplPrefix(row.at(1)))
            groups[*group].push_back(row.at(0));
        return true;
    });
    // Two functions are required so that the group still has one after the removal. The map is
    // ordered and the seed fixed, which keeps the choice the same from run to run.
    const auto carried = std::ranges::find_if(groups, [](const auto& g) { return g.second.size() >= 2; });
    ASSERT_NE(carried, groups.end()) << "the generated repository has a group with two function modules";
    const std::string group = carried->first;
    const std::string removed = carried->second.back();

    const auto tables = openModsTables();
    // Unlike the tests with entries made by hand, this goes the full way: it reads the transport
    // by number from the simulated system, fills the work tables and compares. `tables` lives
    // outside the lambda and links the runs.
    const auto run = [&](const std::string& request) {
        const auto qas = connectQas();
        const auto transports = readImportedTransports(*qas, TransportNumber{request}, log.iLogger());
        auto work = openWork();
        populateImportedObjects(*work, *transports, log.iLogger());
        compareFunctionGroups(*work, *tables, *qas, pipeline(), log.iLogger());
        return query(*work, "SELECT * FROM DELETED_OBJS");
    };
    importTransport("QASK900001", "20240501120000", {{"FUGR", group, "", "", ""}});
    // There is no baseline yet, so the group's functions are merely additions and no row is
    // written.
    EXPECT_THAT(run("QASK900001"), IsEmpty());
    advanceTfdirBaseline(*tables, log.iLogger());

    importTransport("QASK900002", "20240502120000", {{"FUGR", group, "", "", ""}}, {{removed, ""}});
    EXPECT_EQ(run("QASK900002"), (Rows{{"QASK900002", "FUNC", "", removed}}));
    advanceTfdirBaseline(*tables, log.iLogger());
    // The same transport is read once more, but the baseline is now the copy made after the
    // removal, so both sides agree.
    EXPECT_THAT(run("QASK900002"), IsEmpty()) << "the successful run moved the baseline past the removal";
}
