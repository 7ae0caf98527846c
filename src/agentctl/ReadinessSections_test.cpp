// The add-on, dictionary, ENHINCINX and SCMON sections against the simulated
// system, run in this process.
#include "ReadinessChecks.h"
#include "rfccpp/R3LibExceptions.h"
#include "testing/SapSectionFixture.h"

#include <gmock/gmock.h>

namespace zl::abap::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono;
using zl::abap::testing::kServicePassword;
using zl::abap::testing::kServiceProfile;
using zl::abap::testing::kServiceUser;
namespace sim = zl::platform::sapsim;

// The four leading spaces are the indent of a printed line, so the hint can be compared with a
// whole line of output.
const std::string kProfileHint = "    " + regenerate_profile_hint();
const std::string kActivateHint = "    Activate SCMON: " + std::string(scmonSetupDocLink);

// Adds helpers that alter the simulated landscape: its authorizations, its table rows and the
// faults it raises. A test combines them with connect() and run(), which hands back a section's
// result and its printed lines.
struct ReadinessSections : zl::abap::testing::SapSectionTest {
    void withoutServiceAuthorization(const std::string& name)
    {
        // The qualification is needed: inside the struct the plain name finds this one-argument
        // member, which hides the namespace function.
        zl::abap::testing::withoutServiceAuthorization(landscape, name);
    }

    // The table's rows replaced by these.
    void setRows(const wchar_t* table, const std::vector<std::vector<std::string>>& rows)
    {
        auto image = landscape.image();
        // Clearing first makes the new rows the whole content. Values are given by position, as in
        // {"CORVA", "100_700", "0001", "A"}, where component, release and extRelease come first.
        image.clearTable(table);
        auto writer = image.rowWriter(table);
        for (const auto& row : rows)
            writer.add(row);
    }

    // The connection breaks at the description lookup `lookup` and cannot be made again.
    void breakAtLookup(std::int64_t lookup)
    {
        auto image = landscape.image();
        image.addFault({"@METADATA", lookup, 1, "drop", 0, "", "", 0});
        // Logon 1 is the one connect() makes and must succeed. Refusing the next two keeps a
        // reconnect from hiding the break, so the exception reaches the section under test.
        for (std::int64_t logon = 2; logon <= 3; ++logon)
            image.addFault({"@LOGON", logon, 1, "error", 4, "", "connection refused", 0});
    }
};

TEST_F(ReadinessSections, AddonInstalledMissingOrNotDeterminable)
{
    auto& sap = connect();
    auto installed = run([&] { return test_addon_installed(sap); });
    EXPECT_TRUE(installed.result);
    // ElementsAre fixes the number, order and full text of the lines. A good result carries no
    // severity word, unlike the "Error: " and "Warning: " lines in other cases.
    EXPECT_THAT(installed.lines, ElementsAre("  Zephlane ABAP add-on:", "    Installed"));

    landscape.image().setModule("/CORVA/RFC_GET_TABLE_DATA", false);
    // A second connection is opened because the first has already looked the module up. It is made
    // inside run(), and the expected lines show that connecting adds no output.
    auto missing = run([&] { return test_addon_installed(connect()); });
    EXPECT_FALSE(missing.result);
    EXPECT_THAT(missing.lines,
                ElementsAre("  Zephlane ABAP add-on:",
                            "    Error: Not installed - install the Zephlane ABAP add-on transport in this system: " +
                                std::string(addonInstallDocLink)));
}

TEST_F(ReadinessSections, AProbeRefusedForLackOfAuthorizationPasses)
{
    // The first description after the logon's is the probe's.
    landscape.image().addFault({"@METADATA", 2, 1, "error", 7, "", "no authority for the lookup", 0});
    // Connects after the fault is in place, so the logon's own lookup counts as number 1 and the
    // add-on probe meets the fault as number 2.
    auto& sap = connect();
    auto refused = run([&] { return test_addon_installed(sap); });
    EXPECT_TRUE(refused.result);
    EXPECT_THAT(refused.lines, ElementsAre("  Zephlane ABAP add-on:",
                                           "    Warning: Cannot determine - authorization denied for "
                                           "/CORVA/RFC_GET_TABLE_DATA; check S_RFC for the Zephlane service user"));
}

TEST_F(ReadinessSections, AddonVersionCases)
{
    struct Case {
        std::vector<std::vector<std::string>> rows;
        bool result;
        std::string line;
    };
    // In order: exactly the minimum passes; extRelease 0 against 1 fails; a letter O in the
    // release cannot be parsed and so counts as below the minimum; a row of another component is
    // filtered out and leaves "not found"; an empty extRelease is unreadable. The last two are
    // warnings, hence true.
    const std::vector<Case> cases{
        {{{"CORVA", "100_700", "0001", "A"}},
         true,
         "    Installed version: RELEASE=100_700 EXTRELEASE=0001 (minimum supported RELEASE=100_700 "
         "EXTRELEASE=0001)"},
        {{{"CORVA", "100_700", "0000", "A"}},
         false,
         "    Error: Installed version is below the minimum supported add-on version: RELEASE=100_700 "
         "EXTRELEASE=0000; minimum RELEASE=100_700 EXTRELEASE=0001"},
        {{{"CORVA", "100_7O0", "0001", "A"}},
         false,
         "    Error: Installed version is below the minimum supported add-on version: RELEASE=100_7O0 "
         "EXTRELEASE=0001; minimum RELEASE=100_700 EXTRELEASE=0001"},
        {{{"SAP_BASIS", "750", "0025", "S"}},
         true,
         "    Warning: Add-on version not readable from CVERS: component CORVA not found"},
        {{{"CORVA", "100_700", "", "A"}}, true, "    Warning: Add-on version not readable from CVERS: RELEASE or EXTRELEASE is empty"},
    };
    auto& sap = connect();
    for (const auto& c : cases) {
        // One connection serves the whole loop, since the section reads CVERS anew on each call
        // and so sees the rows just written.
        setRows(L"CVERS", c.rows);
        const auto printed = run([&] { return test_addon_version(sap); });
        EXPECT_EQ(printed.result, c.result) << c.line;
        EXPECT_THAT(printed.lines, ElementsAre("  Zephlane ABAP add-on version:", c.line));
    }
}

TEST_F(ReadinessSections, ALostConnectionDuringTheVersionReadIsAWarning)
{
    auto& sap = connect();
    // Set after connect(), so the drop hits the table read and not the logon. readAddonVersion
    // catches the exception, which is why this section passes with a warning where a break in the
    // add-on probe throws.
    landscape.image().addFault({"/CORVA/RFC_GET_TABLE_DATA2", 0, 10, "drop", 0, "", "", 0});
    const auto printed = run([&] { return test_addon_version(sap); });
    EXPECT_TRUE(printed.result);
    // An ASSERT, because the next line indexes the second element and must not run on a shorter
    // list.
    ASSERT_EQ(printed.lines.size(), 2U);
    EXPECT_THAT(printed.lines[1], HasSubstr("    Warning: Add-on version not readable from CVERS: Exception: "));
}

TEST_F(ReadinessSections, TheReadinessSectionsOfAReadySystemPass)
{
    auto& sap = connect();
    EXPECT_THAT(run([&] { return test_required_tables(sap); }).lines,
                ElementsAre("  Required tables in DDIC:", "    All required tables present in DDIC"));
    EXPECT_THAT(run([&] { return test_enhincinx_access(sap); }).lines,
                ElementsAre("  ENHINCINX table access (ENHO support):",
                            "    ENHINCINX accessible (ENHO non-code support enabled)"));
    // Uses the default clock, the real current time. The simulated end date 99991231 keeps the
    // result from depending on the day the test runs.
    const auto scmon = run([&] { return test_scmon_running(sap); });
    EXPECT_TRUE(scmon.result);
    EXPECT_THAT(scmon.lines, ElementsAre("  SCMON Configuration:", "    DEACTIVATE_ON: 99991231",
                                         "    SCMON is running and configured to stay active until 9999-12-31"));
    const auto collect = run([&] { return test_scmon_collect(sap); });
    EXPECT_TRUE(collect.result);
    EXPECT_THAT(collect.lines, ElementsAre("  SCMON_COLLECT callability:", "    SCMON_COLLECT call succeeded"));
}

TEST_F(ReadinessSections, ALostConnectionInAProbeEndsTheReport)
{
    breakAtLookup(2);
    // Connecting stays outside EXPECT_THROW, so a break that came too early, during the logon,
    // would fail the test and not pass for the expected exception.
    auto& sap = connect();
    EXPECT_THROW(run([&] { return test_addon_installed(sap); }), rfccpp::R3LibConnException);
}

TEST_F(ReadinessSections, ALostConnectionInADictionaryProbeEndsTheReport)
{
    // A higher number than in the add-on test lets the first lookups succeed, so the break comes
    // while the section is working through its tables. Their existence checks have no try around
    // them, and the exception leaves directly.
    breakAtLookup(5);
    auto& sap = connect();
    EXPECT_THROW(run([&] { return test_required_tables(sap); }), rfccpp::R3LibConnException);
}

TEST_F(ReadinessSections, ALostConnectionInTheCollectorsProbeEndsTheReport)
{
    breakAtLookup(2);
    auto& sap = connect();
    // The exact type matters: test_scmon_collect rethrows R3LibConnException, while its general
    // handler would print an error and return false, and nothing would be thrown.
    EXPECT_THROW(run([&] { return test_scmon_collect(sap); }), rfccpp::R3LibConnException);
}

TEST_F(ReadinessSections, ALostConnectionWhileReadingEnhincinxRowsIsAWarning)
{
    auto& sap = connect();
    landscape.image().addFault({"/CORVA/RFC_GET_TABLE_DATA2", 0, 10, "drop", 0, "", "", 0});
    const auto printed = run([&] { return test_enhincinx_access(sap); });
    EXPECT_TRUE(printed.result);
    ASSERT_EQ(printed.lines.size(), 2U) << printed.out;
    EXPECT_THAT(printed.lines[1], HasSubstr("    Warning: ENHINCINX not accessible: "));
    // Shows that the exception's own text is passed on, because a lost connection is not
    // classified as an authorization denial.
    EXPECT_THAT(printed.lines[1], HasSubstr("connection to partner broken"));
}

struct ReadinessSectionsWithoutTables : ReadinessSections {
    // Replaces the inherited setup without calling it, since the system has to be prepared with
    // these tables absent from the start. Colours are switched off so that the lines compare as
    // plain text.
    void SetUp() override
    {
        publishConfiguration();
        zl::abap::testing::prepareReadySystem(landscape, {"O2APPL", "SCMON_VDATA", "ENHINCINX", "SCMON_CONFIG"});
        setReportColours(false);
    }
};

TEST_F(ReadinessSectionsWithoutTables, MissingTablesAreListedInListOrder)
{
    auto& sap = connect();
    // Four tables are absent but three are listed, because ENHINCINX is not in requiredDdicTables.
    // SCMON_CONFIG comes before SCMON_VDATA although the setup names them the other way round: the
    // order is that of the constant array.
    const auto tables = run([&] { return test_required_tables(sap); });
    EXPECT_FALSE(tables.result);
    EXPECT_THAT(tables.lines, ElementsAre("  Required tables in DDIC:", "    Error: Tables not in DDIC:",
                                          "    - O2APPL", "    - SCMON_CONFIG", "    - SCMON_VDATA"));
    const auto enhincinx = run([&] { return test_enhincinx_access(sap); });
    EXPECT_TRUE(enhincinx.result);
    EXPECT_THAT(enhincinx.lines,
                ElementsAre("  ENHINCINX table access (ENHO support):",
                            "    Warning: ENHINCINX not accessible: table not found in DDIC. Grant S_TABU_NAM read "
                            "access to ENHINCINX to enable ENHO enhancement tracking as non-code changes."));
    // The table layer reads a table the dictionary lacks as one without rows.
    const auto scmon = run([&] { return test_scmon_running(sap); });
    // With no rows there is no exception either, so the section ends at the missing entry and not
    // in its read-failure branch.
    EXPECT_FALSE(scmon.result);
    EXPECT_THAT(scmon.lines, ElementsAre("  SCMON Configuration:",
                                         "    Error: SCMON not running (no DEACTIVATE_ON entry in SCMON_CONFIG)",
                                         kActivateHint));
}

TEST_F(ReadinessSections, AScmonConfigurationThatCannotBeRead)
{
    auto& sap = connect();
    // A database error is neither a denial nor a lost connection, so it takes the remaining
    // branch: "could not read", followed by the setup link in place of the profile hint.
    landscape.image().addFault({"/CORVA/RFC_GET_TABLE_DATA2", 0, 10, "error", 1, "SQL_ERROR", "database error", 0});
    const auto scmon = run([&] { return test_scmon_running(sap); });
    EXPECT_FALSE(scmon.result);
    ASSERT_EQ(scmon.lines.size(), 3U) << scmon.out;
    EXPECT_THAT(scmon.lines[1], HasSubstr("    Error: SCMON not running (could not read SCMON_CONFIG: "));
    EXPECT_THAT(scmon.lines[1], HasSubstr("SQL_ERROR"));
    EXPECT_EQ(scmon.lines[2], "    If SCMON has not been configured yet, see: " + std::string(scmonSetupDocLink));
}

TEST_F(ReadinessSections, TablesTheUserMayNotReadRemotely)
{
    withoutServiceAuthorization("ZL_TABURFC");
    // Logs on as the service user, whose authorization was just removed; the default logon would
    // not show the denial.
    auto& sap = connect(kServiceUser, kServicePassword);
    const auto enhincinx = run([&] { return test_enhincinx_access(sap); });
    EXPECT_TRUE(enhincinx.result);
    // The match runs on into "Grant" to pin the place where the reason joins the fixed advice.
    EXPECT_THAT(enhincinx.lines[1], HasSubstr("ENHINCINX not accessible: authorization denied while reading SAP "
                                              "table ENHINCINX. Grant"));
    // The same denial that merely warns for ENHINCINX fails this section, because without
    // SCMON_CONFIG the state of SCMON cannot be confirmed.
    const auto scmon = run([&] { return test_scmon_running(sap); });
    EXPECT_FALSE(scmon.result);
    EXPECT_THAT(scmon.lines, ElementsAre("  SCMON Configuration:",
                                         "    Error: SCMON not running (not authorized to read SCMON_CONFIG: Error 21 "
                                         "- Authorization failure while reading table SCMON_CONFIG)",
                                         kProfileHint));
}

TEST_F(ReadinessSections, ScmonStateAgainstTodayInUtc)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        bool result;
        // The lines after the heading; the loop puts the heading in front.
        std::vector<std::string> lines;
    };
    // The dates sit on both sides of the fixed day 2026-12-17, which itself still passes.
    // "2026-12-17" has ten characters and fails the length test, while "20261332" fails as a date.
    // In "tomorrow" ACTIVE is written second but expected first, since lines follow the order in
    // which rows are read.
    const std::vector<Case> cases{
        {"today", {{"DEACTIVATE_ON", "20261217"}}, true,
         {"    DEACTIVATE_ON: 20261217", "    SCMON is running and configured to stay active until 2026-12-17"}},
        {"tomorrow", {{"DEACTIVATE_ON", "20261218"}, {"ACTIVE", "X"}}, true,
         {"    ACTIVE: X", "    DEACTIVATE_ON: 20261218",
          "    SCMON is running and configured to stay active until 2026-12-18"}},
        {"yesterday", {{"DEACTIVATE_ON", "20261216"}}, false,
         {"    DEACTIVATE_ON: 20261216", "    Error: SCMON not running (DEACTIVATE_ON 2026-12-16 is in the past)",
          kActivateHint}},
        {"with dashes", {{"DEACTIVATE_ON", "2026-12-17"}}, false,
         {"    DEACTIVATE_ON: 2026-12-17",
          "    Error: SCMON not running (DEACTIVATE_ON value is not a valid YYYYMMDD date: '2026-12-17')",
          kActivateHint}},
        {"no calendar day", {{"DEACTIVATE_ON", "20261332"}}, false,
         {"    DEACTIVATE_ON: 20261332",
          "    Error: SCMON not running (DEACTIVATE_ON value is not a valid YYYYMMDD date: '20261332')",
          kActivateHint}},
        {"no entry", {{"ACTIVE", "X"}}, false,
         {"    ACTIVE: X", "    Error: SCMON not running (no DEACTIVATE_ON entry in SCMON_CONFIG)", kActivateHint}},
        {"two entries, the later decides", {{"DEACTIVATE_ON", "20261216"}, {"DEACTIVATE_ON", "20261220"}}, true,
         {"    DEACTIVATE_ON: 20261216", "    DEACTIVATE_ON: 20261220",
          "    SCMON is running and configured to stay active until 2026-12-20"}},
    };
    // Late in the UTC day: a local clock ahead of UTC would already be on the next day.
    const auto now = [] { return system_clock::time_point(sys_days{2026y / 12 / 17} + 23h + 59min); };
    auto& sap = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRows(L"SCMON_CONFIG", c.rows);
        const auto printed = run([&] { return test_scmon_running(sap, now); });
        EXPECT_EQ(printed.result, c.result);
        std::vector<std::string> expected{"  SCMON Configuration:"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // Compares the complete output, so the echoed configuration rows and the activation hint
        // are checked along with the verdict.
        EXPECT_EQ(printed.lines, expected);
    }
}

TEST_F(ReadinessSections, ScmonCollectRefusedByTheRfcAuthorization)
{
    auto image = landscape.image();
    // The old profile is cleared before the reduced one is written; otherwise the permission could
    // remain from the earlier content.
    sim::clearProfile(image, sim::TestLandscape::kClient, kServiceProfile);
    auto authorizations = zl::abap::testing::serviceAuthorizations();
    for (auto& [name, authorization] : authorizations)
        if (name == "ZL_RFC")
            std::erase(authorization.fields[1].values, "SCMON_COLLECT");
    zl::abap::testing::writeServiceProfile(image, kServiceProfile, authorizations);
    auto& sap = connect(kServiceUser, kServicePassword);
    const auto printed = run([&] { return test_scmon_collect(sap); });
    EXPECT_FALSE(printed.result);
    // Heading, rejection and profile hint: the hint is a line of its own, printed on the denial
    // branch alone.
    ASSERT_EQ(printed.lines.size(), 3U) << printed.out;
    EXPECT_THAT(printed.lines[1], HasSubstr("    Error: SCMON_COLLECT call rejected (authorization failure): "));
    EXPECT_THAT(printed.lines[1],
                HasSubstr("User ZLAGENT has no RFC authorization for function module SCMON_COLLECT"));
    EXPECT_EQ(printed.lines[2], kProfileHint);
}

} // namespace
} // namespace zl::abap::cli
