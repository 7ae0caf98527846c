// rfc test, run as the built program against the simulated SAP system and the
// backend stand-in.
#include "testing/RfcAgentFixture.h"
#include "util/UtcTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zl::abap::testing::RfcEntry;
using zl::abap::testing::rfcTable;
namespace sim = zl::platform::sapsim;

// The report's lines: those standard output starts with blanks.
std::vector<std::string> reportLines(const std::string& out)
{
    // The leading blanks are kept, so callers can tell a heading (two blanks) from a detail line
    // (four). Log lines such as "[info] Testing rfc" start with a bracket and drop out.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  "))
            lines.push_back(line);
    return lines;
}

// The value after "<label>" in the report line that starts with it.
std::string valueAfter(const std::vector<std::string>& lines, const std::string& label)
{
    // The label is anchored at the start of the line and must include its indentation and the
    // blank after the colon. For "    K_DateTime: " the first 16 characters are cut off and the
    // time remains; the "RFC K_Datetime" line cannot match by accident. The first matching line
    // wins.
    for (const auto& line : lines)
        if (line.starts_with(label))
            return line.substr(label.size());
    // A fatal assertion needs a function returning void, so this records a failure and lets the
    // test go on with an empty value.
    ADD_FAILURE() << "no line " << label;
    return {};
}

// The second description the report asks for, after the logon's RFC_SYSTEM_INFO.
constexpr std::int64_t kAddonLookup = 2;

// A regular expression for whole seconds, to be joined with other pattern text. Lines with
// milliseconds append their own suffix. It checks the shape only: month 99 would match.
const std::string kDateTime = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

// Unlike the fixture of the golden reports, this one writes no configuration in advance; each test
// calls writeConfig with the entry it needs.
struct RfcTest : zl::abap::testing::RfcAgentFixture {
    // Breaks the connection on calls of the module, for the given number of times, without tying
    // the fault to a particular call number.
    sim::Fault dropping(const std::string& module, std::int64_t times) const
    {
        return {module, 0, times, "drop", 0, "", "", 0};
    }

    // Counts logon attempts, refused ones included, as the tests with refused logons rely on. No
    // row means no attempt was recorded and gives 0.
    std::int64_t logons() const
    {
        // Kept in a local declared before the query, so the statement is destroyed before the
        // image whose database it reads.
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = '@LOGON'");
        return query.step() ? query.integer(0) : 0;
    }
};

TEST_F(RfcTest, AWorkingDestinationPrintsEverySectionAndPasses)
{
    writeConfig();
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("[info] Testing rfc: QAS_100\n"));
    // One expression per report line, in printed order. Literal parentheses need escaping. The
    // difference patterns fix everything but the last digit of the seconds, so the clocks may be
    // almost ten seconds apart in either direction.
    const std::vector<std::string> patterns{
        "  Connected",
        "  System info:",
        "    RFCDBHOST: .*",
        "    RFCSYSID: QAS",
        "    RFCIPADDR: 127.0.0.1",
        "    RFCKERNRL: 753",
        "    RFCSAPRL: 750",
        "  Zephlane ABAP add-on:",
        "    Installed",
        "  Zephlane ABAP add-on version:",
        R"(    Installed version: RELEASE=100_700 EXTRELEASE=0001 \(minimum supported RELEASE=100_700 EXTRELEASE=0001\))",
        "  Time synchronization:",
        "    K_DateTime: " + kDateTime,
        "    L_DateTime: " + kDateTime,
        R"(    Average delay of RFC connection: 00:00:\d{2}\.\d{7})",
        "    RFC K_Datetime: " + kDateTime + R"(\. UTC offset: 00:00:00)",
        "    RFC UTC datetime: " + kDateTime,
        R"(    \(Local UTC datetime - RFC UTC datetime\) difference: -?00:00:0\d\.\d{7})",
        "    Agent UTC sent to Zephlane : " + kDateTime + R"(\.\d{3})",
        "    Zephlane server UTC        : " + kDateTime + R"(\.\d{3})",
        R"(    Zephlane - agent offset    : -?00:00:0\d\.\d{3})",
        "  Authorizations:",
        "    All required authorizations present",
        "  Required tables in DDIC:",
        "    All required tables present in DDIC",
        R"(  ENHINCINX table access \(ENHO support\):)",
        R"(    ENHINCINX accessible \(ENHO non-code support enabled\))",
        "  SCMON Configuration:",
        "    DEACTIVATE_ON: 99991231",
        "    SCMON is running and configured to stay active until 9999-12-31",
        "  SCMON_COLLECT callability:",
        "    SCMON_COLLECT call succeeded",
    };
    const auto lines = reportLines(result.out);
    // Fatal, because the loop indexes both vectors with the same counter and would run past the
    // end of the shorter one.
    ASSERT_EQ(lines.size(), patterns.size()) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    // Not a terminal: no colour escapes.
    EXPECT_THAT(result.out, Not(HasSubstr("\x1b[")));
    EXPECT_THAT(result.out, Not(HasSubstr("Time taken")));
    // Fatal for the same reason: the next line reads the first request. The count also shows that
    // a whole report asks the backend for its clock just once.
    ASSERT_EQ(backend->control().requests().size(), 1U);
    EXPECT_THAT(backend->control().requests()[0].target, HasSubstr("/clock/sync?time="));
}

// Three clocks are kept apart: the agent runs in New York time, the system in Indian time, and the
// system's clock is also an hour slow. Using the agent's zone anywhere would shift one of the
// values checked below.
TEST_F(RfcTest, SapTimesAreTheImagesClockInItsZoneWhateverTheAgentsZone)
{
    setSapTimeZone("Asia/Kolkata", "INDIA");
    // In seconds. Local minus RFC time therefore comes out as 01:00:00 plus the few seconds the
    // run may take, which is why the expected prefix leaves the last digit open.
    landscape.image().setAttribute("clock_offset", "-3600");
    writeConfig();
    const auto result = run({"rfc", "test", "--name", "QAS_100"}, {}, {{"TZ", "America/New_York"}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto lines = reportLines(result.out);
    const std::string k = valueAfter(lines, "    K_DateTime: ");
    const std::string kLine = valueAfter(lines, "    RFC K_Datetime: ");
    // The second line must repeat the exact time of the first, with the zone's offset added as
    // text.
    EXPECT_EQ(kLine, k + ". UTC offset: 05:30:00");
    const auto utc = util::parseUtc(valueAfter(lines, "    RFC UTC datetime: "), "%F %T");
    // The system's local time is parsed as if it were UTC, so that subtracting the real UTC time
    // leaves the zone offset: 17:30:00 minus 12:00:00 gives 330 minutes.
    const auto local = util::parseUtc(k, "%F %T");
    // Both results are dereferenced next, so a time that cannot be parsed has to end the test
    // here.
    ASSERT_TRUE(utc && local);
    EXPECT_EQ(*local - *utc, std::chrono::minutes(330));
    // The system's clock runs an hour behind the agent's.
    EXPECT_THAT(valueAfter(lines, "    (Local UTC datetime - RFC UTC datetime) difference: "),
                ::testing::StartsWith("01:00:0"));
}

TEST_F(RfcTest, LogonFailuresPrintOneRedLineAndNoSection)
{
    struct Case {
        const char* what;
        RfcEntry entry;
        std::string line;
    };
    // Each case changes only the fields that cause its failure. The first message names host and
    // system number, the second the destination, so a swapped message would be noticed.
    const std::vector<Case> cases{
        {"unknown host",
         {.hostname = "nohost", .sysnr = "07"},
         "  Error: Cannot reach SAP system nohost:07 - check the `hostname` / `sysnr` fields in the `[[rfc]]` config "
         "entry\n"},
        {"wrong password",
         {.password = "wrong"},
         "  Error: SAP rejected the credentials for `QAS_100` - check the `client`, `username`, and `password` "
         "fields in the `[[rfc]]` config entry\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig({{"rfc", rfcTable(c.entry)}});
        const auto result = run({"rfc", "test", "--name", "QAS_100"});
        EXPECT_EQ(result.exitCode, 1);
        const auto lines = reportLines(result.out);
        // The error line itself starts with two blanks and is counted, so one line means that no
        // heading or detail was printed.
        ASSERT_EQ(lines.size(), 1U) << result.out;
        EXPECT_THAT(result.out, HasSubstr(c.line));
        EXPECT_THAT(result.out, Not(HasSubstr("System info")));
    }
}

// The report makes one attempt and one retry, whatever the entry's maxretries says.
TEST_F(RfcTest, AnUnreachableSystemIsTriedTwice)
{
    // Five refusals are more than the command should use up. Had it followed maxretries = 5, the
    // logon count would exceed two.
    landscape.image().addFault({"@LOGON", 0, 5, "error", 4, "", "connection refused", 0});
    writeConfig({{"rfc", rfcTable({.extra = "maxretries = 5\nretrieswait = 0\n"})}});
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("  Error: Cannot reach SAP system sapqas:00 - "));
    EXPECT_EQ(logons(), 2);
}

TEST_F(RfcTest, AConnectionLostMidReportKeepsWhatWasPrintedAndAborts)
{
    // The connection breaks while the add-on's module is looked up, and the
    // system cannot be reached again.
    auto image = landscape.image();
    // The report has already printed the system info by then, so there is something to keep.
    image.addFault({"@METADATA", kAddonLookup, 1, "drop", 0, "", "", 0});
    // Logon 1 opened the connection and must succeed; 2 and 3 are the attempts to get it back.
    // Together they make the three logons counted at the end.
    for (std::int64_t logon = 2; logon <= 3; ++logon)
        image.addFault({"@LOGON", logon, 1, "error", 4, "", "connection refused", 0});
    writeConfig();
    // Run at debug level on purpose: at the default level the "Time taken" line is absent anyway,
    // and the check for it would prove nothing about the abort.
    const auto result = run({"-l", "debug", "rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = reportLines(result.out);
    // Guards the index 1 and the index counted from the end below.
    ASSERT_GE(lines.size(), 3U) << result.out;
    EXPECT_EQ(lines[1], "  System info:");
    // The heading is directly followed by the abort message, so the interrupted section printed no
    // result of its own.
    EXPECT_EQ(lines[lines.size() - 2], "  Zephlane ABAP add-on:");
    EXPECT_EQ(lines.back(), "  Error: Connection lost while running RFC checks; aborting remaining checks");
    EXPECT_THAT(result.out, Not(HasSubstr("Time taken")));
    // The clock section comes later in the report, so an aborted run must not have reached the
    // backend.
    EXPECT_TRUE(backend->control().requests().empty());
    EXPECT_EQ(logons(), 3);
}

// Counterpart of the aborted report: here the destination can still be reached after the failed
// call, so the remaining checks go on.
TEST_F(RfcTest, ACallThatKeepsFailingIsTheSectionsWarning)
{
    // The call layer gives up on a broken connection with a final failure of
    // the call: only that section fails.
    landscape.image().addFault(dropping("GET_SYSTEM_TIME_REMOTE", 2));
    writeConfig();
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("    Warning: SAP system time: RFC error. "));
    // Printed later in the same section, which shows that even the rest of the time
    // synchronization survives the failed SAP clock.
    EXPECT_THAT(result.out, HasSubstr("    Agent UTC sent to Zephlane : "));
    EXPECT_THAT(result.out, Not(HasSubstr("Connection lost")));
}

TEST_F(RfcTest, FailedSectionsWarnAndTheReportGoesOn)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string warning;
    };
    // The first warning carries the text of the exception that libstdc++ throws from vector::at,
    // so that expectation depends on the standard library in use.
    const std::vector<Case> cases{
        {"empty TTZCU", [&] { landscape.image().clearTable(L"TTZCU"); },
         "    Warning: SAP system time: vector::_M_range_check"},
        {"backend clock refuses",
         [&] {
             backend->control().setFault("getClockSync",
                                         zl::platform::backendsim::Fault{.status = 500, .body = "down"});
         },
         "    Warning: Agent/Zephlane Clock Sync: Bad expected access; subsequent checks for this RFC continue\n"},
    };
    writeConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each case, because the check for exactly one warning fails if the previous
        // case's damage is still there. arrange has to come afterwards: it reaches the landscape
        // and the backend through the fixture and must change the renewed state.
        SetUp();
        c.arrange();
        const auto result = run({"rfc", "test", "--name", "QAS_100"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.out, HasSubstr(c.warning));
        // Every section still ran.
        EXPECT_THAT(result.out, HasSubstr("    RFCSYSID: QAS\n"));
        EXPECT_EQ(std::ranges::count(reportLines(result.out), std::string("  Time synchronization:")), 1);
        // Either alternative will do, since the backend case prints the warning in place of the
        // clock lines.
        EXPECT_THAT(result.out, ::testing::ContainsRegex("Agent UTC sent to Zephlane|Clock Sync: Bad expected"));
        EXPECT_EQ(std::ranges::count_if(reportLines(result.out),
                                        [](const std::string& line) { return line.starts_with("    Warning: "); }),
                  1);
    }
}

TEST_F(RfcTest, TheTimeTakenIsLoggedAtDebugAfterACompleteRun)
{
    writeConfig();
    const auto debug = run({"--log_level", "debug", "rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(debug.exitCode, 0) << debug.err;
    // Written with [0-9] because googletest's matcher can use POSIX extended syntax, which has no
    // \d; the std::regex patterns above can use it.
    EXPECT_THAT(debug.out, ::testing::ContainsRegex(R"(\[debug\] Time taken: 00:00:[0-9]{2}\.[0-9]{3})"));
    const auto info = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_THAT(info.out, Not(HasSubstr("Time taken")));
}

// Both mistakes are found before any connection is made, and are reported on standard error
// instead of in the report.
TEST_F(RfcTest, NameMissingOrUnknown)
{
    writeConfig();
    const auto missing = run({"rfc", "test"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("[error] Missing required argument: name\n"));
    // Names are compared exactly.
    const auto unknown = run({"rfc", "test", "--name", "qas_100"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("[error] RFC not found: qas_100\n"));
    // Covers both runs, as the count is read after the second.
    EXPECT_EQ(logons(), 0);
}

TEST_F(RfcTest, UndecryptableCredentialsAreNamedAndEndTheCommand)
{
    // Replaces the whole settings section, so the install and userdata entries have to be repeated
    // along with the key material.
    writeConfig({{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = '00'\n"
                                          "iv = '00000000000000000000000000000000'\n",
                                          userData().string())},
                 {"rfc", rfcTable({.username = "zz"})}});
    const auto result = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err,
                HasSubstr("[error] Error decrypting username and/or password for RFC destination: 'QAS_100'\n"));
    // The command gives up before it connects, so no logon is tried with credentials it could not
    // decrypt.
    EXPECT_EQ(logons(), 0);
}

} // namespace
} // namespace zl::abap::cli
