// SQL literals, attached schemas and the exclusion list of software components.
#include "DlvunitExclusionList.h"
#include "SqlHelpers.h"

#include "util/testing/CapturedLog.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>

using namespace zl::abap;

namespace {

TEST(QuoteSqlLiteral, DoublesEveryApostrophe)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    // The text '' gives six quotes: two doubled to four, plus the outer pair. The DROP TABLE case
    // stays a single literal because its only apostrophe is doubled, and the last case shows that
    // the bytes of a two-byte UTF-8 character pass through unchanged.
    for (const auto& c : std::vector<Case>{{"", "''"},
                                           {"X1", "'X1'"},
                                           {"O'X", "'O''X'"},
                                           {"''", "''''''"},
                                           {"a'); DROP TABLE T; --", "'a''); DROP TABLE T; --'"},
                                           {"\xc3\x9c'", "'\xc3\x9c'''"}})
        EXPECT_EQ(quoteSqlLiteral(c.text), c.literal) << c.text;
}

TEST(DlvunitExclusionList, EmptyEntriesAreSkippedAndNothingElseChanges)
{
    struct Case {
        std::vector<std::string> components;
        DlvunitExclusionList expected;
    };
    // Expected when no entry is left: the list still holds one SQL literal, while the count is 0.
    const std::string sentinel = "'__ZL_ABAP_NO_DLVUNIT_EXCLUSIONS__'";
    // Blanks, case and duplicates stay as given, so ' a ', A and A count as 3, while X1, an empty
    // entry and X2 count as 2.
    for (const auto& c : std::vector<Case>{{{}, {sentinel, 0}},
                                           {{"", ""}, {sentinel, 0}},
                                           {{"X1", "", "X2"}, {"'X1', 'X2'", 2}},
                                           {{"O'X"}, {"'O''X'", 1}},
                                           {{" a ", "A", "A"}, {"' a ', 'A', 'A'", 3}}})
        EXPECT_EQ(makeDlvunitExclusionList(c.components), c.expected) << c.expected.sqlList;
}

// Members are destroyed in reverse order, so the connection in work is gone before the log it was
// given and the directory of its attached files.
class AttachedTest : public ::testing::Test {
protected:
    zl::abap::testing::TempDir dir;
    zl::abap::testing::CapturedLog log;
    // ATTACH opens files with the flags of the main connection, so the create mode here lets a
    // test attach a file that does not exist yet.
    sqlite3xt::Db work{":memory:", log.iLogger(), crypto::UnprotectedBlob(), sqlite3xt::Mode::ReadWriteCreateUri};
};

TEST_F(AttachedTest, OnlyTheExactSchemaNameCounts)
{
    const auto file = dir.path() / "it's here.db";
    attachDatabase(work, file, "sapTables", log.iLogger());
    EXPECT_TRUE(isDatabaseAttached(work, "sapTables"));
    EXPECT_TRUE(isDatabaseAttached(work, "main"));
    // SQLite matches schema names without regard to case, but the helper compares strings, so
    // saptables is not found although sapTables is attached.
    for (const char* other : {"saptables", "sapTables ", "phd", ""})
        EXPECT_FALSE(isDatabaseAttached(work, other)) << other;
    EXPECT_EQ(log.lines("debug").back(),
              "Attaching database: ATTACH DATABASE '" + dir.path().string() + "/it''s here.db' AS sapTables;");
    // The doubled apostrophe exists only in the statement text; SQLite reports the path with a
    // single one.
    EXPECT_EQ(work.exec("SELECT file FROM pragma_database_list WHERE name = 'sapTables';").value().rows.at(0).at(0),
              file.string());
}

TEST_F(AttachedTest, ATableCountsOnlyInTheSchemaThatHoldsIt)
{
    work.exec("CREATE TABLE TFDIR (FUNCNAME TEXT, FUGR TEXT);").value();
    EXPECT_TRUE(tableExistsInSchema(work, "main", "TFDIR"));
    EXPECT_FALSE(tableExistsInSchema(work, "main", "TMDIR"));
    EXPECT_FALSE(tableExistsInSchema(work, "buildMapTables", "TFDIR")) << "a schema that is not attached";
}

TEST_F(AttachedTest, AFailedScriptRollsBackWhatItDid)
{
    runInTransaction(work, "CREATE TABLE T (A); INSERT INTO T VALUES (1);", log.iLogger());
    EXPECT_THROW(runInTransaction(work, "INSERT INTO T VALUES (2); INSERT INTO MISSING VALUES (3);", log.iLogger()),
                 std::bad_expected_access<sqlite3xt::SqliteExecError>);
    // The row with 2 went in before the second statement failed, so a count of 1 shows both the
    // rollback and the commit of the first call.
    EXPECT_EQ(work.exec("SELECT count(*) FROM T;").value().rows.at(0).at(0), "1");
}

} // namespace

namespace {

TEST_F(AttachedTest, FunctionGroupIncludesOfWbcrossi)
{
    attachDatabase(work, dir.path() / "tables.db", "sapTables", log.iLogger());
    // LZFGU01 and /NS/LFGU01 must fall out because their third character from the end is U,
    // lzfgf02 because its l is lower case, and ZINCL because it neither starts with L nor contains
    // /L. The one-letter name L stays: SUBSTR from -3 gives an empty string there, which differs
    // from U.
    work.exec("CREATE TABLE sapTables.WBCROSSI (MASTER TEXT, NAME TEXT, INCLUDE TEXT);"
              "INSERT INTO sapTables.WBCROSSI VALUES "
              "('SAPLZFG', 'LZFGF01', 'LZFGF01'), ('SAPLZFG', 'LZFGU01', 'LZFGU01'),"
              "('SAPLZFG', 'LZFGTOP', 'LZFGTOP'), ('/NS/SAPLFG', '/NS/LFGF01', '/NS/LFGF01'),"
              "('/NS/SAPLFG', '/NS/LFGU01', '/NS/LFGU01'), ('SAPLZFG', 'lzfgf02', 'lzfgf02'),"
              "('SAPLZFG', 'ZINCL', 'ZINCL'), ('SAPLZFG', 'L', 'L');")
        .value();
    createWbcrossiFugrsInclsTable(work, log.iLogger());
    const auto rows = work.exec("SELECT NAME FROM WBCROSSI_FUGRS_INCLS ORDER BY NAME;").value().rows;
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"/NS/LFGF01", "L", "LZFGF01", "LZFGTOP"}));
    EXPECT_EQ(log.lines("info"), std::vector<std::string>{"Creating table WBCROSSI_FUGRS_INCLS"});
}

} // namespace
