// The code units enhanced by transported enhancement implementations, on an
// in-memory work database with the SAP copies in an attached file.
#include "EnhoXrefTable.h"
#include "EnhoTarget.h"

#include "build/SqlHelpers.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap;
using ::testing::Contains;
using ::testing::UnorderedElementsAreArray;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Gives each test an in-memory work database with empty enhancement tables and a small TADIR. A
// test adds its enhancements, runs createEnhoXrefTable and reads the outcome through xrefs and the
// captured log, as the reason for a skipped entry appears in the debug lines and not in the table.
class EnhoXrefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The schema has to be called sapTables because the queries under test spell that name
        // out. ENHINCINX and TADIR go into the attached file, IMPORTED_OBJECTS and ENHO_XREFS into
        // the work database itself.
        attachDatabase(work, dir.path() / "tables.db", "sapTables", log.iLogger());
        work.exec("CREATE TABLE IMPORTED_OBJECTS (TRKORR TEXT, OBJECT TEXT, OBJ_NAME TEXT, ACTUAL_TYPE TEXT, "
                  "ACTUAL_NAME TEXT, OBJFUNC TEXT);"
                  "CREATE TABLE sapTables.ENHINCINX (ENHNAME TEXT, VERSION TEXT, FULL_NAME TEXT, PROGRAMNAME TEXT);"
                  "CREATE TABLE sapTables.TADIR (OBJECT TEXT, OBJ_NAME TEXT, DEVCLASS TEXT);")
            .value();
        // PROG SAPLZFG is here as a trap: ZWRONG_PKG would turn up in a row if the program of a
        // function group were looked up as a program and not as FUGR ZFG. The quote in ZCL_O'X
        // would break a query that had the name pasted into its text.
        insert("sapTables.TADIR", {{"CLAS", "ZCL_IMPL", "ZCLAS_PKG"},
                                   {"CLAS", "ZCL_O'X", "ZQUOTE_PKG"},
                                   {"FUGR", "ZFG", "ZFG_PKG"},
                                   {"FUGR", "/NS/FG", "/NS/FG_PKG"},
                                   {"PROG", "ZREPORT", "ZPROG_PKG"},
                                   {"PROG", "SAPLZFG", "ZWRONG_PKG"}});
    }

    void insert(const std::string& table, const Rows& rows)
    {
        for (const auto& row : rows) {
            // One "?" for the first value and ", ?" for each further one: three values give
            // "VALUES (?, ?, ?);". A row needs at least one value and as many as the table has
            // columns, since no column list is given.
            std::string sql = "INSERT INTO " + table + " VALUES (?";
            for (std::size_t i = 1; i < row.size(); ++i)
                sql += ", ?";
            sqlite3xt::Statement statement(work, sqlite3xt::SqlStatement(sql + ");"), log.iLogger());
            // SQLite counts parameters from 1, the row from 0. A failed bind or insert throws
            // through value(), so a broken setup cannot pass for a skipped entry.
            for (std::size_t i = 0; i < row.size(); ++i)
                statement.bind(static_cast<int>(i + 1), std::string_view(row[i])).value();
            statement.execute().value();
        }
    }

    // An enhancement carried by a transport and one of its enhancement includes.
    void enhancement(const std::string& transport, const std::string& name, const std::string& fullName,
                     const std::string& program, const std::string& version = "A")
    {
        // Each call adds to both tables. To put one enhancement into a second transport without
        // doubling its include, a test inserts into IMPORTED_OBJECTS alone.
        insert("IMPORTED_OBJECTS", {{transport, "ENHO", name, "ENHO", name, " "}});
        insert("sapTables.ENHINCINX", {{name, version, fullName, program}});
    }

    // Without an ORDER BY the order of the rows is not fixed, so tests that expect several rows
    // compare them in any order.
    Rows xrefs() { return work.exec("SELECT * FROM ENHO_XREFS;").value().rows; }

    // The directory and the log are declared before the database, so they exist when it is built
    // and are destroyed after it.
    zl::abap::testing::TempDir dir;
    zl::abap::testing::CapturedLog log;
    sqlite3xt::Db work{":memory:", log.iLogger(), crypto::UnprotectedBlob(), sqlite3xt::Mode::ReadWriteCreateUri};
};

// Needs no database. In an expected target the first four strings are the row and the last two the
// object looked up. That object differs from the row's own type and name for the program of a
// function group: PROG SAPLZFG takes its package from FUGR ZFG.
TEST(EnhoTarget, FunctionsAndProgramsOfFunctionGroupsAreFoundUnderTheGroup)
{
    struct Case {
        CrossReferenceName parsed;
        std::string program;
        EnhoTarget target;
    };
    // In /NS/SAPLFG the prefix is removed behind the namespace, which gives /NS/FG, while ZSAPLX
    // has SAPL in its middle and stays a plain program. A bare SAPL gives an empty group, not
    // none, so its lookup still goes to FUGR.
    const std::vector<Case> cases{
        {TypeMethod{"ZCL_X", "ZIF_Y~DO_IT"}, "ZCL_X=========================CP",
         {"CLAS", "ZCL_X", "METH", "ZIF_Y~DO_IT", "CLAS", "ZCL_X"}},
        {Function{"Z_FUNC"}, "SAPLZFG", {"FUGR", "ZFG", "FUNC", "Z_FUNC", "FUGR", "ZFG"}},
        {Function{"/NS/FUNC"}, "/NS/SAPLFG", {"FUGR", "/NS/FG", "FUNC", "/NS/FUNC", "FUGR", "/NS/FG"}},
        // A function module outside a function group's program keeps the program's name.
        {Function{"Z_FUNC"}, "ZPROG", {"FUGR", "ZPROG", "FUNC", "Z_FUNC", "FUGR", "ZPROG"}},
        {Function{"Z_FUNC"}, "", {"FUGR", "", "FUNC", "Z_FUNC", "FUGR", ""}},
        {Program{}, "SAPLZFG", {"PROG", "SAPLZFG", "PROG", "SAPLZFG", "FUGR", "ZFG"}},
        {Include{}, "/NS/SAPLFG", {"PROG", "/NS/SAPLFG", "PROG", "/NS/SAPLFG", "FUGR", "/NS/FG"}},
        {Program{}, "ZREPORT", {"PROG", "ZREPORT", "PROG", "ZREPORT", "PROG", "ZREPORT"}},
        {Include{}, "ZSAPLX", {"PROG", "ZSAPLX", "PROG", "ZSAPLX", "PROG", "ZSAPLX"}},
        {Program{}, "SAPL", {"PROG", "SAPL", "PROG", "SAPL", "FUGR", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enhoTargetOf(c.parsed, c.program), c.target) << c.program;
}

// Follows each kind of target from its include to the stored row. Six includes give seven rows,
// because ZENH_FUNC is carried by both TR1 and TR2.
TEST_F(EnhoXrefTest, EnhancedCodeUnitsWithThePackageOfTheirObject)
{
    enhancement("TR1", "ZENH_INTF", "\\TY:ZCL_IMPL\\IN:/NS/ZIF_Y\\ME:DO_IT", "ZCL_IMPL======================CP");
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC\\SE:BEGIN\\EI", "SAPLZFG");
    enhancement("TR1", "ZENH_FGPROG", "\\PR:SAPLZFG\\EX:START", "SAPLZFG");
    // The include's own name is not kept: the row names the program /NS/SAPLFG, with the package
    // of FUGR /NS/FG.
    enhancement("TR1", "ZENH_FGINCL", "\\IC:/NS/LFGF01", "/NS/SAPLFG");
    enhancement("TR2", "ZENH_REPORT", "\\PR:ZREPORT", "ZREPORT");
    enhancement("TR2", "ZENH_QUOTE", "\\TY:ZCL_O'X\\ME:RUN", "ZCL_O'X=======================CP");
    // The same enhancement in a second transport gives a row of its own.
    insert("IMPORTED_OBJECTS", {{"TR2", "ENHO", "ZENH_FUNC", "ENHO", "ZENH_FUNC", " "}});
    createEnhoXrefTable(work, true, log.iLogger());

    EXPECT_THAT(xrefs(), UnorderedElementsAreArray(Rows{
                             {"TR1", "CLAS", "ZCL_IMPL", "METH", "ZIF_Y~DO_IT", "ZCLAS_PKG", "ZENH_INTF", "ENHO"},
                             {"TR1", "FUGR", "ZFG", "FUNC", "Z_FUNC", "ZFG_PKG", "ZENH_FUNC", "ENHO"},
                             {"TR2", "FUGR", "ZFG", "FUNC", "Z_FUNC", "ZFG_PKG", "ZENH_FUNC", "ENHO"},
                             {"TR1", "PROG", "SAPLZFG", "PROG", "SAPLZFG", "ZFG_PKG", "ZENH_FGPROG", "ENHO"},
                             {"TR1", "PROG", "/NS/SAPLFG", "PROG", "/NS/SAPLFG", "/NS/FG_PKG", "ZENH_FGINCL", "ENHO"},
                             {"TR2", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPROG_PKG", "ZENH_REPORT", "ENHO"},
                             {"TR2", "CLAS", "ZCL_O'X", "METH", "RUN", "ZQUOTE_PKG", "ZENH_QUOTE", "ENHO"}}));
    EXPECT_THAT(log.lines("info"), Contains("Table ENHO_XREFS created successfully with 7 rows"));
    // The logged query is compared word for word, so a change to its text has to be made here too.
    EXPECT_THAT(log.lines("debug"),
                Contains("Querying ENHO-to-target mappings: SELECT DISTINCT a.TRKORR, a.OBJ_NAME, e.FULL_NAME, "
                         "e.PROGRAMNAME FROM IMPORTED_OBJECTS a INNER JOIN sapTables.ENHINCINX e ON a.OBJ_NAME = "
                         "e.ENHNAME WHERE a.OBJECT = 'ENHO' AND e.VERSION = 'A'"));
}

// The first two cases stop at the parser, the third at the empty target name and the last three at
// the TADIR lookup. An entry dropped at the wrong step would leave the table just as empty, so the
// debug lines are what tells the steps apart.
TEST_F(EnhoXrefTest, EntriesWithoutAFoundTargetAreSkippedWithTheirReason)
{
    struct Case {
        std::string name, fullName, program;
        std::string debugLine; // empty: no line, and no row
    };
    const std::vector<Case> cases{
        {"ZENH_GARBLED", "ZCL_X=>DO_IT", "ZREPORT",
         "Skipping ENHO 'ZENH_GARBLED': could not parse FULL_NAME 'ZCL_X=>DO_IT'"},
        {"ZENH_TYPE_ONLY", "\\TY:ZCL_IMPL", "ZREPORT",
         "Skipping ENHO 'ZENH_TYPE_ONLY': could not parse FULL_NAME '\\TY:ZCL_IMPL'"},
        {"ZENH_NO_PROGRAM", "\\FU:Z_FUNC", "",
         "Skipping ENHO 'ZENH_NO_PROGRAM': empty target name (FULL_NAME='\\FU:Z_FUNC', PROGRAMNAME='')"},
        // The class lies in a package whose objects were not copied.
        {"ZENH_SAP_CLASS", "\\TY:CL_SAP\\ME:RUN", "CL_SAP========================CP",
         "Skipping ENHO 'ZENH_SAP_CLASS': target CLAS 'CL_SAP' not found in TADIR"},
        // The program of a function group is looked up as the group, never as a program.
        {"ZENH_OTHER_FG", "\\PR:SAPLZOTHER", "SAPLZOTHER",
         "Skipping ENHO 'ZENH_OTHER_FG': target FUGR 'ZOTHER' not found in TADIR"},
        {"ZENH_SAPL", "\\PR:SAPL", "SAPL", "Skipping ENHO 'ZENH_SAPL': target FUGR '' not found in TADIR"},
    };
    for (const auto& c : cases)
        enhancement("TR1", c.name, c.fullName, c.program);
    // A NULL program counts as empty.
    insert("IMPORTED_OBJECTS", {{"TR1", "ENHO", "ZENH_NULL", "ENHO", "ZENH_NULL", " "}});
    // Written as SQL because insert binds each value as text and so cannot store a NULL.
    work.exec("INSERT INTO sapTables.ENHINCINX VALUES ('ZENH_NULL', 'A', '\\FU:Z_FUNC', NULL);").value();
    // Inactive versions and objects of other types do not count.
    enhancement("TR1", "ZENH_INACTIVE", "\\PR:ZREPORT", "ZREPORT", "I");
    // The include is active and points at ZREPORT, which has a package, so the condition on OBJECT
    // is all that keeps this entry out.
    insert("IMPORTED_OBJECTS", {{"TR1", "PROG", "ZENH_AS_PROG", "PROG", "ZENH_AS_PROG", " "}});
    insert("sapTables.ENHINCINX", {{"ZENH_AS_PROG", "A", "\\PR:ZREPORT", "ZREPORT"}});
    createEnhoXrefTable(work, true, log.iLogger());

    EXPECT_TRUE(xrefs().empty());
    const auto debug = log.lines("debug");
    for (const auto& c : cases)
        EXPECT_THAT(debug, Contains(c.debugLine));
    EXPECT_THAT(debug, Contains("Skipping ENHO 'ZENH_NULL': empty target name (FULL_NAME='\\FU:Z_FUNC', "
                                "PROGRAMNAME='')"));
    // Skipped entries are no failure: the run goes on to its commit and reports a count of 0.
    EXPECT_THAT(log.lines("info"), Contains("Table ENHO_XREFS created successfully with 0 rows"));
}

TEST_F(EnhoXrefTest, ARepeatedEntryGivesOneRow)
{
    // Two equal calls leave two equal rows in each source table. With the include added below, the
    // join yields 2 x 3 = 6 rows, four for the function and two for the program, and DISTINCT
    // folds them into the two expected.
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC", "SAPLZFG");
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC", "SAPLZFG");
    // Another include of the same enhancement is another entry.
    insert("sapTables.ENHINCINX", {{"ZENH_FUNC", "A", "\\PR:SAPLZFG", "SAPLZFG"}});
    createEnhoXrefTable(work, true, log.iLogger());
    EXPECT_THAT(xrefs(), UnorderedElementsAreArray(Rows{
                             {"TR1", "FUGR", "ZFG", "FUNC", "Z_FUNC", "ZFG_PKG", "ZENH_FUNC", "ENHO"},
                             {"TR1", "PROG", "SAPLZFG", "PROG", "SAPLZFG", "ZFG_PKG", "ZENH_FUNC", "ENHO"}}));
}

TEST_F(EnhoXrefTest, WithoutEnhancementIncludesTheTableIsRecreatedEmpty)
{
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC", "SAPLZFG");
    createEnhoXrefTable(work, true, log.iLogger());
    // Without a row from the first run, an empty table at the end would not show that the second
    // run removed anything, so the test stops here if there is none.
    ASSERT_EQ(xrefs().size(), 1u);
    // Not even a copy to read: the table of the last run goes all the same.
    work.exec("DROP TABLE sapTables.ENHINCINX;").value();
    // With true this call would throw, as the join names the dropped table.
    createEnhoXrefTable(work, false, log.iLogger());
    EXPECT_TRUE(xrefs().empty());
    // The columns are compared in their order, since the SELECT * in xrefs and the expected rows
    // of the other tests depend on it.
    EXPECT_EQ(work.exec("SELECT name, type FROM pragma_table_info('ENHO_XREFS');").value().rows,
              (Rows{{"TRANSPORT_NUM", "TEXT"},
                    {"TYPE", "TEXT"},
                    {"NAME", "TEXT"},
                    {"METHODTYPE", "TEXT"},
                    {"METHOD", "TEXT"},
                    {"PACKAGE", "TEXT"},
                    {"NONCODE_NAME", "TEXT"},
                    {"NONCODE_TYPE", "TEXT"}}));
    // The last info line shows that the run ended at the early return.
    EXPECT_EQ(log.lines("info").back(), "Table ENHO_XREFS created (empty — ENHINCINX unavailable)");
}

TEST_F(EnhoXrefTest, AMissingEnhancementCopyThrowsAfterRecreatingTheTable)
{
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC", "SAPLZFG");
    createEnhoXrefTable(work, true, log.iLogger());
    work.exec("DROP TABLE sapTables.ENHINCINX;").value();
    // Preparing the join fails on the dropped table, and value() turns that error into the
    // exception.
    EXPECT_THROW(createEnhoXrefTable(work, true, log.iLogger()), std::bad_expected_access<sqlite3xt::SqliteExecError>);
    // The recreation was committed before the join was prepared, so the row of the first run is
    // gone although the second run threw.
    EXPECT_TRUE(xrefs().empty());
}

TEST_F(EnhoXrefTest, AMissingTadirCopyFindsNoPackage)
{
    enhancement("TR1", "ZENH_FUNC", "\\FU:Z_FUNC", "SAPLZFG");
    // PackageLookup ignores its failed prepare, so a lookup finds none and the entry is skipped as
    // if FUGR ZFG had no row. A missing TADIR therefore does not throw, unlike a missing
    // ENHINCINX.
    work.exec("DROP TABLE sapTables.TADIR;").value();
    createEnhoXrefTable(work, true, log.iLogger());
    EXPECT_TRUE(xrefs().empty());
    EXPECT_THAT(log.lines("debug"), Contains("Skipping ENHO 'ZENH_FUNC': target FUGR 'ZFG' not found in TADIR"));
}

} // namespace
