// The authorisation rules without a system: the requirement table, exact-text
// matching and profile expansion.
#include "AuthorizationCheck.h"

#include <gtest/gtest.h>
#include <map>

namespace zl::abap::cli {
namespace {

// Looks a row up by its exact description, so the tests below need not know its index. The
// reference points into the table that requiredAuthorizations returns; nothing is copied.
const AuthorizationRequirement& requirement(std::string_view description)
{
    for (const auto& row : requiredAuthorizations())
        if (row.description == description)
            return row;
    // Reached when no description matches. A misspelt or renamed requirement therefore ends the
    // test with its name instead of comparing against a wrong row.
    throw std::out_of_range(std::string(description));
}

// Builds one authorisation the user holds. Profile and authorisation name are fixed because the
// cases here vary just the object, the fields and their values.
UserAuthorization held(std::string object, std::vector<UserAuthorizationField> fields)
{
    return {"Z_PROFILE", std::move(object), "AUTH1", std::move(fields)};
}

// The alternatives of a row are joined by "or": the first one that the authorisation satisfies on
// its own decides. A row without alternatives would be met by nothing.
bool meets(const AuthorizationRequirement& row, const UserAuthorization& authorization)
{
    for (const auto& alternative : row.alternatives)
        if (matchesAuthorization(alternative, authorization))
            return true;
    return false;
}

// Pins the table's size and the rows where one group gives way to the next, since report order
// follows table order. Rows 21 and 41 enclose the DDIC reads, which makes 21 of them.
TEST(RequiredAuthorizations, FortyThreeRowsInReportOrder)
{
    const auto& rows = requiredAuthorizations();
    // Must be an ASSERT: the indexing that follows goes up to rows[42] and would run past the end
    // of a shorter table.
    ASSERT_EQ(rows.size(), 43U);
    EXPECT_EQ(rows[0].description, "Custom /CORVA/OBJ check (CMP=CORE, ACTVT=16) used by every /CORVA/* function");
    EXPECT_EQ(rows[2].description, "Run S_ADMI_FCD admin function 'SCMD' (SCMON deactivate)");
    EXPECT_EQ(rows[3].description, "Call /CORVA/RFC_GET_TABLE_DATA");
    EXPECT_EQ(rows[20].description, "Call SWNC_COLLECTOR_STARTER");
    EXPECT_EQ(rows[21].description, "Read DDIC table DD03L");
    EXPECT_EQ(rows[41].description, "Read DDIC table CVERS");
    EXPECT_EQ(rows[42].description, "Read SAP-RFC-callable tables (S_TABU_RFC)");
    // RFCPING can be granted by module or by function group. Index 1 is the group alternative and
    // its second field holds the accepted names, compared in order as well as content.
    const auto& ping = requirement("Call RFCPING");
    ASSERT_EQ(ping.alternatives.size(), 2U);
    EXPECT_EQ(ping.alternatives[1].fields[1].acceptedValues, (std::vector<std::string>{"*", "SYSU"}));
    // No function group is invented for the add-on's modules.
    EXPECT_EQ(requirement("Call /CORVA/RFC_SCAN_SOURCE").alternatives[1].fields[1].acceptedValues,
              std::vector<std::string>{"*"});
    // A standard module without a known group follows the same rule: through the group alternative
    // just the full star is accepted.
    EXPECT_EQ(requirement("Call SCMON_COLLECT").alternatives[1].fields[1].acceptedValues,
              std::vector<std::string>{"*"});
}

// Each case holds a single authorisation against one named requirement, so a failure points at one
// matching rule.
TEST(RequiredAuthorizations, ValuesMatchAsExactTexts)
{
    struct Case {
        const char* what;
        std::string requirement;
        UserAuthorization authorization;
        bool met;
    };
    // Gives S_RFC its three fields with one value each, in the order type, name, activity.
    const auto sRfc = [](std::string type, std::string name, std::string actvt) {
        return held("S_RFC", {{"RFC_TYPE", {std::move(type)}}, {"RFC_NAME", {std::move(name)}},
                              {"ACTVT", {std::move(actvt)}}});
    };
    // The RFCPING cases show that alternatives do not mix. FUGR with SYSU meets the group
    // alternative, but FUNC with SYSU fails both: the module alternative wants the name RFCPING,
    // the group one wants the type FUGR. Where a field holds several values, one accepted value is
    // enough, as with 02 and 03 for ACTVT.
    const std::vector<Case> cases{
        {"all stars", "Call RFCPING", sRfc("*", "*", "*"), true},
        {"the module by name", "Call RFCPING", sRfc("FUNC", "RFCPING", "16"), true},
        {"its function group", "Call RFCPING", sRfc("FUGR", "SYSU", "16"), true},
        {"a group given as a module", "Call RFCPING", sRfc("FUNC", "SYSU", "16"), false},
        {"another activity", "Call RFCPING", sRfc("FUNC", "RFCPING", "03"), false},
        {"the add-on's pattern", "Call /CORVA/RFC_GET_NAMETAB", sRfc("FUNC", "/CORVA/*", "16"), true},
        {"the add-on's pattern for a standard module", "Call RFC_SYSTEM_INFO", sRfc("FUNC", "/CORVA/*", "16"),
         false},
        {"a pattern is no star", "Call RFC_SYSTEM_INFO", sRfc("FUNC", "RFC*", "16"), false},
        {"another object", "Call RFCPING", held("S_TABU_RFC", {{"ACTVT", {"*"}}}), false},
        {"a missing field", "Call RFCPING", held("S_RFC", {{"RFC_NAME", {"*"}}, {"ACTVT", {"*"}}}), false},
        {"several values, one accepted", "Read DDIC table TADIR",
         held("S_TABU_NAM", {{"ACTVT", {"02", "03"}}, {"TABLE", {"TDEVC", "TADIR"}}}), true},
        {"a range counts as its lower bound", "Read DDIC table TADIR",
         held("S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"A"}}}), false},
        {"an empty value", "Read SAP-RFC-callable tables (S_TABU_RFC)", held("S_TABU_RFC", {{"ACTVT", {""}}}),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meets(requirement(c.requirement), c.authorization), c.met) << c.what;
}

// Covers the edges of matching: a check with no fields, a field that accepts nothing, and a field
// that occurs twice.
TEST(RequiredAuthorizations, ChecksWithoutFieldsOrValues)
{
    const auto authorization = held("S_TABU_RFC", {{"ACTVT", {"03"}}});
    // With no fields to fail, the matching object name alone is enough.
    EXPECT_TRUE(matchesAuthorization({"S_TABU_RFC", {}}, authorization));
    // An empty list of accepted values is not a wildcard: the user holds 03, yet nothing can equal
    // an accepted value.
    EXPECT_FALSE(matchesAuthorization({"S_TABU_RFC", {{"ACTVT", {}}}}, authorization));
    // The first entry of a field counts.
    const auto twice = held("S_TABU_RFC", {{"ACTVT", {"02"}}, {"ACTVT", {"03"}}});
    // The lookup stops at the first ACTVT entry, which holds 02. The 03 in the second entry is not
    // seen, so values of one field must be gathered in one entry.
    EXPECT_FALSE(matchesAuthorization({"S_TABU_RFC", {{"ACTVT", {"03"}}}}, twice));
}

// Runs the expansion on an in-memory map of children, which makes cycles and repeats easy to set
// up.
TEST(ProfileExpansion, EveryProfileOnceInOrderOfDiscovery)
{
    struct Case {
        const char* what;
        std::vector<std::string> profiles;
        std::map<std::string, std::vector<std::string>> children;
        std::vector<std::string> expanded;
    };
    // Children go behind the profiles already listed: C and B with C holding A and D gives C, B,
    // A, D. In the mutual case C yields E, which is listed already, then E yields C, also listed,
    // and A, which is appended; the expansion ends there.
    const std::vector<Case> cases{
        {"none", {}, {}, {}},
        {"plain profiles", {"A", "B"}, {}, {"A", "B"}},
        {"a composite", {"C", "B"}, {{"C", {"A", "D"}}}, {"C", "B", "A", "D"}},
        {"a composite holding itself", {"C"}, {{"C", {"C", "A"}}}, {"C", "A"}},
        {"composites holding each other", {"C", "E"}, {{"C", {"E"}}, {"E", {"C", "A"}}}, {"C", "E", "A"}},
        {"a profile listed twice", {"A", "A"}, {}, {"A"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // Records each question before answering it. A profile missing from the map is a plain one
        // and answers with no children.
        const auto expanded = expandProfiles(c.profiles, [&](std::string_view profile) {
            asked.emplace_back(profile);
            const auto found = c.children.find(std::string(profile));
            return found == c.children.end() ? std::vector<std::string>{} : found->second;
        });
        EXPECT_EQ(expanded, c.expanded) << c.what;
        // The questions must equal the result in order and number, so plain profiles are asked too
        // and a cycle or repeat costs no second lookup.
        EXPECT_EQ(asked, c.expanded) << c.what << ": children asked once per profile";
    }
}

} // namespace
} // namespace zl::abap::cli
