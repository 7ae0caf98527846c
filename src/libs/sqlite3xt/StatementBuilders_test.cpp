/*
 * Checks the generated CREATE, INSERT and recreate texts character by character for one, two and
 * eight columns, then runs them against an in-memory database. The text tests pin the separators,
 * and the last test shows that the recreate script can be run again over a filled table. The
 * eight-column arrays serve both the text comparison and the real run.
 */
#include "StatementBuilders.h"
#include "sqlite3xt/testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
constexpr const char* kXrefNames[] = {"TRANSPORT_NUM", "TYPE",    "NAME",         "METHODTYPE",
                                      "METHOD",        "PACKAGE", "NONCODE_NAME", "NONCODE_TYPE"};
constexpr const char* kXrefTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"};
} // namespace

TEST(StatementBuilders, TwoColumnShapes)
{
    // Uses std::string_view arrays, while the other tests pass C strings, so both element types of
    // the templates are covered.
    constexpr std::string_view names[] = {"A", "B"};
    constexpr std::string_view types[] = {"TEXT", "TEXT"};
    EXPECT_EQ(createTableStatement("T", names, types).view(), "CREATE TABLE T (\nA TEXT,\nB TEXT);");
    EXPECT_EQ(insertStatement("T", names).view(), "INSERT INTO T (A, B) VALUES (\n?, ?);");
    EXPECT_EQ(recreateTableStatement("T", names, types),
              "DROP TABLE IF EXISTS T;\nCREATE TABLE T (\nA TEXT,\nB TEXT);");
}

TEST(StatementBuilders, OneColumnHasNoSeparators)
{
    constexpr const char* names[] = {"TZONESYS"};
    constexpr const char* types[] = {"TEXT"};
    EXPECT_EQ(createTableStatement("TTZCU", names, types).view(), "CREATE TABLE TTZCU (\nTZONESYS TEXT);");
    EXPECT_EQ(insertStatement("TTZCU", names).view(), "INSERT INTO TTZCU (TZONESYS) VALUES (\n?);");
}

TEST(StatementBuilders, EightColumnsOfTheCrossReferenceTables)
{
    EXPECT_EQ(recreateTableStatement("ENHO_XREFS", kXrefNames, kXrefTypes),
              "DROP TABLE IF EXISTS ENHO_XREFS;\n"
              "CREATE TABLE ENHO_XREFS (\n"
              "TRANSPORT_NUM TEXT,\nTYPE TEXT,\nNAME TEXT,\nMETHODTYPE TEXT,\n"
              "METHOD TEXT,\nPACKAGE TEXT,\nNONCODE_NAME TEXT,\nNONCODE_TYPE TEXT);");
    EXPECT_EQ(insertStatement("ENHO_XREFS", kXrefNames).view(),
              "INSERT INTO ENHO_XREFS (TRANSPORT_NUM, TYPE, NAME, METHODTYPE, METHOD, PACKAGE, NONCODE_NAME, "
              "NONCODE_TYPE) VALUES (\n?, ?, ?, ?, ?, ?, ?, ?);");
}

TEST(StatementBuilders, SemicolonInAColumnIsRejected)
{
    constexpr const char* names[] = {"A;B"};
    constexpr const char* types[] = {"TEXT"};
    // The closing semicolon of a generated text is accepted, as the tests above show; here "A;B"
    // puts one in the middle, and building the SqlStatement throws.
    EXPECT_THROW(createTableStatement("T", names, types), SqliteException);
    EXPECT_THROW(insertStatement("T", names), SqliteException);
}

using StatementBuildersTest = SqliteTest;

TEST_F(StatementBuildersTest, RecreateTwiceLeavesOneEmptyTableOfTheShape)
{
    auto db = openMemoryDb();
    const std::string script = recreateTableStatement("ENHO_XREFS", kXrefNames, kXrefTypes);
    ASSERT_TRUE(db->exec(script));
    {
        // The inner scope destroys the insert before the script drops the table it was prepared
        // against.
        Statement insert(*db, insertStatement("ENHO_XREFS", kXrefNames), log.logger);
        // SQLite numbers parameters from 1, so the eight markers are 1 to 8.
        for (int i = 1; i <= 8; ++i)
            ASSERT_TRUE(insert.bind(i, std::string_view("x")));
        ASSERT_TRUE(insert.execute());
    }
    // CREATE TABLE has no IF NOT EXISTS, so this second run succeeds only because the DROP before
    // it removes the table along with its row.
    ASSERT_TRUE(db->exec(script));

    auto tables = db->exec("SELECT name FROM sqlite_master WHERE type = 'table';");
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->rows, (std::vector<std::vector<std::string>>{{"ENHO_XREFS"}}));
    EXPECT_EQ(db->exec("SELECT count(*) FROM ENHO_XREFS;")->rows[0][0], "0");
    auto columns = db->exec("SELECT name, type FROM pragma_table_info('ENHO_XREFS');");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->rows.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(columns->rows[i], (std::vector<std::string>{kXrefNames[i], "TEXT"}));
}
