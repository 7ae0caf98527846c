// The "Authorizations" section against users of the simulated system set up
// as an administrator would, run in this process.
#include "AuthorizationCheck.h"
#include "testing/SapSectionFixture.h"

#include <gmock/gmock.h>

namespace zl::abap::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::testing::kServicePassword;
using zl::abap::testing::kServiceProfile;
using zl::abap::testing::kServiceUser;
using zl::abap::testing::serviceAuthorizations;
namespace sim = zl::platform::sapsim;

using Authorizations = std::vector<std::pair<std::string, sim::Authorization>>;

// The whole line as printed: the hint follows the check indent and carries no "Error: " or
// "Warning: " prefix.
const std::string kHint = "    " + regenerate_profile_hint();
const std::string kAllPresent = "    All required authorizations present";

// The helpers write users and profiles into the simulated landscape, and evaluate then runs the
// check and captures what it prints. A test has to finish its setup before it calls evaluate.
struct AuthorizationSection : zl::abap::testing::SapSectionTest {
    // A user of client 100 holding the profiles given.
    void addUser(const std::string& user, const std::vector<std::string>& profiles) const
    {
        auto image = landscape.image();
        // The password is just a filler: the tests hand these users' names to evaluate and do not
        // log on as them.
        image.addUser(sim::TestLandscape::kClient, user, "pw");
        for (const auto& profile : profiles)
            sim::assignProfile(image, {sim::TestLandscape::kClient, user}, profile);
    }

    // Writes the authorisations under the profile name alone. No user has them until addUser
    // assigns that profile, directly or through a composite.
    void addProfile(const std::string& profile, const Authorizations& authorizations) const
    {
        auto image = landscape.image();
        zl::abap::testing::writeServiceProfile(image, profile, authorizations);
    }

    // The service user's authorisations with one changed.
    static Authorizations serviceWith(const std::string& name, const sim::Authorization& replacement)
    {
        // Starts from the full working set, so a case differs from a passing user in one
        // authorisation. A name that is not in the set changes nothing, and the profile would then
        // still pass.
        auto authorizations = serviceAuthorizations();
        for (auto& [key, authorization] : authorizations)
            if (key == name)
                authorization = replacement;
        return authorizations;
    }

    // Works on its own copy, so the caller's list stays whole for the next case. A value that is
    // not in the list leaves the result unchanged.
    static std::vector<std::string> without(std::vector<std::string> values, const std::string& value)
    {
        std::erase(values, value);
        return values;
    }

    // Connects with the fixture's defaults, whatever user is asked about: the name is data for the
    // lookup, not the logon. A test of what the logged-on user may read has to connect by itself.
    Printed evaluate(const std::string& user)
    {
        auto& sap = connect();
        return run([&] { return testRequiredAuthorizations(sap, user); });
    }

    // Reads of UST12 in the call log.
    long ust12Reads() const
    {
        // Both texts must occur in a call's parameters for it to count. The count covers the whole
        // log returned, so the figure is meaningful for a test that evaluates once.
        const auto log = landscape.image().callLog();
        return std::ranges::count_if(log, [](const auto& call) {
            return call.params.find("TABLE_NAME=UST12") != std::string::npos &&
                   call.params.find("CALL_FLAG=F") != std::string::npos;
        });
    }
};

// Baseline for the other tests: the unchanged service profile passes with two lines of output and
// no hint, so a later failure comes from what that test changed.
TEST_F(AuthorizationSection, TheAdministratorAndTheServiceUserHaveEverything)
{
    for (const std::string user : {sim::TestLandscape::kUser, kServiceUser}) {
        const auto printed = evaluate(user);
        EXPECT_TRUE(printed.result) << user << printed.out;
        EXPECT_THAT(printed.lines, ElementsAre("  Authorizations:", kAllPresent)) << user;
    }
}

// Compares the complete output for each case, which fixes the order of the missing lines and rules
// out extra ones.
TEST_F(AuthorizationSection, UnmetRequirementsAreListedWithTheHint)
{
    struct Case {
        const char* what;
        Authorizations profile;
        std::vector<std::string> missing;
    };
    // The tables the agent reads. Removing one name from this list leaves exactly that read unmet.
    const auto tables = zl::abap::testing::agentTables();
    const std::vector<Case> cases{
        {"no S_TABU_NAM for CVERS",
         serviceWith("ZL_TABU", {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", without(tables, "CVERS")}}}),
         {"Read DDIC table CVERS"}},
        {"the add-on's pattern as RFC_NAME",
         serviceWith("ZL_RFC", {"S_RFC", {{"RFC_TYPE", {"FUNC"}}, {"RFC_NAME", {"/CORVA/*"}}, {"ACTVT", {"16"}}}}),
         {"Call RFCPING", "Call RFC_SYSTEM_INFO", "Call RFC_GET_FUNCTION_INTERFACE", "Call DDIF_FIELDINFO_GET",
          "Call GET_SYSTEM_TIME_REMOTE", "Call RFC_GET_TABLE_ENTRIES", "Call SCMON_COLLECT",
          "Call SWNC_COLLECTOR_GET_AGGREGATES", "Call SWNC_COLLECTOR_STARTER"}},
        {"only SCMA", serviceWith("ZL_ADMI", {"S_ADMI_FCD", {{"S_ADMI_FCD", {"SCMA"}}}}),
         {"Run S_ADMI_FCD admin function 'SCMD' (SCMON deactivate)"}},
    };
    // Numbers the cases so that each gets its own user and profile, and no authorisation of an
    // earlier case can satisfy a later one.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case gives user ZLCASE1 with profile Z_ZLCASE1.
        const std::string user = "ZLCASE" + std::to_string(++n);
        addProfile("Z_" + user, c.profile);
        addUser(user, {"Z_" + user});
        const auto printed = evaluate(user);
        EXPECT_FALSE(printed.result);
        // The expected report is the heading, the error line, one dash line per unmet requirement
        // in table order, and the hint last.
        std::vector<std::string> expected{"  Authorizations:", "    Error: Missing authorizations:"};
        for (const auto& line : c.missing)
            expected.push_back("    - " + line);
        expected.push_back(kHint);
        EXPECT_EQ(printed.lines, expected);
    }
}

// Two limits of the matching, seen through the whole section: one authorisation must satisfy all
// fields by itself, and a range is not expanded.
TEST_F(AuthorizationSection, SplitValuesDoNotCombineAndARangeIsItsLowerBound)
{
    auto tables = zl::abap::testing::agentTables();
    // ZL_TABU allows activity 03 for the agent's tables except UST04, which leaves a single
    // requirement open for the next two entries to miss.
    Authorizations split = serviceWith("ZL_TABU", {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", without(tables, "UST04")}}});
    // Names UST04, but with activity 02.
    split.push_back({"ZL_TABU2", {"S_TABU_NAM", {{"ACTVT", {"02"}}, {"TABLE", {"UST04"}}}}});
    // Has activity 03, but for another table. Pooled over the three authorisations, 03 and UST04
    // are both present; no single one holds the pair, so UST04 is still reported.
    split.push_back({"ZL_TABU3", {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZZTABLE"}}}}});
    addProfile("Z_SPLIT", split);
    addUser("ZLSPLIT", {"Z_SPLIT"});
    EXPECT_THAT(evaluate("ZLSPLIT").lines,
                ElementsAre("  Authorizations:", "    Error: Missing authorizations:", "    - Read DDIC table UST04",
                            kHint));

    // Leaves TABLE out of the profile, because the row added below supplies it as a range.
    Authorizations ranged = serviceWith("ZL_TABU", {"S_TABU_NAM", {{"ACTVT", {"03"}}}});
    addProfile("Z_RANGE", ranged);
    // Written straight to the table so that the row has both a lower bound "A" and an upper bound
    // "Z". Object and authorisation name must equal those of ZL_TABU above, or the values would
    // not belong to it.
    landscape.image().rowWriter(L"UST12").add({sim::TestLandscape::kClient, "S_TABU_NAM", "ZL_TABU", "A", "TABLE", "A", "Z"});
    addUser("ZLRANGE", {"Z_RANGE"});
    const auto printed = evaluate("ZLRANGE");
    EXPECT_FALSE(printed.result);
    // Every table falls in A..Z, but only the text "A" is compared.
    EXPECT_EQ(std::ranges::count_if(printed.lines, [](const std::string& l) { return l.starts_with("    - Read DDIC"); }),
              21);
}

// Checks the work done as well as the verdict: the debug messages give the number of profiles and
// records, and the call log gives the reads.
TEST_F(AuthorizationSection, CompositeProfilesAreExpandedOnceAndValuesReadOncePerAuthorization)
{
    auto image = landscape.image();
    // The composite lists itself as a child, so an expansion without a memory of visited profiles
    // would not end.
    sim::addCompositeChild(image, sim::TestLandscape::kClient, "Z_COMP", "Z_COMP");
    sim::addCompositeChild(image, sim::TestLandscape::kClient, "Z_COMP", kServiceProfile);
    // A second profile carrying the same authorisations.
    addProfile("Z_COPY", serviceAuthorizations());
    // Z_COMP reaches the service profile through its child, while Z_COPY is assigned directly.
    addUser("ZLCOMP", {"Z_COMP", "Z_COPY"});
    // The two counts are debug messages and would be missing from the captured output at a higher
    // level.
    cliSpdLogger()->set_level(spdlog::level::debug);
    const auto printed = evaluate("ZLCOMP");
    EXPECT_TRUE(printed.result) << printed.out;
    // The three are Z_COMP, Z_COPY and the service profile; the self-reference adds none.
    EXPECT_THAT(printed.out, HasSubstr("Expanded RFC user profiles to 3 total profiles for authorization evaluation"));
    // Records are kept per profile: five authorisations from the service profile and the same five
    // from Z_COPY make 10. The composite brings none of its own.
    EXPECT_THAT(printed.out, HasSubstr("Collected 10 user authorization records"));
    // Five authorisations shared by two profiles: five reads of their values.
    EXPECT_EQ(ust12Reads(), 5);
}

// User names are stored in upper case, so without the conversion the lookup would find no profiles
// and the check could not start.
TEST_F(AuthorizationSection, ALowerCaseNameIsLookedUpInUpperCase)
{
    cliSpdLogger()->set_level(spdlog::level::debug);
    const auto printed = evaluate("zlagent");
    EXPECT_TRUE(printed.result);
    EXPECT_THAT(printed.out,
                HasSubstr("[debug] Normalized RFC username 'zlagent' to SAP BNAME 'ZLAGENT' for UST04 lookup\n"));
    // One profile found proves that the converted name was used for the read, not just logged.
    EXPECT_THAT(printed.out, HasSubstr("[debug] UST04 profile lookup returned 1 profiles\n"));
}

// Two ways to stop before any requirement is compared. Both return false with a warning, not a
// list of missing authorisations, and neither prints the hint.
TEST_F(AuthorizationSection, EvaluationsThatCannotStart)
{
    // S_TCODE is not among relevantAuthorizationObjects, so the profile is found but nothing is
    // collected from it.
    addProfile("Z_TCODE", {{"ZL_TCODE", {"S_TCODE", {{"TCD", {"SE16"}}}}}});
    addUser("ZLTCODE", {"Z_TCODE"});
    // With no profile assigned, the evaluation ends one step earlier, at UST04.
    addUser("ZLNONE", {});
    const auto tcode = evaluate("ZLTCODE");
    EXPECT_FALSE(tcode.result);
    EXPECT_THAT(tcode.lines, ElementsAre("  Authorizations:",
                                         "    Warning: Required authorization check could not be performed: no "
                                         "relevant authorizations found in UST10S for the RFC user's profiles"));
    EXPECT_THAT(evaluate("ZLNONE").lines,
                ElementsAre("  Authorizations:", "    Warning: Required authorization check could not be performed: "
                                                 "no SAP profiles found for the RFC user in UST04"));
}

// A refusal while reading the user master is told apart from other failures: it has its own
// wording and is followed by the hint.
TEST_F(AuthorizationSection, AUserWhoMayNotReadTheUserMasterGetsTheDeniedReason)
{
    // Takes the authorisation from the service user itself, so the reads of the check are what
    // gets refused.
    zl::abap::testing::withoutServiceAuthorization(landscape, "ZL_TABURFC");
    // Logs on as the service user instead of using evaluate, because the refusal depends on who is
    // connected, not on whose profiles are asked for.
    auto& sap = connect(kServiceUser, kServicePassword);
    const auto printed = run([&] { return testRequiredAuthorizations(sap, kServiceUser); });
    EXPECT_FALSE(printed.result);
    EXPECT_THAT(printed.lines,
                ElementsAre("  Authorizations:",
                            "    Warning: Required authorization check could not be performed: authorization denied "
                            "while reading SAP authorization profile tables (UST04, UST10C, UST10S, UST12)",
                            kHint));
}

// A failure that is no refusal keeps the text of the layer below, so the reader sees the real
// cause.
TEST_F(AuthorizationSection, WithoutTheAddonTheTableLayersTextIsTheReason)
{
    // Both modules are switched off, so that the one cannot stand in for the other.
    for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2"})
        landscape.image().setModule(module, false);
    const auto printed = evaluate(kServiceUser);
    EXPECT_FALSE(printed.result);
    // Guards the access to lines[1], and also shows that no hint follows: a new profile would not
    // bring the modules back.
    ASSERT_EQ(printed.lines.size(), 2U) << printed.out;
    EXPECT_THAT(printed.lines[1], HasSubstr("    Warning: Required authorization check could not be performed: "));
    EXPECT_THAT(printed.lines[1], ::testing::Not(HasSubstr("authorization denied")));
}

} // namespace
} // namespace zl::abap::cli
