#include "sapsim/SortKey.h"
#include "sapsim/WhereClause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace zl::platform::sapsim;

namespace {

const TableDefinition& table()
{
    static const TableDefinition t{L"ZW",
                                   false,
                                   {{L"NAME", true, L'C', L"CHAR", 12},
                                    {L"QTY", false, L'I', L"INT4", 10},
                                    {L"PRICE", false, L'P', L"DEC", 9, 2},
                                    {L"CODE", false, L'N', L"NUMC", 4},
                                    {L"DAY", false, L'D', L"DATS", 8}}};
    return t;
}

// NAME, QTY, PRICE, CODE, DAY
const std::vector<std::vector<std::string>> kRows = {
    {"ALPHA", "5", "1.50", "0007", "20240101"},   {"BETA", "50", "-2.00", "12", "20240215"},
    {"O'NEIL", "-3", "0", "0100", "20231231"},    {"A_B", "9", "10.25", "9", "20240301"},
    {"A%B", "10", "99.99", "0010", "20240229"},   {"ZETA Z", "0", "0.01", "0000", ""},
};

// The names of the rows that the WHERE lines select.
std::string selected(const std::vector<std::wstring>& lines)
{
    const WhereClause where = WhereClause::parse(lines, table());
    std::string names;
    for (const auto& row : kRows) {
        std::vector<std::string_view> values(row.begin(), row.end());
        if (where.matches(values))
            names += (names.empty() ? "" : ",") + row[0];
    }
    return names;
}

} // namespace

TEST(WhereClause, EvaluatesTheOpenSqlSubset)
{
    struct Case {
        std::vector<std::wstring> lines;
        const char* names;
    };
    const Case cases[] = {
        {{}, "ALPHA,BETA,O'NEIL,A_B,A%B,ZETA Z"},
        {{L"NAME EQ 'BETA'"}, "BETA"},
        {{L"NAME = 'BETA  '"}, "BETA"}, // trailing blanks do not count
        {{L"name eq 'BETA'"}, "BETA"},
        {{L"QTY NE 5"}, "BETA,O'NEIL,A_B,A%B,ZETA Z"},
        {{L"QTY <> '5'"}, "BETA,O'NEIL,A_B,A%B,ZETA Z"},
        {{L"QTY LT '9'"}, "ALPHA,O'NEIL,ZETA Z"},
        {{L"QTY < 9"}, "ALPHA,O'NEIL,ZETA Z"},
        {{L"QTY LE '9'"}, "ALPHA,O'NEIL,A_B,ZETA Z"},
        {{L"QTY<=9"}, "ALPHA,O'NEIL,A_B,ZETA Z"},
        {{L"QTY GT '9'"}, "BETA,A%B"}, // numeric, not textual
        {{L"QTY > -1"}, "ALPHA,BETA,A_B,A%B,ZETA Z"},
        {{L"QTY GE '10'"}, "BETA,A%B"},
        {{L"QTY >= 10"}, "BETA,A%B"},
        {{L"PRICE LT '0'"}, "BETA"},
        {{L"PRICE EQ ''"}, "O'NEIL"}, // a blank number is zero
        {{L"PRICE GE '1.5'"}, "ALPHA,A_B,A%B"},
        {{L"CODE EQ '7'"}, "ALPHA"}, // NUMC compares by its digits
        {{L"CODE GT '0010'"}, "BETA,O'NEIL"},
        {{L"DAY BETWEEN '20240101' AND '20240229'"}, "ALPHA,BETA,A%B"},
        {{L"DAY NOT BETWEEN '20240101' AND '20240229'"}, "O'NEIL,A_B,ZETA Z"},
        {{L"NAME EQ 'O''NEIL'"}, "O'NEIL"},
        {{L"NAME LIKE 'A%'"}, "ALPHA,A_B,A%B"},
        {{L"NAME LIKE 'A_B'"}, "A_B,A%B"},
        {{L"NAME LIKE 'A#_B' ESCAPE '#'"}, "A_B"},
        {{L"NAME LIKE 'A#%%' ESCAPE '#'"}, "A%B"},
        {{L"NAME LIKE '%TA%'"}, "BETA,ZETA Z"},
        {{L"NAME LIKE '%A'"}, "ALPHA,BETA"},
        {{L"NAME NOT LIKE '%A%'"}, "O'NEIL"},
        {{L"NAME LIKE 'ZETA Z'"}, "ZETA Z"},
        {{L"NAME LIKE 'A*'"}, ""}, // '*' is no wildcard here
        {{L"NOT NAME EQ 'BETA'"}, "ALPHA,O'NEIL,A_B,A%B,ZETA Z"},
        {{L"( NOT ( NAME = 'BETA' ) ) "}, "ALPHA,O'NEIL,A_B,A%B,ZETA Z"},
        {{L"NOT NOT NAME EQ 'BETA'"}, "BETA"},
        {{L"QTY GT 0 AND QTY LT 10 OR NAME EQ 'BETA'"}, "ALPHA,BETA,A_B"}, // AND binds closer
        {{L"QTY GT 0 AND ( QTY LT 10 OR NAME EQ 'BETA' )"}, "ALPHA,BETA,A_B"},
        {{L"( ( ( QTY GT 0 ) AND ( ( NAME LIKE 'A%' ) OR ( NAME = 'BETA' ) ) ) )"}, "ALPHA,BETA,A_B,A%B"},
        {{L"( ( DAY LIKE '2024%' ) ) AND ( ( NOT ( NAME = 'A_B' ) )  ) AND  ( ( CODE = '10' ) OR ( CODE = '12' ) )"},
         "BETA,A%B"},
        {{L"( ( NAME = 'ALPHA' )", L" OR ( NAME = 'BETA' )", L" )", L" AND  ", L"( ", L"( QTY GE '6' )", L" )"},
         "BETA"},
        // Equality tests of one field in an OR (an IN list), beside other operands.
        {{L"NAME EQ 'BETA' OR NAME EQ 'ALPHA  ' OR NAME EQ 'NONE'"}, "ALPHA,BETA"},
        {{L"NAME LIKE 'A#%%' ESCAPE '#' OR NAME EQ 'BETA' OR NAME EQ 'ZETA Z' OR QTY EQ 9"}, "BETA,A_B,A%B,ZETA Z"},
        {{L"QTY EQ '5' OR QTY EQ 10 OR QTY EQ -3"}, "ALPHA,O'NEIL,A%B"},
        {{L"CODE EQ '7' OR CODE EQ '0012' OR CODE EQ '1'"}, "ALPHA,BETA"},
        {{L"PRICE EQ '' OR PRICE EQ '0.010'"}, "O'NEIL,ZETA Z"},
        {{L"NOT ( NAME EQ 'BETA' OR NAME EQ 'ALPHA' ) AND ( QTY EQ 9 OR QTY EQ 0 OR QTY GT 9 )"}, "A_B,A%B,ZETA Z"},
        // A literal holding SQL is only a value: it matches nothing.
        {{L"NAME EQ 'x'' OR 1=1 --'"}, ""},
        {{L"NAME EQ ''' OR ''1''=''1'"}, ""},
        {{L"NAME LIKE '%'' OR 1=1; DROP TABLE table_rows; --'"}, ""},
    };
    for (const auto& c : cases) {
        std::wstring text;
        for (const auto& l : c.lines)
            text += l + L"|";
        EXPECT_EQ(selected(c.lines), c.names) << std::string(text.begin(), text.end());
    }
}

TEST(WhereClause, RefusesWhatDoesNotParse)
{
    const std::vector<std::vector<std::wstring>> invalid = {
        {L"( NAME EQ 'A'"},
        {L"NAME EQ 'A' )"},
        {L"NAME EQ 'A"},
        {L"NAME EQ", L"'A'"}, // fine across lines ...
        {L"NAME EQ 'A", L"B'"}, // ... but a literal may not span lines
        {L"NAME EQ 'A' OR"},
        {L"NAME 'A'"},
        {L"NAME IN ('A')"},
        {L"NAME EQ 'A'; DELETE"},
        {L"NOSUCH EQ 'A'"},
        {L"QTY EQ 'five'"},
        {L"NAME LIKE 'A#' ESCAPE '#'"},
        {L"NAME LIKE 'A' ESCAPE '##'"},
        {L"NAME BETWEEN 'A' 'B'"},
        {L"NAME EQ NAME"},
        {L"AND"},
        {std::wstring(5000, L'(') + L"NAME EQ 'A'" + std::wstring(5000, L')')},
    };
    for (const auto& lines : invalid) {
        if (lines == std::vector<std::wstring>{L"NAME EQ", L"'A'"}) {
            EXPECT_NO_THROW(WhereClause::parse(lines, table()));
            continue;
        }
        EXPECT_THROW(WhereClause::parse(lines, table()), WhereSyntaxError)
            << std::string(lines[0].begin(), lines[0].begin() + std::min<std::size_t>(lines[0].size(), 60));
    }
}

TEST(WhereClause, BoundsComeFromTheTopLevelConjunction)
{
    const auto bounds =
        WhereClause::parse({L"( NAME EQ 'A' ) AND ( ( QTY GE '3' AND QTY LT 9 ) ) AND ( CODE = '1' OR CODE = '2' )"},
                           table())
            .bounds();
    ASSERT_TRUE(bounds.contains(0));
    EXPECT_EQ(bounds.at(0).equal, sortKeyOf(table().fields[0], "A"));
    ASSERT_TRUE(bounds.contains(1));
    EXPECT_FALSE(bounds.at(1).equal);
    EXPECT_EQ(bounds.at(1).lower, sortKeyOf(table().fields[1], "3"));
    EXPECT_EQ(bounds.at(1).upper, sortKeyOf(table().fields[1], "9"));
    EXPECT_FALSE(bounds.contains(3)); // alternatives fix nothing
    EXPECT_TRUE(WhereClause::parse({L"NOT NAME EQ 'A'"}, table()).bounds().empty());
}

TEST(SortKeys, NumbersOrderByValue)
{
    const std::vector<std::string> ordered = {"-1E+10", "-250", "-12.5", "-12", "-1.25", "-1", "-0.5", "-0.05",
                                              "0",      "0.05", "0.5",   "1",   "1.25",  "12", "12.5", "250",
                                              "1.5E+3", "1E+10"};
    const DictField number{L"N", true, L'P', L"DEC", 15, 2, {}};
    std::vector<std::string> keys;
    for (const auto& n : ordered)
        keys.push_back(sortKeyOf(number, n));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(sortKeyOf(number, "1.50"), sortKeyOf(number, "1.5"));
    EXPECT_EQ(sortKeyOf(number, "-0"), sortKeyOf(number, ""));
    EXPECT_EQ(sortKeyOf(number, "1.5000000000000000E+00"), sortKeyOf(number, "1.5"));
    const DictField binary{L"F", true, L'F', L"FLTP", 16, 16, {}};
    EXPECT_EQ(sortKeyOf(binary, "0.1"), sortKeyOf(binary, "1.0000000000000001E-01"));
    EXPECT_FALSE(decimalSortKey("1.2.3"));
    EXPECT_FALSE(decimalSortKey("abc"));

    // Concatenated keys order field by field: (1, "B") < (12, "A").
    const DictField text{L"T", true, L'C', L"CHAR", 2, 0, {}};
    EXPECT_LT(sortKeyOf(number, "1") + sortKeyOf(text, "B"), sortKeyOf(number, "12") + sortKeyOf(text, "A"));
    EXPECT_LT(sortKeyOf(number, "-12") + sortKeyOf(text, "B"), sortKeyOf(number, "-1") + sortKeyOf(text, "A"));

    std::mt19937 random(5);
    std::uniform_int_distribution<long long> pick(-2000000000LL, 2000000000LL);
    for (int i = 0; i < 2000; ++i) {
        const long long a = pick(random), b = pick(random);
        EXPECT_EQ(sortKeyOf(number, std::to_string(a)) < sortKeyOf(number, std::to_string(b)), a < b) << a << " " << b;
    }
}

TEST(SortKeys, CharactersCompareWithBlankPadding)
{
    const DictField text{L"T", true, L'C', L"CHAR", 4, 0, {}};
    EXPECT_EQ(sortKeyOf(text, "AB"), "AB  ");
    EXPECT_EQ(compareSortKeys("AB", "AB  "), 0);
    EXPECT_LT(compareSortKeys("AB", "ABC"), 0);
    EXPECT_LT(compareSortKeys("A\t", "A"), 0); // below the blank it pads with
    EXPECT_LT(compareSortKeys("Z", "\xC3\x84"), 0); // code point order: Z < Ä
    EXPECT_TRUE(hasFieldWidth(text, sortKeyOf(text, "\xC3\x84")));
    EXPECT_FALSE(hasFieldWidth(text, sortKeyOf(text, "ABCDE")));
    const DictField numc{L"N", true, L'N', L"NUMC", 4, 0, {}};
    EXPECT_EQ(sortKeyOf(numc, "12"), "0012");
    EXPECT_EQ(sortKeyOf(numc, ""), "0000");
    const DictField raw{L"X", true, L'X', L"RAW", 2, 0, {}};
    EXPECT_EQ(sortKeyOf(raw, "a"), "A000");
}
