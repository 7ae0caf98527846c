/*
 * Pins the exact text that normalisation produces, so a changed blank or line break fails. A table
 * of inputs goes through makeSqlScript and, where a single ';' results, through SqlStatement too.
 * Further tests cover the rejection of a second ';', both forms of appendSql and the CREATE and
 * DROP texts built from a select.
 */
#include "SqlText.h"
#include "SqliteTypes.h"

#include <gtest/gtest.h>

using namespace zl::abap::sqlite3xt;

namespace {
struct NormalisationCase {
    std::string_view input;
    std::string_view expected;
};
} // namespace

TEST(SqlText, NormalisesStatementsAndScripts)
{
    const NormalisationCase cases[] = {
        {"", ";"},
        {" \t\n\r\f\v", ";"},
        {"SELECT 1", "SELECT 1;"},
        {"SELECT 1;", "SELECT 1;"},
        {"  SELECT 1  ;  \n", "SELECT 1  ;"},          // inner blanks before ';' stay
        {"\n\tSELECT a,\n  b\r\nFROM t\n", "SELECT a,\n  b\r\nFROM t;"}, // inner line breaks stay
        {"SELECT ';'", "SELECT ';';"},                   // a script accepts this, see below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(makeSqlScript(c.input), c.expected);
        EXPECT_EQ(makeSqlScript(std::string(c.input)), c.expected);
        // The quoted ';' and the appended one make two, which SqlStatement rejects.
        if (c.input != "SELECT ';'") {
            EXPECT_EQ(SqlStatement(c.input).view(), c.expected);
        }
    }
}

TEST(SqlText, StatementRejectsEverySecondSemicolon)
{
    // "SELECT 1;;" brings both semicolons itself; the other texts hold one and get the second
    // appended, because none of them ends in ';'.
    for (std::string_view text : {"SELECT ';'", "SELECT 1; SELECT 2", "SELECT 1;;", "SELECT 1 /* ; */"}) {
        SCOPED_TRACE(std::string(text));
        try {
            SqlStatement statement(text);
            FAIL() << "expected SqliteException";
        } catch (const SqliteException& e) {
            EXPECT_STREQ(e.what(), "Multiple statements are not allowed");
        }
    }
    EXPECT_EQ(makeSqlScript("SELECT 1; SELECT 2"), "SELECT 1; SELECT 2;");
}

TEST(SqlText, ScriptOfStatementAndAppend)
{
    const SqlStatement statement("SELECT 1");
    std::string script = makeSqlScript(statement);
    EXPECT_EQ(script, "SELECT 1;");

    // as_const selects the overload that returns a new string; a plain `script` would pick the one
    // that appends in place and returns nothing.
    const std::string joined = appendSql(std::as_const(script), SqlStatement("SELECT 2"));
    EXPECT_EQ(joined, "SELECT 1;\nSELECT 2;");
    EXPECT_EQ(script, "SELECT 1;");

    appendSql(script, "SELECT 3;");
    EXPECT_EQ(script, "SELECT 1;\nSELECT 3;");
}

TEST(SqlText, CreateAndRecreateTableAs)
{
    const SqlStatement select("  SELECT a, b\nFROM t WHERE a = 1 ;\n");
    // The blank before the select's ';' survives, as only outer white space is stripped.
    EXPECT_EQ(createTableAs("T2", select).view(), "CREATE TABLE T2 AS\nSELECT a, b\nFROM t WHERE a = 1 ;");
    EXPECT_EQ(createTableAs("T2", SqlStatement("SELECT 1")).view(), "CREATE TABLE T2 AS\nSELECT 1;");
    EXPECT_EQ(recreateTableAs("T2", SqlStatement("SELECT 1")),
              "DROP TABLE IF EXISTS T2;\nCREATE TABLE T2 AS\nSELECT 1;");
}
