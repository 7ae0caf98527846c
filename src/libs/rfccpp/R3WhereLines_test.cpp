#include "rfccpp/R3WhereLines.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/R3ResumeKeys.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/Criteria.h"
#include "rfccpp/testing/R3Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;
using zl::abap::testing::Criterion;
using zl::abap::testing::listOf;
using zl::abap::testing::r3Text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

std::vector<std::wstring> linesOf(const std::vector<Criterion>& criteria, const std::vector<Criterion>& resume = {},
                                  const std::set<std::wstring>& unknown = {})
{
    const SelectList list = listOf(criteria);
    const SelectList resumeList = listOf(resume, L"R");
    std::vector<std::wstring> lines;
    for (const _bstr_t& line : makeWhereLines(list.sortedView(), resumeList, [&](const _bstr_t& field) {
             return !unknown.contains(std::wstring(field.view()));
         }))
        lines.emplace_back(line.view());
    return lines;
}

} // namespace

TEST(R3WhereLines, ConditionPerOption)
{
    struct Case {
        Criterion criterion;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {{L"F", L"EQ", L"A", L"", L"I"}, L"( F EQ 'A' )"},
        {{L"F", L"NE", L"A", L"", L"I"}, L"( F NE 'A' )"},
        {{L"F", L"LT", L"A", L"", L"I"}, L"( F LT 'A' )"},
        {{L"F", L"LE", L"A", L"", L"I"}, L"( F LE 'A' )"},
        {{L"F", L"GT", L"A", L"", L"I"}, L"( F GT 'A' )"},
        {{L"F", L"GE", L"A", L"", L"I"}, L"( F GE 'A' )"},
        {{L"F", L"BT", L"A", L"B'C", L"I"}, L"( F BETWEEN 'A' AND 'B''C' )"},
        {{L"F", L"CP", L"Z*_A+", L"", L"I"}, L"( F LIKE 'Z%#_A_' ESCAPE '#' )"},
        {{L"F", L"CP", L"Z*", L"", L"I"}, L"( F LIKE 'Z%' )"},
        {{L"F", L"EQ", L"O'NEIL", L"", L"E"}, L"( NOT ( F EQ 'O''NEIL' ) ) "},
        {{L"F", L"EQ", L"", L"", L"I"}, L"( F EQ '' )"},
    };
    for (const auto& c : cases) {
        const Select select(c.criterion.field, c.criterion.option, c.criterion.low, c.criterion.high,
                            c.criterion.sign, L"");
        EXPECT_EQ(std::wstring(whereCondition(select).view()), c.expected) << c.expected;
    }
}

TEST(R3WhereLines, GroupsJoinIncludesByOrAndExcludesByAnd)
{
    struct Case {
        std::vector<Criterion> criteria;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{{L"OBJECT", L"EQ", L"PROG", L"", L"I"}}, {L"( ( OBJECT EQ 'PROG' )", L" )"}},
        // Two groups in field order, the second after a separate AND line.
        {{{L"OBJECT", L"EQ", L"PROG", L"", L"I"}, {L"DEVCLASS", L"CP", L"Z*", L"", L"I"}},
         {L"( ( DEVCLASS LIKE 'Z%' )", L" )", L" AND  ", L"( ( OBJECT EQ 'PROG' )", L" )"}},
        // Includes first, then ") AND (" to the excludes of the same field.
        {{{L"DEVCLASS", L"EQ", L"ZTMP", L"", L"E"},
          {L"OBJECT", L"EQ", L"PROG", L"", L"I"},
          {L"DEVCLASS", L"CP", L"Z*", L"", L"I"}},
         {L"( ( DEVCLASS LIKE 'Z%' )", L" ) AND ( ( NOT ( DEVCLASS EQ 'ZTMP' ) ) ", L" )", L" AND  ",
          L"( ( OBJECT EQ 'PROG' )", L" )"}},
        // A group of excludes only.
        {{{L"NAME", L"EQ", L"X", L"", L"E"}}, {L"( ( NOT ( NAME EQ 'X' ) ) ", L" )"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linesOf(c.criteria), c.expected);
}

TEST(R3WhereLines, SeveralIncludesAndExcludesOfOneField)
{
    // Criteria of one field and sign keep no fixed order: check the shape.
    const auto lines = linesOf({{L"DEVCLASS", L"EQ", L"ZTMP", L"", L"E"},
                                {L"DEVCLASS", L"CP", L"Z*", L"", L"I"},
                                {L"DEVCLASS", L"EQ", L"ZOLD", L"", L"E"},
                                {L"DEVCLASS", L"CP", L"Y*", L"", L"I"}});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], ::testing::AnyOf(L"( ( DEVCLASS LIKE 'Z%' )", L"( ( DEVCLASS LIKE 'Y%' )"));
    EXPECT_THAT(lines[1], ::testing::AnyOf(L" OR ( DEVCLASS LIKE 'Y%' )", L" OR ( DEVCLASS LIKE 'Z%' )"));
    EXPECT_THAT(lines[2], ::testing::AnyOf(L" ) AND ( ( NOT ( DEVCLASS EQ 'ZTMP' ) ) ",
                                         L" ) AND ( ( NOT ( DEVCLASS EQ 'ZOLD' ) ) "));
    EXPECT_THAT(lines[3],
                ::testing::AnyOf(L" AND ( NOT ( DEVCLASS EQ 'ZOLD' ) ) ", L" AND ( NOT ( DEVCLASS EQ 'ZTMP' ) ) "));
    EXPECT_EQ(lines[4], L" )");
}

TEST(R3WhereLines, UnknownFieldsAreLeftOut)
{
    const std::vector<Criterion> criteria{{L"OBJECT", L"EQ", L"PROG", L"", L"I"},
                                          {L"ZZ_NOFIELD", L"EQ", L"X", L"", L"I"},
                                          {L"ZZ_NOFIELD", L"EQ", L"Y", L"", L"E"}};
    EXPECT_THAT(linesOf(criteria, {}, {L"ZZ_NOFIELD"}), ElementsAre(L"( ( OBJECT EQ 'PROG' )", L" )"));
    // Only unknown fields: no lines at all, and the resume part stands alone.
    EXPECT_THAT(linesOf({{L"ZZ_NOFIELD", L"EQ", L"X", L"", L"I"}}, {{L"K1", L"GE", L"A", L"", L"I"}},
                        {L"ZZ_NOFIELD"}),
                ElementsAre(L"( ", L"( K1 GE 'A' )", L" )"));
}

TEST(R3WhereLines, ResumeCriteriaFollowAfterAnd)
{
    EXPECT_THAT(linesOf({{L"OBJECT", L"EQ", L"PROG", L"", L"I"}},
                        {{L"K1", L"EQ", L"A", L"", L"I"}, {L"K2", L"GE", L"9", L"", L"I"}}),
                ElementsAre(L"( ( OBJECT EQ 'PROG' )", L" )", L" AND ", L"( ", L"( K1 EQ 'A' )",
                            L" AND ( K2 GE '9' )", L" )"));
}

TEST(R3ResumeKeys, FixesAgreeingFieldsAndContinuesFromTheFirstDifference)
{
    struct Case {
        std::vector<std::wstring> previous;
        std::vector<std::wstring> last;
        unsigned keyLevel;
        std::vector<std::wstring> expected; // "FIELD OP value"
        unsigned expectedLevel;
    };
    const Case cases[] = {
        // Last two rows (A, 7) and (A, 9): K1 stays fixed, K2 continues from 9.
        {{L"A", L"7"}, {L"A", L"9"}, 0, {L"K1 EQ A", L"K2 GE 9"}, 1},
        // They differ in the first field: no level.
        {{L"A", L"9"}, {L"B", L"1"}, 0, {L"K1 GE B"}, 0},
        // After a short batch the exhausted value is passed strictly.
        {{L"DONE_DONE_UniqueValue", L"9"}, {L"A", L"9"}, 0, {L"K1 GT A"}, 0},
        {{L"A", L"DONE_DONE_UniqueValue"}, {L"A", L"9"}, 1, {L"K1 EQ A", L"K2 GT 9"}, 1},
        // A one-row batch: every field fixed.
        {{L"A", L"9"}, {L"A", L"9"}, 0, {L"K1 EQ A", L"K2 EQ 9"}, 2},
        // Fields below the key level stay fixed whatever the rows say.
        {{L"A", L"1", L"5"}, {L"A", L"1", L"9"}, 2, {L"K1 EQ A", L"K2 EQ 1", L"K3 GE 9"}, 2},
        // An empty value takes part like any other.
        {{L"", L"1"}, {L"", L"3"}, 0, {L"K1 EQ ", L"K2 GE 3"}, 1},
    };
    const _bstr_t names[] = {L"K1", L"K2", L"K3"};
    for (const auto& c : cases) {
        R3ResumeKeys keys;
        for (std::size_t i = 0; i < c.last.size(); ++i) {
            keys.previousNames.push_back(names[i]);
            keys.lastNames.push_back(names[i]);
            keys.previousValues.emplace_back(c.previous[i].c_str());
            keys.lastValues.emplace_back(c.last[i].c_str());
        }
        keys.keyLevel = c.keyLevel;
        SelectList resume;
        makeResumeSelections(keys, resume);
        std::vector<std::wstring> got;
        for (const Select* s : resume) {
            EXPECT_EQ(s->m_Kind, L"R");
            EXPECT_EQ(s->m_IncludeExclude, L"I");
            got.push_back(std::wstring(s->m_Type.view()) + L" " + std::wstring(s->m_Option.view()) + L" " +
                          std::wstring(s->m_Low.view()));
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(keys.keyLevel, c.expectedLevel);
    }
}

TEST(R3ResumeKeys, ReplacesEarlierResumeCriteria)
{
    R3ResumeKeys keys;
    keys.previousNames = keys.lastNames = {L"K1"};
    keys.previousValues = {L"A"};
    keys.lastValues = {L"B"};
    SelectList resume;
    makeResumeSelections(keys, resume);
    makeResumeSelections(keys, resume);
    EXPECT_EQ(resume.size(), 1u);
}

TEST(R3ResumeKeys, ListsOfDifferentLengthsAreRefused)
{
    R3ResumeKeys keys;
    keys.previousNames = {L"K1"};
    keys.previousValues = {L"A"};
    keys.lastNames = {L"K1", L"K2"};
    keys.lastValues = {L"A", L"B"};
    SelectList resume;
    EXPECT_EQ(r3Text([&] { makeResumeSelections(keys, resume); }),
              "R3TableReader::makeResumeSelections. resume key lists differ in length");
}

TEST(R3ResumeKeys, LeavingAKeyLevelMarksItsRangeDone)
{
    R3ResumeKeys keys;
    keys.previousValues = {L"A", L"7"};
    keys.keyLevel = 2;
    EXPECT_TRUE(leaveKeyLevel(keys));
    EXPECT_EQ(keys.keyLevel, 1u);
    EXPECT_THAT(keys.previousValues, ElementsAre(_bstr_t(L"A"), _bstr_t(kKeyRangeDone)));
    EXPECT_TRUE(leaveKeyLevel(keys));
    EXPECT_THAT(keys.previousValues, ElementsAre(_bstr_t(kKeyRangeDone), _bstr_t(kKeyRangeDone)));
    EXPECT_FALSE(leaveKeyLevel(keys));
    EXPECT_EQ(keys.keyLevel, 0u);
}
