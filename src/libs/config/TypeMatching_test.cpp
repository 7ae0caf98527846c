/*
 * Table tests for the wildcard matcher, the type aliases and their combination in a query. The
 * functions are pure, so the rows do not depend on each other or on their order.
 */
#include "TypeMatching.h"

#include <gtest/gtest.h>

using namespace zl::abap::config;

// For "mississippi" against "m*iss*ppi" the first star stays empty, "iss" matches at offset 1, and
// the second star grows from offset 4 to 8, where "ppi" fits. The pattern "m*is?is*p" fails
// because the name does not end in "p".
TEST(TypeMatching, Wildcards)
{
    const struct {
        std::string_view name;
        std::string_view pattern;
        bool matches;
    } cases[] = {
        {"ZTEST_PROG", "z*prog", true},
        {"ABC", "A?C", true},
        {"AC", "A?C", false},
        {"", "*", true},
        {"", "", true},
        {"ABC", "", false},
        {"", "?", false},
        {"AXBXC", "*X*C", true},  // the first X is not the one
        {"AXBXCX", "*X*C", false},
        {"ABC", "A**C", true},
        {"ABC", "ABC*", true},
        {"ABCD", "ABC", false},
        {"ABC", "ABCD", false},
        {"a*c", "A*C", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*is?is*p", false},
        {"\xC3\x84", "\xC3\xA4", false}, // Ä and ä: no case folding beyond ASCII
        {"\xC3\x84X", "??x", true},      // "?" takes one byte of a multi-byte character
        {"/CORVA/CL_X", "/corva/*", true},
        {"[", "[", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.name, c.pattern), c.matches) << "'" << c.name << "' against '" << c.pattern << "'";
}

// Aliases are case-sensitive: "C" is RFC, while "c" is just an unknown single letter and becomes
// empty. Longer texts such as "prog" stay as they are and are not raised to upper case.
TEST(TypeMatching, ObjectTypeAliases)
{
    const struct {
        std::string_view type;
        std::string_view normal;
    } cases[] = {
        {"", ""},         {"C", "RFC"},     {"FUNC", "RFC"}, {"O", "ODAT"},  {"S", "PROG"},
        {"T", "TCOD"},    {"X", ""},        {"c", ""},       {"PROG", "PROG"}, {"prog", "prog"},
        {"RFC", "RFC"},   {"func", "func"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeObjectType(c.type), c.normal) << c.type;
}

// Both sides are normalised before they are compared, so "FUNC" meets "C" as RFC. "ALL" lifts only
// the type check; the name still has to match, as "Z*" against "SE38" shows.
TEST(TypeMatching, TypeQueries)
{
    const struct {
        TypeQuery query;
        std::string_view type;
        std::string_view name;
        bool matches;
    } cases[] = {
        {{"ALL", "*"}, "PROG", "ANYTHING", true},
        {{"ALL", "*"}, "", "", true},
        {{"ALL", "Z*"}, "TCOD", "SE38", false},
        {{"all", "*"}, "PROG", "X", false}, // lower case is a type, not ALL
        {{"all", "*"}, "all", "X", true},
        {{"FUNC", "Z*"}, "C", "ZFM", true},  // both RFC
        {{"C", "*"}, "FUNC", "ZFM", true},
        {{"X", "*"}, "Y", "ANY", true}, // both single letters without alias: empty
        {{"PROG", "*"}, "S", "ZREPORT", true},
        {{"prog", "*"}, "PROG", "ZREPORT", false},
        {{"PROG", "z*"}, "PROG", "ZREPORT", true},
        {{"PROG", "Y*"}, "PROG", "ZREPORT", false},
        {{"TCOD", "*"}, "PROG", "ZREPORT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesTypeQuery(c.type, c.name, c.query), c.matches)
            << c.query.type << "/" << c.query.query << " against " << c.type << "/" << c.name;
}
