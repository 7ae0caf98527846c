#include "rfccpp/Select.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/Criteria.h"
#include "rfccpp/testing/R3Text.h"
#include "util/TextConversion.h"

#include <gmock/gmock.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;
using zl::abap::testing::Criterion;
using zl::abap::testing::listOf;
using zl::abap::testing::r3Text;

namespace {

std::wstring whereOf(const std::vector<Criterion>& criteria)
{
    return std::wstring(listOf(criteria).toSqlWhere().view());
}

} // namespace

TEST(Select, AcceptsExactlyTheNineOptions)
{
    const std::pair<const wchar_t*, OPTYPE> accepted[] = {{L"EQ", EQ}, {L"NE", NE}, {L"LT", LT},
                                                           {L"LE", LE}, {L"GT", GT}, {L"GE", GE},
                                                           {L"BT", BT}, {L"CP", CP}, {L"DO", DO}};
    for (const auto& [option, optype] : accepted) {
        EXPECT_EQ(getOptype(option), optype);
        EXPECT_EQ(Select(L"F", option, L"v", L"", L"E", L"").m_Optype, optype);
    }
    for (const wchar_t* option : {L"eq", L"NB", L"NP", L"", L"EQ "})
        EXPECT_EQ(r3Text([&] { Select(L"F", option, L"v", L"", L"I", L""); }),
                  "No OPTYPE for: " + zl::abap::util::toUtf8(option));
}

TEST(Select, SignMustBeUpperCaseIOrE)
{
    for (const wchar_t* sign : {L"i", L"e", L"", L"X", L"IE"})
        EXPECT_EQ(r3Text([&] { Select(L"F", L"EQ", L"v", L"", sign, L""); }),
                  "IE field must contain 'I' or 'E'.  Found: " + zl::abap::util::toUtf8(sign));
    // The option is checked first.
    EXPECT_EQ(r3Text([] { Select(L"F", L"eq", L"v", L"", L"i", L""); }), "No OPTYPE for: eq");
}

TEST(SelectList, AddSelectIgnoresEmptyFieldOrValue)
{
    SelectList list;
    list.addSelect(L"", L"EQ", L"X");
    list.addSelect(L"NAME", L"EQ", L"");
    list.addSelect(L"NAME", L"EQ", _bstr_t());
    EXPECT_TRUE(list.empty());

    list.addSelect(L"NAME", L"CP", L"Z*");
    ASSERT_EQ(list.size(), 1u);
    const Select& s = list[0];
    EXPECT_EQ(s.m_Type, L"NAME");
    EXPECT_EQ(s.m_Option, L"CP");
    EXPECT_EQ(s.m_Low, L"Z*");
    EXPECT_EQ(s.m_High, L"");
    EXPECT_EQ(s.m_IncludeExclude, L"I");
    EXPECT_EQ(s.m_Kind, L"");
    EXPECT_EQ(s.m_Optype, CP);
    EXPECT_THROW(list.addSelect(L"NAME", L"cp", L"Z*"), R3LibException);
}

TEST(SelectList, SortsByFieldIgnoringCaseThenIncludesFirst)
{
    const SelectList list = listOf({{L"OBJECT", L"EQ", L"PROG", L"", L"E"},
                                    {L"devclass", L"EQ", L"ZB", L"", L"E"},
                                    {L"OBJECT", L"EQ", L"CLAS", L"", L"I"},
                                    {L"DEVCLASS", L"CP", L"Z*", L"", L"I"},
                                    {L"A_B", L"EQ", L"1", L"", L"I"},
                                    {L"AZ", L"EQ", L"2", L"", L"I"}});
    const SelectList sorted = list.sortedView();
    EXPECT_FALSE(sorted.ownsElements());
    std::vector<std::wstring> order;
    for (const Select* s : sorted)
        order.push_back(std::wstring(s->m_Type.view()) + L"/" + std::wstring(s->m_IncludeExclude.view()));
    // "_" sorts below letters once both sides are folded to lower case.
    EXPECT_THAT(order, ::testing::ElementsAre(L"A_B/I", L"AZ/I", L"DEVCLASS/I", L"devclass/E", L"OBJECT/I",
                                              L"OBJECT/E"));
    // The owning list keeps its own order.
    EXPECT_EQ(list[0].m_Type, L"OBJECT");
}

TEST(SelectList, OrderingRejectsEmptyNameOrSign)
{
    const Select named(L"A", L"EQ", L"1", L"", L"I", L"");
    const Select unnamed(L"", L"EQ", L"1", L"", L"I", L"");
    EXPECT_EQ(r3Text([&] { less_select(&named, &unnamed); }), "R3LibException: less_select. empty m_Type");
    EXPECT_EQ(r3Text([&] { less_select(&unnamed, &named); }), "R3LibException: less_select. empty m_Type");
    EXPECT_FALSE(less_select(&named, &named));

    SelectList list;
    list.add(std::make_unique<Select>(L"B", L"EQ", L"1", L"", L"I", L""));
    list.add(std::make_unique<Select>(L"", L"EQ", L"1", L"", L"I", L""));
    EXPECT_THROW(list.toSqlWhere(), R3LibException);
}

TEST(SelectList, ViewNeitherTakesOverNorDeletesCriteria)
{
    SelectList list = listOf({{L"A", L"EQ", L"1", L"", L"I"}, {L"B", L"EQ", L"2", L"", L"I"}});
    {
        SelectList view = list.sortedView();
        EXPECT_THROW(view.add(std::make_unique<Select>(L"C", L"EQ", L"3", L"", L"I", L"")), std::logic_error);
        view.clear(); // drops pointers only; the sanitizer build would catch a double delete
        EXPECT_TRUE(view.empty());
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].m_Low, L"2");
    SelectList moved = std::move(list);
    EXPECT_EQ(moved.size(), 2u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

TEST(ToSqlLiteral, QuotesDoublesApostrophesAndTranslatesPatterns)
{
    struct Case {
        _bstr_t value;
        bool pattern;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {_bstr_t(), false, L"''"},
        {_bstr_t(), true, L"''"},
        {L"", true, L"''"},
        {L"O'NEIL", false, L"'O''NEIL'"},
        {L"''", false, L"''''''"},
        {L"Z*_A+", true, L"'Z%#_A_' ESCAPE '#'"},
        {L"Z*_A+", false, L"'Z*_A+'"},
        {L"Z*", true, L"'Z%'"},
        {L"A#B*", true, L"'A#B%' ESCAPE '#'"},
        {L"O'*", true, L"'O''%'"},
        {L"100%", true, L"'100%'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toSqlLiteral(c.value, c.pattern), c.expected) << c.value.view().data();
}

TEST(ToSqlWhere, WritesTheExactTexts)
{
    struct Case {
        std::vector<Criterion> criteria;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {{}, L""},
        {{{L"NAME", L"EQ", L"X", L"", L"I"}}, LR"( WHERE ("NAME" = 'X'))"},
        {{{L"NAME", L"EQ", L"O'NEIL", L"", L"I"}}, LR"( WHERE ("NAME" = 'O''NEIL'))"},
        {{{L"NAME", L"EQ", L"X", L"", L"E"}}, L" WHERE ( ( NOT ( NAME = 'X' ) )  ) "},
        {{{L"NAME", L"NE", L"X", L"", L"I"}}, L" WHERE ( ( NAME <> 'X' ) ) "},
        {{{L"DEVCLASS", L"CP", L"Z*", L"", L"I"},
          {L"DEVCLASS", L"EQ", L"ZTMP", L"", L"E"},
          {L"OBJECT", L"EQ", L"PROG", L"", L"I"}},
         L" WHERE ( ( DEVCLASS LIKE 'Z%' ) ) AND ( ( NOT ( DEVCLASS = 'ZTMP' ) )  ) AND  ( ( OBJECT = 'PROG' ) ) "},
        // The same criteria in another order give the same text.
        {{{L"OBJECT", L"EQ", L"PROG", L"", L"I"},
          {L"DEVCLASS", L"EQ", L"ZTMP", L"", L"E"},
          {L"DEVCLASS", L"CP", L"Z*", L"", L"I"}},
         L" WHERE ( ( DEVCLASS LIKE 'Z%' ) ) AND ( ( NOT ( DEVCLASS = 'ZTMP' ) )  ) AND  ( ( OBJECT = 'PROG' ) ) "},
        {{{L"N", L"EQ", L"A", L"", L"I"},
          {L"N", L"EQ", L"B", L"", L"I"},
          {L"N", L"EQ", L"C", L"", L"E"},
          {L"N", L"EQ", L"D", L"", L"E"}},
         L" WHERE ( ( N = 'A' ) OR ( N = 'B' ) ) AND ( ( NOT ( N = 'C' ) )  AND ( NOT ( N = 'D' ) )  ) "},
        // A group of excludes only starts with "( " and the negated condition.
        {{{L"A", L"EQ", L"1", L"", L"I"}, {L"B", L"LT", L"5", L"", L"E"}, {L"B", L"GE", L"9", L"", L"E"}},
         L" WHERE ( ( A = '1' ) ) AND  ( ( NOT ( B < '5' ) )  AND ( NOT ( B >= '9' ) )  ) "},
        {{{L"D", L"BT", L"20240101", L"20241231", L"I"}, {L"D", L"LE", L"1", L"", L"I"}},
         L" WHERE ( ( D BETWEEN '20240101' AND '20241231' ) OR ( D <= '1' ) ) "},
        {{{L"P", L"BT", L"A*", L"B_", L"I"}, {L"P", L"GT", L"x", L"", L"I"}},
         L" WHERE ( ( P BETWEEN 'A*' AND 'B_' ) OR ( P > 'x' ) ) "},
        {{{L"P", L"CP", L"A#B", L"", L"I"}, {L"P", L"DO", L"v", L"", L"I"}},
         L" WHERE ( ( P LIKE 'A#B' ESCAPE '#' ) OR ( P DO 'v' ) ) "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(whereOf(c.criteria), c.expected);
}

namespace {

// A local table with the WHERE texts run against it by SQLite itself.
class SqliteWhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec("CREATE TABLE TADIR (OBJECT TEXT, OBJ_NAME TEXT, DEVCLASS TEXT)");
        const char* rows[][3] = {
            {"PROG", "ZREPORT", "ZDEV"},    {"PROG", "O'NEIL", "ZDEV"},     {"CLAS", "ZCL_A_1", "ZTMP"},
            {"CLAS", "ZCLXA1", "ZDEV"},     {"FUGR", "Z_A", "$TMP"},        {"PROG", "zlower", "ZDEV"},
            {"PROG", "ZAB", "SAPDEV"},      {"PROG", "ZA", "ZDEV"},
        };
        for (const auto& r : rows)
            exec(std::string("INSERT INTO TADIR VALUES ('") + r[0] + "', '" + escape(r[1]) + "', '" + r[2] + "')");
    }
    void TearDown() override { sqlite3_close(db_); }

    static std::string escape(std::string text)
    {
        for (std::size_t pos = 0; (pos = text.find('\'', pos)) != std::string::npos; pos += 2)
            text.insert(pos, 1, '\'');
        return text;
    }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    // OBJ_NAME of the rows the list selects, in name order.
    std::vector<std::string> select(const std::vector<Criterion>& criteria)
    {
        const std::string sql = "SELECT OBJ_NAME FROM TADIR" + zl::abap::util::toUtf8(listOf(criteria).toSqlWhere()) +
                                "ORDER BY OBJ_NAME";
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        std::vector<std::string> names;
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return names;
    }

    sqlite3* db_ = nullptr;
};

} // namespace

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(SqliteWhere, ApostropheInAValueIsALiteralNotSql)
{
    EXPECT_THAT(select({{L"OBJ_NAME", L"EQ", L"O'NEIL", L"", L"I"}}), ElementsAre("O'NEIL"));
    EXPECT_THAT(select({{L"OBJ_NAME", L"EQ", L"O'NEIL", L"", L"I"}, {L"OBJECT", L"EQ", L"PROG", L"", L"I"}}),
                ElementsAre("O'NEIL"));
    // An attempt to break out of the literal only finds no row.
    EXPECT_THAT(select({{L"OBJ_NAME", L"EQ", L"x' OR '1'='1", L"", L"I"}}), IsEmpty());
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"x' OR OBJ_NAME LIKE '*", L"", L"I"}}), IsEmpty());
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"O'*", L"", L"I"}}), ElementsAre("O'NEIL"));
}

TEST_F(SqliteWhere, PatternsTranslateStarPlusAndUnderscore)
{
    // "*" any characters, "+" exactly one; "_" only itself.
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"ZCL*", L"", L"I"}}), ElementsAre("ZCLXA1", "ZCL_A_1"));
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"ZCL_A*", L"", L"I"}}), ElementsAre("ZCL_A_1"));
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"Z+A", L"", L"I"}}), ElementsAre("Z_A"));
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"Z_A", L"", L"I"}}), ElementsAre("Z_A"));
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"ZA+", L"", L"I"}}), ElementsAre("ZAB"));
    // SQLite's LIKE ignores ASCII case, so a CP pattern does too on local tables
    // (SAP's CP would not match "zlower" with Z*).
    EXPECT_THAT(select({{L"OBJ_NAME", L"CP", L"ZL*", L"", L"I"}}), ElementsAre("zlower"));
}

TEST_F(SqliteWhere, ExcludeRowsRemoveFromTheIncludedOnes)
{
    EXPECT_THAT(select({{L"DEVCLASS", L"CP", L"Z*", L"", L"I"},
                        {L"DEVCLASS", L"EQ", L"ZTMP", L"", L"E"},
                        {L"OBJECT", L"EQ", L"PROG", L"", L"I"}}),
                ElementsAre("O'NEIL", "ZA", "ZREPORT", "zlower"));
    // Excludes only: everything but them.
    EXPECT_THAT(select({{L"OBJECT", L"EQ", L"PROG", L"", L"E"}, {L"OBJECT", L"EQ", L"CLAS", L"", L"E"}}),
                ElementsAre("Z_A"));
    // A single exclude takes the general form and still works.
    EXPECT_THAT(select({{L"OBJECT", L"NE", L"FUGR", L"", L"E"}}), ElementsAre("Z_A"));
    // Includes of one field are alternatives; a range joins them.
    EXPECT_THAT(select({{L"OBJ_NAME", L"BT", L"ZA", L"ZAZ", L"I"},
                        {L"OBJ_NAME", L"EQ", L"Z_A", L"", L"I"},
                        {L"OBJ_NAME", L"EQ", L"ZAB", L"", L"E"}}),
                ElementsAre("ZA", "Z_A"));
}

TEST(FormatSelectionValue, PadsObjectKeysOfTheListedTypes)
{
    const std::wstring b26(26, L' '), b32(32, L' ');
    struct Case {
        const wchar_t* selection;
        _bstr_t value;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"METH", L"CL_X", L"CL_X" + b26},
        {L"METH", L"CL_X DO_IT", L"CL_X" + b26 + L"DO_IT"},
        {L"DYNP", L"SAPMV45A 101", L"SAPMV45A" + b32 + L"0101"},
        {L"DYNP", L"SAPMV45A", L"SAPMV45A" + b32 + L"0000"},
        {L"DYNP", L"  SAPMV45A   7 rest", L"SAPMV45A" + b32 + L"0007"},
        {L"DYNP", L"SAPMV45A 1A", L"SAPMV45A" + b32 + L"0001"},
        {L"DYNP", L"SAPMV45A X", L"SAPMV45A" + b32 + L"0000"},
        {L"DYNP", L"SAPMV45A 1000", L"SAPMV45A" + b32 + L"1000"},
        {L"GUIS", L"SAPLX 1", L"SAPLX" + std::wstring(35, L' ') + L"1"},
        {L"VARX", L"RPT,V1", L"RPT" + std::wstring(37, L' ') + L","},
        {L"INDX", L"'A", L"'" + std::wstring(29, L' ') + L"A"},
        {L"RSDS", L"(X)", L"(" + std::wstring(29, L' ') + L"X"},
        {L"ISFS", L"A", L"A" + std::wstring(29, L' ')},
        {L"ISMP", L"B C", L"B" + std::wstring(29, L' ') + L"C"},
        {L"AQQU", L"QUERY G1", L"QUERY       G1"},
        {L"PROG", L"ZREPORT 1", L"ZREPORT 1"},
        {L"meth", L"CL_X", L"CL_X"},
        {L"METH", L"   ", L"   "},
        {L"METH", L"", L""},
    };
    for (const auto& c : cases) {
        _bstr_t value = c.value;
        formatSelectionValue(value, c.selection);
        EXPECT_EQ(std::wstring(value.view()), c.expected) << c.selection << L" " << c.value.view().data();
    }
    _bstr_t null;
    formatSelectionValue(null, L"DYNP");
    EXPECT_TRUE(!null);
}
