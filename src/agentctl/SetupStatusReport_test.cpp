/*
 * Tests the report's text and verdict with no real system behind it. A ReportRun starts as a
 * healthy installation; a test alters its fields, runs the report once and compares either the
 * whole text or the lines of one row. The injected checks return those fields and write into the
 * same stream as the report, so the order of both kinds of output can be tested. The fixture is
 * itself a ReportRun, and tests with several cases create a fresh one for each, because the stream
 * keeps what was written.
 */
#include "SetupStatus.h"
#include "config/G_Config.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zl::abap::cli::status_internal {
namespace {

namespace fs = std::filesystem;

// The three flags are read, write and execute, in that order, here and in the other initialisers
// below.
constexpr DirectoryAccess kAll{true, true, true};

AgentStatus healthyStatus()
{
    AgentStatus status;
    status.install = "/opt/zl";
    status.operatorAccess = kAll;
    // Lacks write on purpose of the baseline: the install directory must pass with read and
    // execute alone.
    status.networkServiceAccess = DirectoryAccess{true, false, true};
    // The order counts: it is the order of the printed rows, and AccessRowsAndCustomUserdata
    // changes rows by index, with 1 as public and 2 as private userdata.
    for (const auto& [name, path] : std::vector<std::pair<std::string, fs::path>>{
             {"ProgramData config access", "/pd/config"},
             {"Public userdata access", "/pd/userdata/public"},
             {"Private userdata access", "/pd/userdata/private"},
             {"Watcher logs access", "/pd/userdata/public/Logs/watcher"}})
        status.accessRows.push_back({name, path, kAll, kAll, {}});
    // Holds no rights at all and still passes, because the default location is reported without
    // looking at them.
    status.customUserdata = CustomUserdata{"/pd/userdata", true, {}};
    // Above the minimum 7540.627.34.61337, since 40 > 34 decides before the revision 0 is
    // compared.
    status.rfcLibrary = RfcLibraryInfo{"/opt/zl/libsapnwrfc.so", true, RfcArchitecture::X64,
                                       util::FileVersion{7540, 627, 40, 0}};
    // The first path is the configured install directory and the second the running one. The match
    // flag is set by hand, so a test that changes a path must change the flag as well.
    status.executables = ExecutableCheck{"/opt/zl",
                                         "/opt/zl",
                                         true,
                                         {{{"watcher", "/opt/zl/watcher", true}, {"sweeper", "/opt/zl/sweeper", true}}}};
    return status;
}

// Injected checks writing into the report's stream; the results are the fields.
struct ReportRun {
    std::ostringstream out;
    config::G_Config config;
    AgentStatus status = healthyStatus();
    std::string windows = "Debian GNU/Linux 12 (bookworm)";
    // The default value has no error and active timers, which gives the OK row.
    TaskSchedulerCheck tasks;
    int backendResult = 0;
    // Holds one result per destination in the order of the calls, not by name.
    std::vector<int> destinationResults;
    std::vector<std::string> destinationsRun;

    void addDestinations(const std::vector<int>& results)
    {
        // Names count from 1, so three results give DEST1 to DEST3. Entries are appended while the
        // result list is replaced, so the two match when this is called once per object.
        for (std::size_t i = 0; i < results.size(); ++i) {
            config::rfc entry;
            entry.name = "DEST" + std::to_string(i + 1);
            config.rfc.push_back(entry);
        }
        destinationResults = results;
    }

    StatusChecks checks()
    {
        // The lambdas hold `this` and read the fields when they are called, so changes made after
        // checks() still take effect. The object must outlive the returned checks.
        return {
            [this] { return windows; },
            [this] { return status; },
            [this] { return tasks; },
            [this](const config::G_Config&, std::string_view indent) {
                out << indent << "backend test\n";
                return backendResult;
            },
            [this](const config::rfc& destination, const config::G_Config&) {
                // Recorded before the result is read, so the new size less one is the index of
                // this call: the first destination reads result 0. A call beyond the list makes
                // at() throw, which the report shows as a failed destination.
                destinationsRun.push_back(destination.name);
                out << "  destination test " << destination.name << "\n";
                return destinationResults.at(destinationsRun.size() - 1);
            },
        };
    }

    int report(bool colour = false) { return reportSetupStatus(config, checks(), out, colour); }

    // The report's lines that name `name` (the row's label after the indent or "Error: ").
    std::vector<std::string> linesOf(std::string_view name) const
    {
        // Matches by prefix after the two-space indent, with or without "Error: ". The name
        // "Required executable" therefore also finds the OK row "Required executables". Warning
        // rows are not found under their plain name.
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(fmt::format("  {}", name)) || line.starts_with(fmt::format("  Error: {}", name)))
                lines.push_back(line);
        return lines;
    }
};

struct StatusReport : ::testing::Test, ReportRun {};

// The opening line break stands for the empty line that starts the report. The text ends after the
// success line, so the expected Zephlane part brings its own empty line.
constexpr std::string_view kHealthyAgent = R"(
== Agent ==
  Agent version: 1.3.1.123
  Detected Windows version: Debian GNU/Linux 12 (bookworm)
  Install directory access: OK - current operator and NETWORK SERVICE can read+execute "/opt/zl"
  Executable directory: OK - config install matches current executable directory "/opt/zl"
  Required executables: OK - watcher and sweeper exist in "/opt/zl"
  ProgramData config access: OK - current operator and NETWORK SERVICE can read+write "/pd/config"
  Public userdata access: OK - current operator and NETWORK SERVICE can read+write "/pd/userdata/public"
  Private userdata access: OK - current operator and NETWORK SERVICE can read+write "/pd/userdata/private"
  Watcher logs access: OK - current operator and NETWORK SERVICE can read+write "/pd/userdata/public/Logs/watcher"
  Custom userdata access: default / n/a - configured userdata is under ProgramData
  libsapnwrfc.so: OK - detected x64, version 7540.627.40.0 at "/opt/zl/libsapnwrfc.so"
  Task Scheduler: OK - service is reachable
  Agent checks succeeded.
)";

TEST_F(StatusReport, AllRightPrintsTheThreeSectionsInOrder)
{
    // The complete output is compared, which fixes the section order, the blank lines and the
    // place of each check's own output beneath its heading.
    addDestinations({0, 0});
    EXPECT_EQ(report(), 0);
    EXPECT_EQ(out.str(), std::string(kHealthyAgent) + R"(
== Zephlane ==
  backend test

== RFC destinations ==

  ----------
  RFC destination: DEST1
  destination test DEST1

  ----------
  RFC destination: DEST2
  destination test DEST2
)");
}

TEST_F(StatusReport, WithoutDestinationsTheSectionSaysSoAndPasses)
{
    EXPECT_EQ(report(), 0);
    EXPECT_TRUE(out.str().ends_with("== RFC destinations ==\n  no RFCs configured\n")) << out.str();
}

TEST_F(StatusReport, TheVerdictNeedsTheBackendAndEveryDestination)
{
    // The cases fail the backend alone, a destination in the middle and the sole destination. In
    // {0, 1, 0} the success that follows must not cancel the failure before it.
    const struct {
        int backend;
        std::vector<int> destinations;
        int exit;
    } cases[] = {
        {0, {0, 0, 0}, 0},
        {1, {0}, 1},
        {0, {0, 1, 0}, 1},
        {0, {1}, 1},
    };
    for (const auto& c : cases) {
        ReportRun run;
        run.backendResult = c.backend;
        run.addDestinations(c.destinations);
        EXPECT_EQ(run.report(), c.exit) << c.backend;
        // Every destination runs whatever the one before gave.
        EXPECT_EQ(run.destinationsRun.size(), c.destinations.size());
        // The agent's own verdict line does not depend on the other sections.
        EXPECT_NE(run.out.str().find("  Agent checks succeeded.\n"), std::string::npos);
    }
}

TEST_F(StatusReport, AnOlderSystemIsNamedAsSuchWithoutFailing)
{
    // An empty name is the check's answer for a system older than supported. The row says so and
    // lists the supported ones, and the exit code stays 0.
    windows.clear();
    EXPECT_EQ(report(), 0);
    EXPECT_EQ(linesOf("Detected Windows version"),
              std::vector<std::string>{"  Detected Windows version: older than supported (Windows Server 2025, "
                                       "Windows Server 2022, Windows 11, Windows 10 version 1903)"});
}

TEST_F(StatusReport, TheRfcLibraryRow)
{
    const fs::path path = "/opt/zl/libsapnwrfc.so";
    // Builds a library that is present, varying its architecture and version. The cases for an
    // absent file and a failed probe are written out in the table instead.
    const auto found = [&](RfcArchitecture architecture, std::optional<util::FileVersion> version) {
        return Probed<RfcLibraryInfo>(RfcLibraryInfo{path, true, architecture, version});
    };
    // The first four cases surround the minimum 7540.627.34.61337: revision 61336 is one too low,
    // 626 loses despite higher later parts, the exact minimum passes, and 7541 passes with zeros
    // after it. Two cases have both a wrong architecture and no version, and must report the
    // architecture.
    const struct {
        Probed<RfcLibraryInfo> library;
        std::string line;
    } cases[] = {
        {found(RfcArchitecture::X64, util::FileVersion{7540, 627, 34, 61336}),
         R"(  Error: libsapnwrfc.so - version 7540.627.34.61336 is below minimum 7540.627.34.61337, detected x64 at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::X64, util::FileVersion{7540, 626, 99, 65535}),
         R"(  Error: libsapnwrfc.so - version 7540.626.99.65535 is below minimum 7540.627.34.61337, detected x64 at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::X64, util::FileVersion{7540, 627, 34, 61337}),
         R"(  libsapnwrfc.so: OK - detected x64, version 7540.627.34.61337 at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::X64, util::FileVersion{7541, 0, 0, 0}),
         R"(  libsapnwrfc.so: OK - detected x64, version 7541.0.0.0 at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::X86, util::FileVersion{7540, 627, 40, 0}),
         R"(  Error: libsapnwrfc.so - expected x64, detected x86, version 7540.627.40.0 at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::Arm64, std::nullopt),
         R"(  Error: libsapnwrfc.so - expected x64, detected arm64, version unknown at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::Unknown, std::nullopt),
         R"(  Error: libsapnwrfc.so - expected x64, detected unknown, version unknown at "/opt/zl/libsapnwrfc.so")"},
        {found(RfcArchitecture::X64, std::nullopt),
         R"(  Error: libsapnwrfc.so - version resource missing, detected x64 at "/opt/zl/libsapnwrfc.so")"},
        {RfcLibraryInfo{path, false, RfcArchitecture::Unknown, std::nullopt},
         R"(  Error: libsapnwrfc.so - missing at "/opt/zl/libsapnwrfc.so")"},
        {std::unexpected(std::string("File is not an ELF image: '/opt/zl/libsapnwrfc.so'")),
         R"(  Error: libsapnwrfc.so - File is not an ELF image: '/opt/zl/libsapnwrfc.so')"},
    };
    for (const auto& c : cases) {
        ReportRun run;
        run.status.rfcLibrary = c.library;
        // The expected verdict is taken from the expected line: a row with "Error:" must give exit
        // code 1 and suppress the success line, and an OK row must do neither.
        const bool passes = c.line.find("Error:") == std::string::npos;
        EXPECT_EQ(run.report(), passes ? 0 : 1) << c.line;
        EXPECT_EQ(run.linesOf("libsapnwrfc.so"), std::vector<std::string>{c.line});
        EXPECT_EQ(run.out.str().find("Agent checks succeeded.") != std::string::npos, passes) << c.line;
    }
}

TEST_F(StatusReport, MissingRightsAreNamedExactly)
{
    // The same rights are put to both questions. With {false, false, true}, read+execute lacks
    // just "read", while read+write lacks both. In each case at least one right is missing for
    // either question, as missingRights expects.
    const struct {
        DirectoryAccess access;
        std::string readExecute, readWrite;
    } cases[] = {
        {{true, false, false}, "execute", "write"},
        {{false, true, true}, "read", "read"},
        {{false, false, true}, "read", "read+write"},
        {{false, true, false}, "read+execute", "read"},
        {{false, false, false}, "read+execute", "read+write"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missingReadExecute(c.access), c.readExecute);
        EXPECT_EQ(missingReadWrite(c.access), c.readWrite);
    }
}

TEST_F(StatusReport, EachSideWithoutReadAndExecuteOnTheInstallDirectoryFailsOnItsOwnLine)
{
    // The operator has write but not execute, which does not help. NETWORK SERVICE lacks write
    // too, yet its line names execute alone, because write is not required on this directory.
    status.operatorAccess = DirectoryAccess{true, true, false};
    status.networkServiceAccess = DirectoryAccess{true, false, false};
    EXPECT_EQ(report(), 1);
    EXPECT_EQ(linesOf("Install directory access"),
              (std::vector<std::string>{
                  R"(  Error: Install directory access - current operator missing execute on "/opt/zl")",
                  R"(  Error: Install directory access - NETWORK SERVICE missing execute on "/opt/zl")"}));
    EXPECT_EQ(out.str().find("Agent checks succeeded."), std::string::npos);
}

TEST_F(StatusReport, AFailedAccessProbeIsItsOwnErrorLine)
{
    // The operator's rights are still complete, but no line mentions them: after a failed probe
    // just the error is printed, so exactly one line is expected.
    status.networkServiceAccess = std::unexpected(std::string("Directory does not exist: '/opt/zl'"));
    EXPECT_EQ(report(), 1);
    EXPECT_EQ(linesOf("Install directory access"),
              std::vector<std::string>{"  Error: Install directory access - Directory does not exist: '/opt/zl'"});
}

TEST_F(StatusReport, WritableAccountsOnlyInform)
{
    status.writableAccounts = {"NETWORK SERVICE", "Users", "Authenticated Users"};
    EXPECT_EQ(report(), 0);
    const auto lines = linesOf("Install directory access");
    // Stops the test if the INFO row is absent, since the next check reads index 1. The OK row
    // comes first and the INFO row follows it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  Install directory access: INFO - NETWORK SERVICE, Users, Authenticated Users has write "
                        "access; this can be a leftover install-dir ACE from a pre-ZLDEV-26588 install. The agent "
                        "will continue working either way.");
}

TEST_F(StatusReport, AnotherExecutableDirectoryAndAMissingProgramFail)
{
    // Both faults are set at once to show that the directory mismatch does not hide the missing
    // program. Watcher exists and must not be named.
    status.executables = ExecutableCheck{
        "/opt/zl", "/home/op/bin", false,
        {{{"watcher", "/home/op/bin/watcher", true}, {"sweeper", "/home/op/bin/sweeper", false}}}};
    EXPECT_EQ(report(), 1);
    EXPECT_EQ(linesOf("Executable directory"),
              std::vector<std::string>{R"(  Error: Executable directory - config install "/opt/zl" does not match )"
                                       R"(current executable directory "/home/op/bin")"});
    EXPECT_EQ(linesOf("Required executable"),
              std::vector<std::string>{
                  R"(  Error: Required executable - missing sweeper at "/home/op/bin/sweeper")"});
}

TEST_F(StatusReport, AccessRowsAndCustomUserdata)
{
    // The row keeps its full rights beside the error, so this also shows that the error takes
    // precedence over them.
    status.accessRows[1].error = "Directory does not exist: '/data/user/public'";
    status.accessRows[2].currentOperator = {true, false, true};
    status.accessRows[2].networkService = {false, false, false};
    // Read and execute without write must fail here, as userdata needs read and write.
    status.customUserdata = CustomUserdata{"/data/user", false, {true, false, true}};
    EXPECT_EQ(report(), 1);
    const std::string text = out.str();
    for (const char* line : {
             "  Error: Public userdata access - Directory does not exist: '/data/user/public'\n",
             "  Error: Private userdata access - current operator missing write on \"/pd/userdata/private\"\n"
             "  Error: Private userdata access - NETWORK SERVICE missing read+write on \"/pd/userdata/private\"\n",
             "  Error: Custom userdata access - NETWORK SERVICE missing write on \"/data/user\"\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;

    ReportRun granted;
    // The counterpart: no execute right, but read and write, which is enough for the row and the
    // whole report to pass.
    granted.status.customUserdata = CustomUserdata{"/data/user", false, {true, true, false}};
    EXPECT_EQ(granted.report(), 0);
    EXPECT_EQ(granted.linesOf("Custom userdata access"),
              std::vector<std::string>{R"(  Custom userdata access: OK - NETWORK SERVICE can read+write "/data/user")"});
}

TEST_F(StatusReport, ThrowingChecksBecomeErrorRowsAndTheReportGoesOn)
{
    addDestinations({0, 0});
    // Starts from the ordinary checks and replaces all but windowsVersion, so the system row still
    // shows the fixture's value.
    StatusChecks throwing = checks();
    throwing.agentStatus = []() -> AgentStatus { throw std::runtime_error("no configuration"); };
    throwing.taskScheduler = []() -> TaskSchedulerCheck { throw std::runtime_error("service gone"); };
    throwing.backend = [](const config::G_Config&, std::string_view) -> int {
        throw std::invalid_argument("invalid token supplied");
    };
    throwing.destination = [this](const config::rfc& destination, const config::G_Config&) -> int {
        // Records the name before it may throw, so the list at the end proves that DEST2 was
        // called after DEST1 had failed.
        destinationsRun.push_back(destination.name);
        if (destination.name == "DEST1")
            throw std::runtime_error("Error decrypting");
        return 0;
    };
    // Called directly because report() would build the ordinary checks again and ignore the
    // replaced ones.
    EXPECT_EQ(reportSetupStatus(config, throwing, out, false), 1);
    EXPECT_EQ(out.str(), R"(
== Agent ==
  Agent version: 1.3.1.123
  Detected Windows version: Debian GNU/Linux 12 (bookworm)
  Error: Install directory access - no configuration
  Error: Task Scheduler - service gone

== Zephlane ==
  Zephlane check failed: invalid token supplied

== RFC destinations ==

  ----------
  RFC destination: DEST1
  RFC check failed for 'DEST1': Error decrypting

  ----------
  RFC destination: DEST2
)");
    EXPECT_EQ(destinationsRun, (std::vector<std::string>{"DEST1", "DEST2"}));
}

TEST_F(StatusReport, TheTaskServiceRow)
{
    tasks.error = "The system cannot find the file specified.";
    EXPECT_EQ(report(), 1);
    // The name includes "Error: ", so it is found through the first of linesOf's two prefixes.
    EXPECT_EQ(linesOf("Error: Task Scheduler"),
              std::vector<std::string>{"  Error: Task Scheduler - The system cannot find the file specified."});

    // Without systemd the units are written but never started: a warning, no failure.
    ReportRun container;
    // Leaves the error unset, so the report reaches the timer test. The expected text runs on into
    // the success line, which proves that the warning does not fail the section.
    container.tasks.timersActive = false;
    EXPECT_EQ(container.report(), 0);
    EXPECT_NE(container.out.str().find("  Warning: Task Scheduler - systemd is not running: the agent's tasks are "
                                       "registered but will not run until it runs\n  Agent checks succeeded.\n"),
              std::string::npos)
        << container.out.str();
}

TEST_F(StatusReport, OnlyTheMarkersAreColoured)
{
    // A failing library and inactive timers put an error, a warning and OK rows into one report,
    // so the three colours can be checked together. The exit code does not matter here.
    status.rfcLibrary = std::unexpected(std::string("broken"));
    tasks.timersActive = false;
    report(true);
    const std::string text = out.str();
    // fmt writes each colour component with three digits, so rgb(0, 128, 0) becomes 000;128;000.
    // The reset directly after the marker shows that the rest of the row is uncoloured.
    EXPECT_NE(text.find("  Install directory access: \x1b[38;2;000;128;000mOK\x1b[0m - current operator"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \x1b[38;2;255;000;000mError:\x1b[0m libsapnwrfc.so - broken\n"), std::string::npos);
    EXPECT_NE(text.find("  \x1b[38;2;255;255;000mWarning:\x1b[0m Task Scheduler - "), std::string::npos);
    EXPECT_NE(text.find("\n== Agent ==\n  Agent version: 1.3.1.123\n"), std::string::npos);

    // A second, healthy run is needed because the broken library above suppresses the success
    // line. That line is coloured as a whole, so its indent lies inside the escape codes, unlike
    // the indent of the other rows.
    ReportRun passing;
    passing.report(true);
    EXPECT_NE(passing.out.str().find("\x1b[38;2;000;128;000m  Agent checks succeeded.\x1b[0m\n"), std::string::npos)
        << passing.out.str();
}

} // namespace
} // namespace zl::abap::cli::status_internal
