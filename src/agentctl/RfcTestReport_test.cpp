// The whole destination test report of `agentctl rfc test`, compared with its
// golden text (times masked), for the service user and a restricted one.
#include "testing/MaskedReport.h"
#include "testing/RfcAgentFixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace zl::abap::cli {
namespace {

using zl::abap::testing::rfcTable;

// Ends with a line break right after the version heading, so whatever is appended must begin with
// its own four blanks. It must stay above kServiceReport and kRefusedStart: strings at namespace
// scope are initialised in the order they stand, and both are built from this one.
const std::string kReportStart = R"(  Connected
  System info:
    RFCDBHOST: sapqas
    RFCSYSID: QAS
    RFCIPADDR: 127.0.0.1
    RFCKERNRL: 753
    RFCSAPRL: 750
  Zephlane ABAP add-on:
    Installed
  Zephlane ABAP add-on version:
)";

// Only times and durations are masked. The UTC offset stays literal, so a system clock in another
// zone would break the comparison. The ENHINCINX warning belongs to a passing report.
const std::string kServiceReport = kReportStart + R"(    Installed version: RELEASE=100_700 EXTRELEASE=0001 (minimum supported RELEASE=100_700 EXTRELEASE=0001)
  Time synchronization:
    K_DateTime: <time>
    L_DateTime: <time>
    Average delay of RFC connection: <duration>
    RFC K_Datetime: <time>. UTC offset: 00:00:00
    RFC UTC datetime: <time>
    (Local UTC datetime - RFC UTC datetime) difference: <duration>
    Agent UTC sent to Zephlane : <time>
    Zephlane server UTC        : <time>
    Zephlane - agent offset    : <duration>
  Authorizations:
    All required authorizations present
  Required tables in DDIC:
    All required tables present in DDIC
  ENHINCINX table access (ENHO support):
    Warning: ENHINCINX not accessible: authorization denied while reading SAP table ENHINCINX. Grant S_TABU_NAM read access to ENHINCINX to enable ENHO enhancement tracking as non-code changes.
  SCMON Configuration:
    DEACTIVATE_ON: 99991231
    SCMON is running and configured to stay active until 9999-12-31
  SCMON_COLLECT callability:
    SCMON_COLLECT call succeeded
)";

// The start and the end of the report of a user who may not read the agent's
// tables: the SAP clock's first lines, and the sections after the clocks with
// the code of the SCMON_CONFIG refusal.
const std::string kRefusedStart = kReportStart + R"(    Warning: Add-on version not readable from CVERS: authorization denied while reading SAP table CVERS
  Time synchronization:
    K_DateTime: <time>
    L_DateTime: <time>
    Average delay of RFC connection: <duration>
)";

// The two refused reports share this ending except for one number: 21 gives "Error 21 -
// Authorization failure", 14 gives "Error 14 - Authorization failure".
std::string refusedEnd(int scmonRefusal)
{
    // This is a format string as well as golden text: its single {} takes the code, and a literal
    // brace added to the text would have to be doubled.
    return fmt::format(R"(  Authorizations:
    Warning: Required authorization check could not be performed: authorization denied while reading SAP authorization profile tables (UST04, UST10C, UST10S, UST12)
    Regenerate the Zephlane authorization profile and re-import the role: https://docs.example.com/zephlane/abap-agent/troubleshooting/sap-authorization-role
  Required tables in DDIC:
    All required tables present in DDIC
  ENHINCINX table access (ENHO support):
    Warning: ENHINCINX not accessible: authorization denied while reading SAP table ENHINCINX. Grant S_TABU_NAM read access to ENHINCINX to enable ENHO enhancement tracking as non-code changes.
  SCMON Configuration:
    Error: SCMON not running (not authorized to read SCMON_CONFIG: Error {} - Authorization failure while reading table SCMON_CONFIG)
    Regenerate the Zephlane authorization profile and re-import the role: https://docs.example.com/zephlane/abap-agent/troubleshooting/sap-authorization-role
  SCMON_COLLECT callability:
    SCMON_COLLECT call succeeded
)",
                       scmonRefusal);
}

// The add-on refuses every table read (21).
const std::string kRestrictedReport = kRefusedStart + R"(    Warning: SAP system time: Error 21 - Authorization failure while reading table TTZCU; subsequent checks for this RFC continue
    Agent UTC sent to Zephlane : <time>
    Zephlane server UTC        : <time>
    Zephlane - agent offset    : <duration>
)" + refusedEnd(21);

// The table layer refuses the tables the user may not read (14); the backend
// refuses the clock request.
const std::string kRefusedTablesReport = kRefusedStart + R"(    RFC K_Datetime: <time>. UTC offset: 00:00:00
    RFC UTC datetime: <time>
    (Local UTC datetime - RFC UTC datetime) difference: <duration>
    Could not read the Zephlane clock: HTTP 503 clock unavailable
    Warning: Agent/Zephlane Clock Sync: Bad expected access; subsequent checks for this RFC continue
)" + refusedEnd(14);

using zl::abap::testing::maskedReport;

// Gives each test a destination that logs on as the service user, so a test only has to take
// rights away or set faults before it runs the command.
struct RfcTestReport : zl::abap::testing::RfcAgentFixture {
    void SetUp() override
    {
        // googletest calls only the most derived SetUp, so the base version has to be called here
        // or its preparation would be skipped.
        RfcAgentFixture::SetUp();
        // Only the credentials are set; the other fields keep the defaults of rfcTable, among them
        // the name QAS_100 that the tests pass to --name.
        writeConfig({{"rfc", rfcTable({.username = zl::abap::testing::kServiceUser,
                                       .password = zl::abap::testing::kServicePassword})}});
    }
};

// The role built from the hint lacks ENHINCINX, which only informs.
TEST_F(RfcTestReport, TheServiceUsersReportPasses)
{
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Comparing the whole masked text also catches a line that is added, missing or out of order,
    // which substring checks would let through.
    EXPECT_EQ(maskedReport(result.out), kServiceReport);
}

// The SAP clock and the backend clock fail separately: the refused TTZCU read replaces the three
// RFC datetime lines with a warning, yet the three lines about the Zephlane clock still follow it.
TEST_F(RfcTestReport, AUserWhoMayNotReadTablesRemotelyFails)
{
    // Has to come before the run, because the command meets the rights as they stand when it
    // connects.
    zl::abap::testing::withoutServiceAuthorization(landscape, "ZL_TABURFC");
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(maskedReport(result.out), kRestrictedReport);
}

// Each refused table shows up in its own section: CVERS in the add-on version, UST04 in the
// authorizations, SCMON_CONFIG in the SCMON configuration. TTZCU stays readable, so here the SAP
// clock lines are complete and the backend part of the section fails instead.
TEST_F(RfcTestReport, TablesTheUserMayNotReadGetTheAuthorizationWordingAndTheClockFailureIsReadable)
{
    zl::abap::testing::withoutServiceTableReads(landscape, {"SCMON_CONFIG", "UST04", "CVERS"});
    // Status and body both reach the user, as "HTTP 503 clock unavailable", ahead of the section's
    // general warning.
    backend->control().setFault("getClockSync",
                                zl::platform::backendsim::Fault{.status = 503, .body = "clock unavailable"});
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(maskedReport(result.out), kRefusedTablesReport);
}

// A missing add-on fails the command but is no reason to stop: only the version section is left
// out.
TEST_F(RfcTestReport, WithoutTheAddonTheVersionIsSkippedAndTheRestRuns)
{
    landscape.image().setModule("/CORVA/RFC_GET_TABLE_DATA", false);
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    const auto report = maskedReport(result.out);
    EXPECT_THAT(report, ::testing::HasSubstr("  Zephlane ABAP add-on:\n    Error: Not installed - install the "
                                             "Zephlane ABAP add-on transport in this system: "));
    // The match is case-sensitive and aims at the section heading; the installation hint says
    // "add-on transport" and does not trip it.
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("add-on version")));
    // This is the last section of the report, so its heading shows that the run got to the end.
    EXPECT_THAT(report, ::testing::HasSubstr("  SCMON_COLLECT callability:\n"));
}

// A refused lookup leaves open whether the add-on exists. Unlike the "Not installed" result, it
// therefore counts as a warning, keeps the exit code at 0 and lets the version section run.
TEST_F(RfcTestReport, AnAddonProbeRefusedForLackOfAuthorizationStillReadsTheVersion)
{
    // The first description after the logon's is the add-on probe's.
    landscape.image().addFault({"@METADATA", 2, 1, "error", 7, "", "no authority for the lookup", 0});
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_THAT(maskedReport(result.out),
                ::testing::HasSubstr("    Warning: Cannot determine - authorization denied for "
                                     "/CORVA/RFC_GET_TABLE_DATA; check S_RFC for the Zephlane service user\n"
                                     "  Zephlane ABAP add-on version:\n    Installed version: "));
}

} // namespace
} // namespace zl::abap::cli
