// setup status as the administrator runs it: agentctl with watcher, sweeper and
// the SDK library in an install directory, against the simulated SAP system and
// the backend stand-in.
#include "testing/MaskedReport.h"
#include "testing/RfcAgentFixture.h"
#include "util/WindowsVersion.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using zl::abap::testing::rfcTable;

// The program beside its fellows: a hard link where the file system allows it.
void place(const fs::path& program, const fs::path& folder)
{
    // The error_code overload keeps a refused link, for instance across file systems, from
    // throwing. The copy that follows has no such argument, so a failure there does throw and
    // fails the test.
    std::error_code ec;
    fs::create_hard_link(program, folder / program.filename(), ec);
    if (ec)
        fs::copy_file(program, folder / program.filename());
}

// The report's own lines without colour: the logger's lines start with their time stamp.
std::string reportLines(const std::string& out)
{
    std::string report;
    // Colour codes are removed before the lines are split. The test for "[" then sees the first
    // visible character, even on a line that began with an escape sequence.
    std::istringstream in(std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), ""));
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("["))
            report += line + "\n";
    return report;
}

// Writes a path the way the report does, with quotes, so that expected text can be built from the
// fixture's temporary directories.
std::string quoted(const fs::path& path)
{
    std::ostringstream text;
    text << path;
    return text.str();
}

// The folders get the owners, groups and modes the grant gives; needs root.
struct SetupStatusProgram : zl::abap::testing::RfcAgentFixture {
    fs::path install = dir.path() / "install";

    void SetUp() override
    {
        // Skipping comes before the base class sets anything up, so a run without root leaves at
        // once.
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving folders the service account's group needs root";
        RfcAgentFixture::SetUp();
        fs::create_directories(install);
        ::chmod(install.c_str(), 0755);
        // The programs and the library share one folder because the report looks for watcher and
        // sweeper beside the running executable and for the library in the install directory.
        for (const char* program : {ZL_AGENTCTL_PROGRAM, ZL_WATCHER_PROGRAM, ZL_SWEEPER_PROGRAM, ZL_SAPNWRFC_LIBRARY})
            place(program, install);
        // This must be the group of the account that status() passes as ZL_SERVICE_ACCOUNT, since
        // the folders below grant access through it.
        const gid_t serviceGroup = ::getpwnam("nobody")->pw_gid;
        // Root owns these folders and the service group gets read, write and execute through mode
        // 02770, with nothing for others. The set-group-ID bit hands the group on to entries
        // created inside them later.
        for (const fs::path& folder : {userData(), userData() / "public", userData() / "private",
                                       userData() / "public" / "Logs" / "watcher", appDataDir() / "config"}) {
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), 0, serviceGroup), 0);
            ::chmod(folder.c_str(), 02770);
        }
        fs::create_directories(dir.path() / "units");
        // The default is one destination with working credentials; tests that need another list
        // write the configuration again before they run the program.
        writeStatusConfig(rfcTable({.username = zl::abap::testing::kServiceUser,
                                    .password = zl::abap::testing::kServicePassword}));
    }

    // Writes the settings and the destinations together, so a test can change the destination list
    // while install and userdata stay as they were.
    void writeStatusConfig(const std::string& destinations) const
    {
        writeConfig({{"settings", fmt::format("[settings]\ninstall = '{}'\nuserdata = '{}'\nkey = ''\niv = ''\n",
                                              install.string(), userData().string())},
                     {"rfc", destinations}});
    }

    // The caller chooses which copy of the program runs. The configuration stays the same, and
    // that is how a test can make the running directory differ from the configured one.
    zl::abap::testing::ProgramRun status(const fs::path& program) const
    {
        auto env = environment();
        env["SSL_CERT_FILE"] = backend->certFile().string();
        env["ZL_SERVICE_ACCOUNT"] = "nobody";
        env["ZL_TASK_UNIT_DIRECTORY"] = (dir.path() / "units").string();
        for (const char* proxy : {"ZL_PROXY_SERVER", "ZL_PROXY", "ZL_PROXY_USERNAME", "ZL_PROXY_PASSWORD"})
            env[proxy] = "";
        return zl::abap::testing::runProgram(program, {"setup", "status"}, env, {}, workDir);
    }

    std::string agentSection() const
    {
        // The text opens with a line break because the report starts with an empty line.
        // Placeholder {1} is the install directory and serves three rows. The Task Scheduler row
        // is left out, as withoutTaskLine removes it from the actual report, and the system name
        // comes from the function the program itself uses, so the text fits the host.
        const auto config = appDataDir() / "config";
        return fmt::format(R"(
== Agent ==
  Agent version: 1.3.1.123
  Detected Windows version: {0}
  Install directory access: OK - current operator and NETWORK SERVICE can read+execute {1}
  Executable directory: OK - config install matches current executable directory {1}
  Required executables: OK - watcher and sweeper exist in {1}
  ProgramData config access: OK - current operator and NETWORK SERVICE can read+write {2}
  Public userdata access: OK - current operator and NETWORK SERVICE can read+write {3}
  Private userdata access: OK - current operator and NETWORK SERVICE can read+write {4}
  Watcher logs access: OK - current operator and NETWORK SERVICE can read+write {5}
  Custom userdata access: OK - NETWORK SERVICE can read+write {6}
  libsapnwrfc.so: OK - detected x64, version 7540.627.40.0 at {7}
)",
                           util::requireSupportedWindowsVersion(), quoted(install), quoted(config),
                           quoted(userData() / "public"), quoted(userData() / "private"),
                           quoted(userData() / "public" / "Logs" / "watcher"), quoted(userData()),
                           quoted(install / "libsapnwrfc.so"));
    }
};

// The task line depends on whether systemd runs here.
std::string withoutTaskLine(std::string report)
{
    // Removes the first of the two forms it finds and returns. A report with neither, such as one
    // with a Task Scheduler error, comes back unchanged, so the comparison with the healthy text
    // then fails.
    for (const char* line : {"  Task Scheduler: OK - service is reachable\n",
                             "  Warning: Task Scheduler - systemd is not running: the agent's tasks are registered "
                             "but will not run until it runs\n"}) {
        const auto at = report.find(line);
        if (at != std::string::npos)
            return report.erase(at, std::string_view(line).size());
    }
    return report;
}

TEST_F(SetupStatusProgram, AHealthyInstallationReportsEverySectionAndTheSameDestinationReportAsRfcTest)
{
    const auto result = status(install / "agentctl");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string report = withoutTaskLine(reportLines(result.out));

    const std::string destinationHead = "\n== RFC destinations ==\n\n  ----------\n  RFC destination: QAS_100\n";
    // Just the beginning is compared literally. What follows the destination heading is compared
    // below in masked form against the output of rfc test.
    EXPECT_TRUE(report.starts_with(agentSection() + "  Agent checks succeeded.\n\n== Zephlane ==\n"
                                                    "  Agent token is valid.\n"
                                                    "  Zephlane connectivity check succeeded.\n" +
                                   destinationHead))
        << report;
    const auto destination = report.find(destinationHead);
    // An assertion rather than an expectation, because the position is used in substr and npos
    // would give a meaningless offset.
    ASSERT_NE(destination, std::string::npos);
    const auto rfcTest = run({"rfc", "test", "--name", "QAS_100"});
    EXPECT_EQ(zl::abap::testing::maskedReport(report.substr(destination + destinationHead.size())),
              zl::abap::testing::maskedReport(rfcTest.out));
}

TEST_F(SetupStatusProgram, AFailingDestinationAloneFailsTheReport)
{
    // The failing destination comes first, so the QAS_100 lines checked below prove that the run
    // went on after it.
    writeStatusConfig(rfcTable({.name = "WRONG", .password = "not-the-password"}) +
                      rfcTable({.username = zl::abap::testing::kServiceUser,
                                .password = zl::abap::testing::kServicePassword}));
    const auto result = status(install / "agentctl");
    EXPECT_EQ(result.exitCode, 1);
    const std::string report = reportLines(result.out);
    EXPECT_NE(report.find("  Agent checks succeeded.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  RFC destination: WRONG\n  Error: SAP rejected the credentials for `WRONG`"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  RFC destination: QAS_100\n  Connected\n"), std::string::npos) << report;
}

TEST_F(SetupStatusProgram, TheProgramsAreLookedForBesideTheRunningOne)
{
    // Without destinations that section passes, which leaves the missing program to cause the exit
    // code of 1.
    writeStatusConfig("rfc = []\n");
    fs::remove(install / "sweeper");
    auto result = status(install / "agentctl");
    EXPECT_EQ(result.exitCode, 1);
    std::string report = reportLines(result.out);
    EXPECT_NE(report.find(fmt::format("  Error: Required executable - missing sweeper at {}\n",
                                      quoted(install / "sweeper"))),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Agent checks succeeded."), std::string::npos);
    EXPECT_NE(report.find("== RFC destinations ==\n  no RFCs configured\n"), std::string::npos);

    // The build's own agentctl: another directory than the configured one.
    const fs::path buildDirectory = fs::path(ZL_AGENTCTL_PROGRAM).parent_path();
    // The configuration still names `install`, but this copy runs from the build directory. Both
    // the mismatch row and the lookup of watcher must therefore show the build directory.
    result = status(ZL_AGENTCTL_PROGRAM);
    EXPECT_EQ(result.exitCode, 1);
    report = reportLines(result.out);
    EXPECT_NE(report.find(fmt::format("  Error: Executable directory - config install {} does not match current "
                                      "executable directory {}\n",
                                      quoted(install), quoted(buildDirectory))),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(fmt::format("  Error: Required executable - missing watcher at {}\n",
                                      quoted(buildDirectory / "watcher"))),
              std::string::npos)
        << report;
}

} // namespace
} // namespace zl::abap::cli
